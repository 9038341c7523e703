#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/timeline/TimeLineRecords.h"

using BatchRecordList = std::optional<std::vector<std::shared_ptr<BatchRecord>>>;
using ImageSizeList = std::optional<std::vector<std::shared_ptr<ImageSizeInfo>>>;

// Hears the results of the timeline commands. Each operation gets the
// record read from the reply (nothing on a failure), the result code (0, a
// loader code or the portal's status), the caller's user data and the task
// id. A listener overrides only what it asked for.
class TimeLineListener {
public:
    virtual ~TimeLineListener() = default;

    // After a memo, recording or added-file commit.
    virtual void commitRecordRet(const BatchRecordList& /*records*/, int /*errCode*/,
                                 const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void deleteRecordRet(const BatchRecordList& /*records*/, int /*errCode*/,
                                 const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getRecordListRet(const std::shared_ptr<TimeLine>& /*timeline*/, int /*errCode*/,
                                  const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getBatchDetailListRet(const std::shared_ptr<BatchDetail>& /*detail*/,
                                       int /*errCode*/, const std::any& /*userData*/,
                                       std::uint32_t /*taskId*/) {}
    virtual void getImageInfoRet(const ImageSizeList& /*sizes*/, int /*errCode*/,
                                 const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
};
