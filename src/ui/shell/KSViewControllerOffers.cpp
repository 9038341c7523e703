// The root controller's background duties: it decides on incoming offers,
// hears how transfers ended, and drops the member session when the cloud
// service says it expired.

#include "cloud/CloudNotifications.h"
#include "cloud/box/BpFeedBox.h"
#include "common/ks_common.h"
#include "peer/PeerNotifications.h"
#include "peer/processor/ITpServerMonitor.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UsageReport.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"

namespace {

// The session-expiry alert on screen, asked once however many expiries
// follow. Kept by the alert's life, not by a flag: an alert that left the
// screen unanswered (its screen gone) does not silence the next expiry.
// The main thread's.
std::weak_ptr<KSAlertView> gSessionAlert;

// Hands the engine's calls to the root controller while it lives; the
// engine keeps this object, not the controller.
class RootServerMonitor : public ITpServerMonitor {
public:
    explicit RootServerMonitor(KSViewController* root) : mRoot(root) {}
    void onReceivedUploadFilesRequest(std::shared_ptr<TpShakeFileGroup> files,
                                      std::shared_ptr<TpDevice> sender,
                                      std::shared_ptr<ITpServerMonitorSession> session) override {
        if (mRoot == nullptr) {
            // With the controller gone nobody can be asked, so the offer is declined rather than
            // left without an answer.
            if (session) {
                session->responseWithChooise(false);
            }
            return;
        }
        mRoot->onReceivedUploadFilesRequest(files, sender, session);
    }
    void onSessionOutTime(std::shared_ptr<ITpServerMonitorSession> session) override {
        if (mRoot != nullptr) {
            mRoot->onSessionWithdrawn(session);
        }
    }
    // Called from dropMonitor. Afterwards offers are declined and withdrawals ignored.
    void forget() { mRoot = nullptr; }

private:
    KSViewController* mRoot;
};

// An unset preference counts as off, the same as text other than "1".
bool isOne(const std::optional<std::string>& value) {
    return value && *value == "1";
}

}  // namespace

bool KSViewController::isSessionExpireAlertShowing() {
    // Both tests are needed: the weak pointer is empty once the alert is destroyed, while
    // mRootAlert may keep alive an alert that has already left the screen.
    auto alert = gSessionAlert.lock();
    return alert && alert->isShowing();
}

void KSViewController::dropMonitor() {
    if (mMonitor) {
        // The engine may still share the monitor after the controller has gone, so its back
        // pointer is cut instead of relying on its destruction. The cast relies on mMonitor being
        // the RootServerMonitor made in serverMonitor().
        static_cast<RootServerMonitor*>(mMonitor.get())->forget();
    }
    // Tasks posted with this controller as owner capture a raw this, so those still queued must
    // not outlive it.
    platform::RunLoop::main().cancelOwner(this);
}

std::shared_ptr<ITpServerMonitor> KSViewController::serverMonitor() {
    if (!mMonitor) {
        mMonitor = std::make_shared<RootServerMonitor>(this);
    }
    return mMonitor;
}

void KSViewController::observeTransfers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Finished, timed-out and rejected transfers share one handler, so the report and the sound do
    // not depend on which of the three was posted.
    for (const char* name : {kFileTransferFinishNotification, kFileTransferOutTimeNotification,
                             kFileTransferRejectNotification}) {
        // Posted on the engine's threads: handed to the main thread.
        mObservers.push_back(center.addObserver(
            name, nullptr,
            [this](const platform::Notification& note) {
                auto task = note.objectAs<TpTaskInfo>();
                if (!task) {
                    return;
                }
                // The task is captured by value, because the notification that carried it may be
                // gone by the time the main thread runs this.
                auto finish = platform::NotificationCenter::guard(
                    [this, task] { senappFileTransferFinishMainThread(task); });
                platform::RunLoop::main().post(std::move(finish), this);
            },
            this));
    }
    mObservers.push_back(center.addObserver(
        kAppSessionExpireNotification, nullptr, [this](const auto&) { appSessionExpire(); }, this));
    if (onSetMonitor) {
        onSetMonitor(serverMonitor());
    }
}

