/*
 * Fills the timeline cards of ordinary files, one kind from a cloud batch and one from a transfer
 * task. Each card shows the name of the entry's first file, and a tap opens that file.
 */
#include "ui/timeline/RegularFileCell.h"

#include "ui/timeline/TimeLineData.h"
#include "ui/kit/ShownName.h"

void RegularFileCell::resetUI() {
    if (mBackgroudView == nullptr) {
        makeFileCard("regular_file_bg.png", "doc.png");
        mTransferTagView = new kit::ImageView(QRectF(37, 12, 88, 47));
        // The transfer tag goes below the label so that it never covers the file name.
        mBackgroudView->insertSubviewBelow(mTransferTagView, mTypeLabel);
        return;
    }
    mTypeLabel->setText("");
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    // A reused card would otherwise keep the tag of the entry it showed before.
    mTransferTagView->setImageName("");
}

void RegularFileCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    mTypeLabel->setText(kit::shownName(TimeLineData::firstFileName({record, nullptr})));
    showPortraitOfSignedInUser();
    showSelectedTag();
}

void RegularFileCell::openEntry() {
    // A card without a batch, or whose first file has no path, ignores the tap.
    auto file = mBatchRecord ? TimeLineData::firstFileRecord(*mBatchRecord) : nullptr;
    if (!file || !file->mPath) {
        return;
    }
    openCloudFile(*file);
}

void ReraveRegularFileCell::launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record) {
    mReraveRecord = record;
    mTypeLabel->setText(kit::shownName(TimeLineData::firstFileName({nullptr, record})));
    showTransferMarks(record);
}

void ReraveRegularFileCell::openEntry() {
    openFirstLocalFile(mReraveRecord);
}
