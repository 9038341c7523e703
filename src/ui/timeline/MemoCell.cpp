/*
 * Fills two timeline cards from account records: a memo's text, and a voice recording's file name.
 * On the first call resetUI builds a card's views, and on later calls it only blanks them, so it
 * has to run before launchWithBatchRecord, which writes into those views. A record of another
 * type, or one without content, gives an empty text instead of a failure.
 */
#include "ui/timeline/MemoCell.h"

#include "ui/kit/Fonts.h"
#include "ui/timeline/TimeLineData.h"

void MemoCell::resetUI() {
    if (mBackgroudView == nullptr) {
        makeCard(new kit::ImageView(QRectF(18, 12, 284, 139), "memo_bg.png"), QPointF(-3, -4),
                 QPointF(12, -11));
        mTypeLabel = new kit::Label(QRectF(50, 31, kTextWidth, kTextHeight));
        mTypeLabel->setFont(kit::Fonts::system(16));
        mTypeLabel->setTextColor(textGrey());
        mTypeLabel->setNumberOfLines(5);
        mTypeLabel->setLineBreakMode(kit::LineBreak::CharWrap);
        mTypeLabel->setLineHeight(kLineHeight, kBaseline);
        mBackgroudView->addSubview(mTypeLabel);
        makeSelectedTag(mBackgroudView);
        centreSelectedTag(mBackgroudView);
        return;
    }
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    mTypeLabel->setText("");
}

void MemoCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    auto memo = std::dynamic_pointer_cast<MemoBatchRecord>(record);
    QString text;
    if (memo && memo->mContent) {
        const std::string& content = *memo->mContent;
        // Cut on a character's first byte, never inside one.
        std::size_t end = std::min<std::size_t>(content.size(), kShownCharacters * 4);
        // content[end] is the first byte left out, and while it is a continuation byte the cut
        // would split a character. With a three-byte character at bytes 8190 to 8192, end steps
        // from 8192 back to 8190.
        while (end < content.size() && end > 0 &&
               (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) {
            --end;
        }
        text = QString::fromUtf8(content.data(), static_cast<qsizetype>(end));
        if (text.size() > kShownCharacters) {
            text.truncate(kShownCharacters);
        }
    }
    QSizeF size;
    if (!text.isEmpty()) {
        mTypeLabel->setText(text);
        size = mTypeLabel->sizeThatFits(QSizeF(kTextWidth, kTextHeight));
        size = size.boundedTo(QSizeF(kTextWidth, kTextHeight));
    } else {
        mTypeLabel->setText("");
    }
    // The label is only as large as its text, up to 234 by 109 points; with no text, size keeps
    // its default and the label covers nothing.
    mTypeLabel->setFrame(QRectF(QPointF(50, 31), size));
    showPortraitOfSignedInUser();
    mSelectedTagView->setHidden(true);
}

void RecordCell::resetUI() {
    if (mBackgroudView == nullptr) {
        makeFileCard("audio_bg.png", "audio_record.png");
        return;
    }
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    mTypeLabel->setText("");
}

void RecordCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    auto audio = std::dynamic_pointer_cast<AudioBatchRecord>(record);
    std::string path = audio ? audio->mPath.value_or("") : "";
    auto slash = path.rfind('/');
    // "/rec/a.amr" is shown as "a.amr"; a path without a slash is shown whole.
    mTypeLabel->setText(
        QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)));
    showPortraitOfSignedInUser();
    showSelectedTag();
}

std::function<bool(const std::shared_ptr<AudioBatchRecord>&)>& RecordCell::playHook() {
    static std::function<bool(const std::shared_ptr<AudioBatchRecord>&)> hook;
    return hook;
}

void RecordCell::openEntry() {
    auto audio = std::dynamic_pointer_cast<AudioBatchRecord>(mBatchRecord);
    if (!audio || !audio->mPath) {
        return;
    }
    // The hook is tested first because calling an unset std::function throws. When it answers
    // false, the recording goes on to the viewer.
    if (playHook() && playHook()(audio)) {
        return;
    }
    openCloudFile(*audio->mPath, audio->mUrl);
}
