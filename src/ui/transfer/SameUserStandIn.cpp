/*
 * Records and logs same-account requests and plays back a scripted peer list, and writes relay
 * uploads to the log as single lines. Each request takes the next task number; getSupPeerList also
 * schedules an answer if one is set at that moment.
 */
#include "ui/transfer/SameUserStandIn.h"

#include "platform/Log.h"
#include "ui/kit/Runtime.h"
#include "ui/transfer/TransferStandIns.h"

SameUserPipeStandIn& SameUserPipeStandIn::instance() {
    static SameUserPipeStandIn pipe;
    return pipe;
}

// Only records the call and returns a task number; the listener is neither kept nor answered.
int SameUserPipeStandIn::loginSup(IBpSameUserPipeListener* listener) {
    mCalls.push_back("loginSup");
    platform::logf("same-account pipe stand-in: loginSup");
    (void)listener;
    return mNextTask++;
}

int SameUserPipeStandIn::getSupPeerList(IBpSameUserPipeListener* listener) {
    mCalls.push_back("getSupPeerList");
    platform::logf("same-account pipe stand-in: getSupPeerList");
    int task = mNextTask++;
    if (peerListAnswer && listener != nullptr) {
        mListeners.insert(listener);
        // The answer is copied now, so changing peerListAnswer later does not alter a reply
        // already scheduled.
        Answer answer = *peerListAnswer;
        kit::performAfter(
            std::chrono::milliseconds(0),
            [this, listener, answer, task] {
                // The raw pointer is used only while it is still registered, so a listener must
                // call forget before it is destroyed.
                if (mListeners.count(listener) != 0) {
                    listener->onGetSupPeerListRet(answer.result, answer.peers, task);
                }
            },
            this);
    }
    return task;
}

void SameUserPipeStandIn::forget(IBpSameUserPipeListener* listener) {
    mListeners.erase(listener);
}

void SameUserPipeStandIn::reset() {
    // Pending replies are withdrawn before the state is cleared. Task numbers carry on rather than
    // restarting at 1.
    kit::cancelDelayed(this);
    mCalls.clear();
    mListeners.clear();
    peerListAnswer.reset();
}

MiddleTransferManager& MiddleTransferManager::instance() {
    static MiddleTransferManager manager;
    return manager;
}

void MiddleTransferManager::sendMiddleFiles(const std::vector<std::string>& paths,
                                            const BpSupFile& supfile) {
    std::string line = "relay upload to " +
                       (supfile.mDestUser ? supfile.mDestUser->mPeerId : std::string()) + " from " +
                       (supfile.mSourUser ? supfile.mSourUser->mPeerId : std::string()) + ":";
    for (const auto& p : paths) {
        line += " " + p;
    }
    TransferStandIns::log(line);
}
