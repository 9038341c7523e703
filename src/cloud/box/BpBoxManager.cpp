/*
 * Builds the one command manager on first use and sets its limit and removal rules in the
 * constructor.
 */
#include "cloud/box/BpBoxManager.h"

std::shared_ptr<BpBoxManager> BpBoxManager::defaultManager() {
    static std::shared_ptr<BpBoxManager> manager = std::make_shared<BpBoxManager>();
    return manager;
}

BpBoxManager::BpBoxManager() {
    mMaxConcurrentRunnerCount = kMaxConcurrentBoxes;
    mIsSuccessRemoved = true;
    mIsFailedRemoved = true;
    mIsCancelRemoved = true;
}