void KSViewController::onReceivedUploadFilesRequest(
    const std::shared_ptr<TpShakeFileGroup>& files, const std::shared_ptr<TpDevice>& sender,
    const std::shared_ptr<ITpServerMonitorSession>& session) {
    if (!session) {
        return;
    }
    // With this preference at "1" offers are declined without a prompt. An unset value does not
    // compare equal, so the person is asked.
    if (ks_common::getTransferType() == std::optional<std::string>("1")) {
        session->responseWithChooise(false);
        return;
    }
    // An offer always carries its file list; one without is refused.
    if (!files) {
        platform::logf("an offer without its file list is refused");
        session->responseWithChooise(false);
        return;
    }
    if (isOne(ks_common::getVibrateType())) {
        WQPlaySound::initForPlayingVibrate()->play();
    }
    // An offer without host-info cookies names no sender: it is asked all
    // the same, under no peer id.
    deviceDic[sender ? sender->getPeerId().value_or("") : ""] = session;
    auto* prompt = new TransferAlertView(files->mFileList(), sender, session);
    prompt->delegate = this;
    mPrompt = prompt;
    // onSessionWithdrawn searches the subviews of a host chosen by this same expression, so the
    // two must stay alike or a withdrawn prompt will not be found.
    kit::View* host = kit::Window::main() ? kit::Window::main()->rootView() : view();
    prompt->show(host);
}

void KSViewController::onSessionWithdrawn(const std::shared_ptr<ITpServerMonitorSession>& session) {
    if (!session) {
        return;
    }
    // Matched by session and not by peer id, since the sender's key may already hold a newer offer
    // that must stay.
    std::erase_if(deviceDic, [&](const auto& entry) { return entry.second == session; });
    kit::View* host = kit::Window::main() ? kit::Window::main()->rootView() : view();
    // Prompts are gathered first, so that withdraw() does not run while the host's subview list is
    // being walked.
    std::vector<TransferAlertView*> prompts;
    for (auto* shown : host->subviews()) {
        if (auto* prompt = dynamic_cast<TransferAlertView*>(shown);
            prompt != nullptr && prompt->connection == session) {
            prompts.push_back(prompt);
        }
    }
    for (auto* prompt : prompts) {
        prompt->withdraw();
    }
}

void KSViewController::transferAlertDidSelectButtonIndex(int index,
                                                         const std::shared_ptr<TpDevice>& device) {
    // The offer stops being pending whichever button was pressed; index 0 alone goes on to open
    // the conversation. The key must be formed as in onReceivedUploadFilesRequest.
    deviceDic.erase(device ? device->getPeerId().value_or("") : "");
    if (index != 0) {
        return;
    }
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // A conversation already on the stack is reused, whichever device it was showing, and is
    // pointed at this device once it is back on top. The search runs from the bottom of the stack.
    for (const auto& controller : nav->viewControllers()) {
        if (auto* conversation = ConversationScreen::of(controller.get())) {
            // Back to it: the last step animated.
            auto held = controller;
            // Counts the screens above the conversation. With the stack root, conversation, A, B
            // the count is 2: B is popped without animation (0 + 1 is not 2), then A with it (1 +
            // 1 is 2). If the conversation is on top, the count is 0 and nothing is popped.
            std::size_t above = 0;
            for (auto it = nav->viewControllers().rbegin();
                 it != nav->viewControllers().rend() && it->get() != held.get(); ++it) {
                ++above;
            }
            for (std::size_t i = 0; i < above; ++i) {
                nav->popViewController(i + 1 == above);
            }
            // The pops removed just the screens above, so the conversation is still on the stack
            // and this pointer still valid.
            conversation->updataViewByDevice(device);
            return;
        }
    }
    if (auto* opener = ScreenOpener::current()) {
        nav->pushViewController(opener->conversation(device, rerave), true);
    }
}

