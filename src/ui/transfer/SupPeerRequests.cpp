/*
 * Sends a screen's registry requests through a replaceable set of functions and passes peer-list
 * answers to the screen's callback. One shared listener serves every request of an object, and the
 * task ids are remembered so that the destructor can cancel them.
 */
#include "ui/transfer/SupPeerRequests.h"

#include <algorithm>

#include "cloud/box/BpFeedBox.h"

// Hears the registry's answers; the commands keep it, so the requests
// object detaches it when it goes.
class SupPeerRequests::Listener : public IBpSameUserPipeListener {
public:
    explicit Listener(Answer answer) : mAnswer(std::move(answer)) {}
    void onLoginSupRet(int, const std::any&, std::uint32_t) override {}
    void onLogoutSupRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupPeerListRet(int result, const SupPeerList& peers, const std::any&,
                             std::uint32_t) override {
        // The callback is empty once the requests object has gone, and calling an empty
        // std::function would throw.
        if (mAnswer) {
            mAnswer(result, peers);
        }
    }
    void onAddSupFileRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupFileListRet(int, const std::vector<std::shared_ptr<BpSupFile>>&, const std::any&,
                             std::uint32_t, int) override {}
    Answer mAnswer;
};

SupPeerRequests::Pipe SupPeerRequests::cloudPipe() {
    Pipe pipe;
    pipe.loginSup = [](std::shared_ptr<IBpSameUserPipeListener> listener) {
        return BpFeedBox::instance().loginSupWithObserver(std::move(listener), {});
    };
    pipe.getSupPeerList = [](std::shared_ptr<IBpSameUserPipeListener> listener) {
        return BpFeedBox::instance().getSupPeerListWithObserver(std::move(listener), {});
    };
    pipe.cancel = [](std::uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
    return pipe;
}

// One set of functions serves the whole process, so a replacement affects existing requests
// objects too and stays until cloudPipe() is assigned back.
SupPeerRequests::Pipe& SupPeerRequests::pipe() {
    static Pipe current = cloudPipe();
    return current;
}

SupPeerRequests::SupPeerRequests(Answer answer)
    : mListener(std::make_shared<Listener>(std::move(answer))) {}

SupPeerRequests::~SupPeerRequests() {
    // The callback is cleared before cancelling, because a command may still share the listener
    // and answer late; such an answer then goes nowhere.
    mListener->mAnswer = nullptr;
    if (pipe().cancel) {
        for (auto task : mTasks) {
            pipe().cancel(task);
        }
    }
}

void SupPeerRequests::keep(std::uint32_t taskId) {
    // A screen asks once a minute: older requests have long been answered.
    constexpr std::size_t kKept = 8;
    // The ninth id pushes out the first. A dropped id can no longer be cancelled, but its answer
    // is still silenced by the cleared callback.
    if (mTasks.size() >= kKept) {
        mTasks.erase(mTasks.begin());
    }
    mTasks.push_back(taskId);
}

void SupPeerRequests::loginSup() {
    // An unset function makes the request a silent no-op: no task id is kept and no answer
    // follows.
    if (pipe().loginSup) {
        keep(pipe().loginSup(mListener));
    }
}

void SupPeerRequests::getSupPeerList() {
    if (pipe().getSupPeerList) {
        keep(pipe().getSupPeerList(mListener));
    }
}
