// The root controller's sign-out path and the switch and runner of the
// automatic album backup.
#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"

namespace {

// The application's upload queue.
UploadManager& uploadQueue() {
    return *UploadManager::globalManager();
}

constexpr const char* kOpen = "OPEN";
constexpr const char* kClose = "CLOSE";

}  // namespace

void KSViewController::logout() {
    // While uploads are unfinished, signing out waits for the alert's answer. That arrives in
    // KSAlertViewClickedButtonAtIndex, which recognises kLogoutAlertTag and calls doLogout on
    // confirmation.
    if (uploadQueue().isUploadFinished()) {
        doLogout();
        return;
    }
    mRootAlert = std::make_shared<KSAlertView>(
        QString::fromUtf8("提示"), QString::fromUtf8("注销将取消正在上传的任务,是否确定注销"), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    // mRootAlert also holds the session-expiry and backup prompts, and all of them report to one
    // handler, so the tag is what tells the answers apart.
    mRootAlert->setTag(kLogoutAlertTag);
    mRootAlert->show();
}

void KSViewController::doLogout() {
    // Uploads are stopped and their list deleted while the account is still signed in; the session
    // itself goes afterwards, and the screens return to the root last.
    uploadQueue().stopAllUpload();
    uploadQueue().deleteUploadList();
    if (auto* opener = ScreenOpener::current()) {
        opener->signedOut();
    }
    BpTaskManager::stopAllUploadTask();
    BpFeedBox::instance().logout({}, nullptr);
    BPSystem::logout();
    if (auto* nav = navigationController()) {
        nav->popToRootViewController(true);
    }
}

bool KSViewController::CloudAlbumAutoSyncOpenStatus() {
    if (auto value = BPSystem::getValueWithKey(kAlbumAutoSyncKey)) {
        return *value == kOpen;
    }
    // A switch that was never stored is written as off, so the first read also writes. Stored text
    // other than kOpen counts as off too.
    BPSystem::writeValue(kClose, kAlbumAutoSyncKey);
    return false;
}

void KSViewController::CloudAlbumAutoSyncOpen() {
    // Comparing optionals makes an absent value differ from kOpen, so it is written as well; a
    // switch that is already on is not written again.
    if (BPSystem::getValueWithKey(kAlbumAutoSyncKey) != std::optional<std::string>(kOpen)) {
        BPSystem::writeValue(kOpen, kAlbumAutoSyncKey);
    }
    // The switch is stored even with nobody signed in. No run starts then, but a later
    // photoAutoSyncBackupTap finds it on.
    if (BPSystem::isLoged()) {
        beginBackup();
    }
}

void KSViewController::CloudAlbumAutoSyncClose() {
    if (BPSystem::getValueWithKey(kAlbumAutoSyncKey) == std::optional<std::string>(kOpen)) {
        BPSystem::writeValue(kClose, kAlbumAutoSyncKey);
    }
    endBackup();
}

void KSViewController::scheduleAlbumBackupCheck() {
    // The lambda holds a raw this, so the controller is also passed as the owner of the delayed
    // call.
    performAfter(
        std::chrono::milliseconds(platform::settings()->ui.albumCheckDelayMs),
        [this] { photoAutoSyncBackupTap(); }, this);
}

void KSViewController::photoAutoSyncBackupTap() {
    const bool open = CloudAlbumAutoSyncOpenStatus();
    const bool signedIn = BPSystem::isLoged();
    // Says why a run did or did not start when the person expected one.
    platform::logf("album backup check: switch %s, %s", open ? "on" : "off",
                   signedIn ? "signed in" : "nobody signed in");
    if (open && signedIn) {
        beginBackup();
    }
}

void KSViewController::beginBackup() {
    if (!mCloudAlbumAutoSyncController) {
        if (!albumBackupFactory) {
            platform::logf("album backup: no backup runner in this application");
            return;
        }
        mCloudAlbumAutoSyncController = albumBackupFactory();
        mCloudAlbumAutoSyncController->setDelegate(this);
    }
    // The runner is made before this test on purpose: after a finished pass the member is empty,
    // and a confirmed prompt starts whatever runner it finds there.
    if (!hadAutoBackup) {
        mCloudAlbumAutoSyncController->beginBackup();
        return;
    }
    mRootAlert = std::make_shared<KSAlertView>(
        QString(), QString::fromUtf8("已经检查更新过相册,是否重新检查更新"), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    mRootAlert->setTag(kAlbumBackupAgainAlertTag);
    mRootAlert->show();
}

void KSViewController::endBackup() {
    if (!mCloudAlbumAutoSyncController) {
        if (!albumBackupFactory) {
            return;
        }
        mCloudAlbumAutoSyncController = albumBackupFactory();
    }
    mCloudAlbumAutoSyncController->endBackup();
}

void KSViewController::CloudAlbumAutoSyncCallback() {
    hadAutoBackup = true;
    // Moving the runner out empties the member, so the next beginBackup makes a fresh one. A
    // repeated callback finds null and stops here.
    auto runner = std::move(mCloudAlbumAutoSyncController);
    if (!runner) {
        return;
    }
    runner->setDelegate(nullptr);
    // The runner is still inside its own call: it goes once that returns.
    platform::RunLoop::main().post([runner] {}, this);
}
