/*
 * Declares the cells for a single picture or video, one fed by a cloud batch and one by a local
 * transfer task. Both build and lay out the same card through the protected methods; the local one
 * changes the card's stretch margins and receives video thumbnails as a delegate.
 */
#pragma once

#include "services/GetVideoThumbnailOperation.h"
#include "ui/timeline/TimeLineViewCell.h"

// One cloud picture or video: its thumbnail on a card, fitted in height.
class SingleImageCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "SingleImageCell";
    SingleImageCell() : SingleImageCell(kIdentifier) {}
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;
    void openEntry() override;

protected:
    explicit SingleImageCell(const std::string& identifier) : TimeLineViewCell(identifier) {}
    // Read by buildViews, which runs from resetUI and not from a constructor, so a subclass's
    // override takes effect.
    virtual QMarginsF cardCaps() const;
    void buildViews();
    void layout();
};

// One picture or video of a local transfer task.
class ReraveSingleImageCell : public SingleImageCell, public GetVideoThumbnailOperationDelegate {
public:
    static constexpr const char* kIdentifier = "ReraveSingleImageCell";
    ReraveSingleImageCell() : SingleImageCell(kIdentifier) {}
    ~ReraveSingleImageCell() override;
    void resetUI() override;
    void launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record);
    void updateThumbnail();
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;
    std::any tapObject() const override { return mReraveRecord; }
    const void* tapSender() const override { return mReraveRecord.get(); }
    void openEntry() override;

    // Kept after the launch, because late thumbnail answers and taps are resolved against it.
    std::shared_ptr<ReraveRecord> mReraveRecord;

protected:
    QMarginsF cardCaps() const override { return halfCaps("jv_single_image_bg.png"); }
};
