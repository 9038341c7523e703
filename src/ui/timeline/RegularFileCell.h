#pragma once

#include "ui/timeline/TimeLineViewCell.h"

// One cloud file that is neither a picture nor a video: its name beside a
// document icon.
class RegularFileCell : public TimeLineViewCell {
public:
    static constexpr const char* kIdentifier = "RegularFileCell";
    RegularFileCell() : RegularFileCell(kIdentifier) {}
    void resetUI() override;
    void launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) override;
    void openEntry() override;

protected:
    explicit RegularFileCell(const std::string& identifier) : TimeLineViewCell(identifier) {}
};

// One file of a local transfer task, neither a picture nor a video.
class ReraveRegularFileCell : public RegularFileCell {
public:
    static constexpr const char* kIdentifier = "ReraveRegularFileCell";
    ReraveRegularFileCell() : RegularFileCell(kIdentifier) {}
    void launchWithReraveRecord(const std::shared_ptr<ReraveRecord>& record);
    std::any tapObject() const override { return mReraveRecord; }
    const void* tapSender() const override { return mReraveRecord.get(); }
    void openEntry() override;

    std::shared_ptr<ReraveRecord> mReraveRecord;
};
