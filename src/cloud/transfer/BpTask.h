#pragma once

#include <memory>

#include "cloud/scheduler/BpRunner.h"
#include "cloud/transfer/BpTaskInfo.h"

// The base of every transfer runner (uploads, downloads, thumbnails): its
// runner record is the transfer's progress record.
class BpTask : public BpRunner {
public:
    explicit BpTask(std::shared_ptr<BpTaskInfo> info);

    std::shared_ptr<BpTaskInfo> getTaskInfo() const { return mTaskInfo; }

protected:
    std::shared_ptr<BpTaskInfo> mTaskInfo;
};
