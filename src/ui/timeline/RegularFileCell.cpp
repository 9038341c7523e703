#include "ui/timeline/RegularFileCell.h"

#include "ui/kit/Fonts.h"
#include "ui/timeline/TimeLineData.h"

void RegularFileCell::resetUI() {
    if (mBackgroudView == nullptr) {
        makeCard(new kit::ImageView(QRectF(18, 12, 284, 63), "regular_file_bg.png"),
                 QPointF(-3, -4), QPointF(12, -11));
        mTransferTagView = new kit::ImageView(QRectF(37, 12, 88, 47));
        mBackgroudView->addSubview(mTransferTagView);
        mTypeLabel = new kit::Label(QRectF(60, 15, 182, 30));
        mTypeLabel->setFont(kit::Fonts::system(12));
        mTypeLabel->setTextColor(textGrey());
        mTypeLabel->setTextAlignment(kit::TextAlignment::Right);
        mTypeLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
        mBackgroudView->addSubview(mTypeLabel);
        mFileImageView = new kit::ImageView(QRectF(245, 19, 29, 25), "doc.png");
        mBackgroudView->addSubview(mFileImageView);
        makeSelectedTag(mBackgroudView);
        centreSelectedTag(mBackgroudView);
        return;
    }
    mTypeLabel->setText("");
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    mTransferTagView->setImageName("");
}

void RegularFileCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    mTypeLabel->setText(QString::fromStdString(TimeLineData::firstFileName({record, nullptr})));
    showPortraitOfSignedInUser();
    showSelectedTag();
}

void RegularFileCell::openEntry() {
    auto file = mBatchRecord ? TimeLineData::firstFileRecord(*mBatchRecord) : nullptr;
    if (!file || !file->mPath) {
        return;
    }
    openCloudFile(*file->mPath, file->mURL);
}

void ReraveRegularFileCell::launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record) {
    mReraveRecord = record;
    mTypeLabel->setText(QString::fromStdString(TimeLineData::firstFileName({nullptr, record})));
    showTransferMarks(record);
}

void ReraveRegularFileCell::openEntry() {
    openFirstLocalFile(mReraveRecord);
}
