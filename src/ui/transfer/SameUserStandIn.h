#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The cloud client's same-account device pipe (the devices signed in to the
// member's account, and the relay between them), until the cloud client
// joins the application: every request is logged, and the answers are
// whatever a test or the control channel scripts.

namespace cloud_standin {

// One device of the member's account as the cloud service lists it.
struct BpSupUserPeer {
    std::string mUserId;
    std::string mPeerId;
    std::string mDeviceName;
    std::string mComputerName;
};

// A signed-in device of the account.
struct BpSupLiveUserPeer {
    std::shared_ptr<BpSupUserPeer> mSupUserPeer;
};

// A relay record: from this device to one of the account's own.
struct BpSupFile {
    std::shared_ptr<BpSupUserPeer> mDestUser;
    std::shared_ptr<BpSupUserPeer> mSourUser;
};

}  // namespace cloud_standin

using cloud_standin::BpSupFile;
using cloud_standin::BpSupLiveUserPeer;
using cloud_standin::BpSupUserPeer;

using SupPeerList = std::vector<std::shared_ptr<BpSupLiveUserPeer>>;

// Answers of the same-account pipe; every operation is optional.
class IBpSameUserPipeListener {
public:
    virtual ~IBpSameUserPipeListener() = default;
    virtual void onLoginSupRet(int result, int taskId) {
        (void)result;
        (void)taskId;
    }
    virtual void onLogoutSupRet(int result, int taskId) {
        (void)result;
        (void)taskId;
    }
    virtual void onGetSupPeerListRet(int result, const SupPeerList& peers, int taskId) {
        (void)result;
        (void)peers;
        (void)taskId;
    }
};

class SameUserPipeStandIn {
public:
    static SameUserPipeStandIn& instance();

    // Requests; each is logged ("loginSup", "getSupPeerList") and, when an
    // answer is scripted, answered on the main loop.
    int loginSup(IBpSameUserPipeListener* listener);
    int getSupPeerList(IBpSameUserPipeListener* listener);
    // A listener that goes away is never answered.
    void forget(IBpSameUserPipeListener* listener);

    // The scripted answer to getSupPeerList: a result code and the list.
    struct Answer {
        int result = 200;
        SupPeerList peers;
    };
    std::optional<Answer> peerListAnswer;

    const std::vector<std::string>& calls() const { return mCalls; }
    void reset();

private:
    std::vector<std::string> mCalls;
    std::set<IBpSameUserPipeListener*> mListeners;
    int mNextTask = 1;
};

// The cloud relay sender: uploads local files for one of the account's own
// devices. The stand-in logs what it was given.
class MiddleTransferManager {
public:
    static MiddleTransferManager& instance();
    void sendMiddleFiles(const std::vector<std::string>& paths, const BpSupFile& supfile);
};
