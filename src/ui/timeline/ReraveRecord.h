#pragma once

#include <cstdint>
#include <memory>

class TpTaskInfo;

// A local peer-transfer task as an entry of the home page, so that it sorts
// by time with the cloud batches. It has no identity of its own: the page's
// selection tells records apart by object.
class ReraveRecord {
public:
    // A record of the task, timed by its date in whole seconds since 1970 cut
    // towards zero; -1 (unknown) when the task has no date.
    static std::shared_ptr<ReraveRecord> recordWithTask(std::shared_ptr<TpTaskInfo> task);

    std::shared_ptr<TpTaskInfo> mTaskInfo;
    std::int64_t mTime = -1;
};
