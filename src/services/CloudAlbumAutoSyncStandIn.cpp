// Stand-in for the automatic album backup runner.
#include "services/CloudAlbumAutoSyncStandIn.h"

#include "platform/Log.h"

namespace {

// The list is a function-local static, built at the first call, so a controller created while
// other globals are still being set up can already record into it. No lock guards it.
std::vector<std::string>& log() {
    static std::vector<std::string> calls;
    return calls;
}

void record(const std::string& call) {
    platform::logf("album backup stand-in: %s", call.c_str());
    log().push_back(call);
}

}  // namespace

CloudAlbumAutoSyncController::CloudAlbumAutoSyncController() {
    record("init");
}

CloudAlbumAutoSyncController::~CloudAlbumAutoSyncController() = default;

void CloudAlbumAutoSyncController::setDelegate(CloudAlbumAutoSyncDelegate* delegate) {
    mDelegate = delegate;
    record(delegate ? "setDelegate" : "setDelegate nil");
}

void CloudAlbumAutoSyncController::beginBackup() {
    record("beginBackup");
    mRunning = true;
}

// The delegate is not told here; only finishPass() calls it.
void CloudAlbumAutoSyncController::endBackup() {
    record("endBackup");
    mRunning = false;
}

void CloudAlbumAutoSyncController::finishPass() {
    if (!mRunning) {
        return;
    }
    // Cleared before the delegate is called, so a delegate that calls beginBackup() from its
    // callback leaves the new pass running.
    mRunning = false;
    record("pass ended");
    if (mDelegate) {
        mDelegate->CloudAlbumAutoSyncCallback();
    }
}

const std::vector<std::string>& CloudAlbumAutoSyncController::calls() {
    return log();
}

void CloudAlbumAutoSyncController::clearCalls() {
    log().clear();
}
