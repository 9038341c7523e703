/*
 * Turns a transfer task into a home-page record that carries its time and keeps the task itself.
 */
#include "ui/timeline/ReraveRecord.h"

#include <chrono>

#include "peer/task/TpTaskInfo.h"

std::shared_ptr<ReraveRecord> ReraveRecord::recordWithTask(std::shared_ptr<TpTaskInfo> task) {
    auto record = std::make_shared<ReraveRecord>();
    if (task) {
        if (auto date = task->mDate()) {
            // duration_cast truncates towards zero, as the cut must.
            record->mTime =
                std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
        }
    }
    // Moved last, because the date is read through task above.
    record->mTaskInfo = std::move(task);
    return record;
}
