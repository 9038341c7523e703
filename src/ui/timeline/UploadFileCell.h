#pragma once

#include "services/GetVideoThumbnailOperation.h"
#include "ui/timeline/TimeLineViewCell.h"

// A cloud-file batch of several files: a stack of cards with the large
// thumbnail of its first file.
class UploadFileCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "UploadFileCell";
    UploadFileCell() : UploadFileCell(kIdentifier) {}
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;
    void openEntry() override;

protected:
    explicit UploadFileCell(const std::string& identifier) : TimeLineViewCell(identifier) {}
    // The card middle's height over the thumbnail height: 18 + 40 below the
    // thumbnail in the cloud row, 12 + 43 in the transfer row.
    virtual double cardExtra() const { return 18 + 40; }
    virtual QMarginsF cardCaps() const;
    void buildViews();
    void layout();
};

// A local transfer task of several files.
class ReraveUploadFileCell : public UploadFileCell, public GetVideoThumbnailOperationDelegate {
public:
    static constexpr const char* kIdentifier = "ReraveUploadFileCell";
    ReraveUploadFileCell() : UploadFileCell(kIdentifier) {}
    ~ReraveUploadFileCell() override;
    void resetUI() override;
    void launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record);
    void updateThumbnail();
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override;
    std::any tapObject() const override { return mReraveRecord; }
    const void* tapSender() const override { return mReraveRecord.get(); }
    void openEntry() override;

    std::shared_ptr<ReraveRecord> mReraveRecord;

protected:
    double cardExtra() const override { return 12 + 43; }
    QMarginsF cardCaps() const override;
};
