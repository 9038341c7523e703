/*
 * Ties a transfer to its progress record, a new one if none is given, and marks it waiting.
 */
#include "cloud/transfer/BpTask.h"

BpTask::BpTask(std::shared_ptr<BpTaskInfo> info)
    : mTaskInfo(info ? std::move(info) : std::make_shared<BpTaskInfo>()) {
    setRunnerInfo(mTaskInfo);
    mTaskInfo->mStatus = BpRunnerStatusWaiting;
}