void KSViewController::senappFileTransferFinishMainThread(const std::shared_ptr<TpTaskInfo>& task) {
    if (!task) {
        return;
    }
    // Without the hook the status is 0, which skips the report; the finish sound below does not
    // depend on the network.
    const int status = currentNetStatus ? currentNetStatus() : 0;
    if (status == 1) {
        std::vector<UsageReport::FileAction> files;
        if (auto list = task->mFileInfoList()) {
            for (const auto& file : list->snapshot()) {
                UsageReport::FileAction action;
                // The report counts operations from one lower than the task does: an mType of 1 is
                // sent as 0.
                action.operation = file->mType() - 1;
                action.errorCode = file->mErrCode();
                action.name = file->mName().value_or("");
                action.size = file->mSize();
                files.push_back(action);
            }
        }
        auto token = task->mToken();
        // A task without a file list is still reported, with an empty list, and one without a
        // token with an empty string.
        UsageReport::reportFileActions(files, token ? token->mInnerToken() : std::string());
    }
    if (isOne(ks_common::getTransferFinishType())) {
        // The sound is made at its first use and kept for later transfers. If making it gave null,
        // nothing plays and the next transfer tries again.
        if (!mXsound) {
            mXsound = WQPlaySound::initForPlayingSystemSoundEffectWith("Tock", "aiff");
        }
        if (mXsound) {
            mXsound->play();
        }
    }
}

void KSViewController::appSessionExpire() {
    // The session store and the screens are the main thread's: an expiry
    // heard on another thread is handled there.
    if (!platform::RunLoop::isMainThread()) {
        platform::RunLoop::main().post([this] { appSessionExpire(); }, this);
        return;
    }
    // The user is cleared from BPSystem, its stored info and BpFeedBox before the notification
    // goes out, so observers already find nobody signed in. This happens on a repeated expiry too;
    // just the second alert is held back.
    BPSystem::setUser(nullptr);
    BPSystem::cleanUserInfoFromPlist();
    BPSystem::cleanPondrelInfoFromPlist();
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setPondrel(nullptr);
    platform::NotificationCenter::defaultCenter().post(kUserLogoutNotification);
    if (isSessionExpireAlertShowing()) {
        return;
    }
    mRootAlert =
        std::make_shared<KSAlertView>(QString(), QString::fromUtf8("长时间未登录，需要重新登录"),
                                      this, QString::fromUtf8("取消"), QString::fromUtf8("登录"));
    mRootAlert->setTag(kSessionExpireAlertTag);
    mRootAlert->show();
    // A weak reference, so remembering the alert does not prolong its life; mRootAlert is the
    // owner here.
    gSessionAlert = mRootAlert;
}

void KSViewController::relogin() {
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // Popped without animation, so that the sign-in page opens from the root and no old screen
    // stays beneath it.
    nav->popToRootViewController(false);
    if (auto* opener = ScreenOpener::current()) {
        opener->openSignIn(*nav, kSignInPageTag);
    } else {
        platform::logf("no screen opener: the sign-in page is not opened");
    }
}

void KSViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    const bool confirmed = index == KSAlertView::kConfirmIndex;
    switch (alert.tag()) {
        case kLogoutAlertTag:
            if (confirmed) {
                doLogout();
            }
            break;
        case kSessionExpireAlertTag:
            if (confirmed) {
                relogin();
            }
            // Pages 2 and 3 are the cloud album and the cloud drive, which belong to the lost
            // session. The menu goes to the home page, index 1, on either answer; after a
            // confirmation that happens with the sign-in page already asked for.
            if (mSelectedViewControllerIndex == 2 || mSelectedViewControllerIndex == 3) {
                setViewControllerIndex(1, true);
            }
            break;
        case kAlbumBackupAgainAlertTag:
            if (confirmed) {
                // Clears the mark left by the finished pass and starts the runner directly, as
                // beginBackup() would have done without the prompt. The mark returns when this
                // pass calls back.
                hadAutoBackup = false;
                if (mCloudAlbumAutoSyncController) {
                    mCloudAlbumAutoSyncController->beginBackup();
                }
            }
            break;
        default:
            break;
    }
    // Once an alert has been answered, the next expiry may ask again, even if the old one still
    // reports itself as showing.
    gSessionAlert.reset();
}
