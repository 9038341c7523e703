/*
 * Builds the settings table of four groups, handles its taps and switches, and runs the sign-out.
 * Rows are filled from the stored settings and the session at each reload, so the login and logout
 * notifications only need to trigger one. The album switch is announced by a notification that the
 * page also listens to, so a change posted elsewhere moves it too. Signing out stops the uploads
 * and drops the local session at once; the service's answer comes later to a listener independent
 * of the page, which speaks up only when the service did not confirm the end.
 */
#include "ui/settings/SettingViewController.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/member/UserCenterListener.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/BpToken.h"
#include "common/ks_common.h"
#include "platform/Log.h"
#include "platform/UrlConnection.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadManager.h"
#include "ui/settings/FeedbackViewController.h"
#include "ui/settings/NetdiskSettingViewController.h"
#include "ui/settings/ReleaseNoteViewController.h"
#include "ui/settings/SettingsLook.h"
#include "ui/settings/ShareViewController.h"
#include "ui/settings/SoundSettingViewController.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"
#include "ui/shell/ShellNotifications.h"

using kit::IndexPath;
using kit::TableView;
using kit::TableViewCell;

namespace {

// The status of a portal command that was carried out.
constexpr int kCommandDone = 200;
// A request the service answered 403: the session had ended there already.
constexpr int kSessionEnded = 403;

// What a person is told at the end of a sign-out the service did not
// carry out: empty when it did.
QString signOutUnended(int portalCode, int portalStatus, int memberCode) {
    // Tested first, and for either request: after a lost answer the service may or may not have
    // ended the session, so the firmer messages below could be untrue.
    if (serviceAnswerLost(portalCode) || serviceAnswerLost(memberCode)) {
        return QString::fromUtf8("网盘服务的回应丢失，服务上的这次登录可能已经结束");
    }
    // The portal's code comes before the member's, and the first that has a reason for not being
    // reached gives the message.
    for (int code : {portalCode, memberCode}) {
        if (QString reason = serviceUnreachedReason(code); !reason.isEmpty()) {
            return QString::fromUtf8("网盘服务没有收到注销（%1），服务上仍保留这次登录")
                .arg(reason);
        }
    }
    // Picks the one status to report, the portal's before the member's. As portal code, portal
    // status and member code, 500, 0, 0 gives 500; 0, 302, 0 gives 302; and 0, 200, 404 gives 404.
    // A 403, as in 403, 0, 0, gives 0, since a session already ended is what the sign-out wanted.
    int refusal = 0;
    if (portalCode > 0 && portalCode != kSessionEnded) {
        refusal = portalCode;
    } else if (portalCode == 0 && portalStatus != kCommandDone) {
        refusal = portalStatus;
    } else if (memberCode > 0 && memberCode != kSessionEnded) {
        refusal = memberCode;
    }
    if (refusal == 0) {
        return {};
    }
    // An answer without a status the client can use (none, 0, or no whole
    // number) says nothing of what the service did: never a status it gave.
    if (refusal < 0) {
        return QString::fromUtf8("网盘服务对注销的回应无法识别，服务上可能仍保留这次登录");
    }
    return QString::fromUtf8("网盘服务拒绝了注销（状态 %1）").arg(refusal);
}

// Hears the end of a sign-out, which the page does not wait for.
class SignOutEnd : public UserCenterListener {
public:
    // Calls a static method and holds no page, so the answer can arrive after the settings page is
    // gone.
    void logoutLoaded(int portalCode, int portalStatus, int memberCode, const std::any&,
                      std::uint32_t) override {
        SettingViewController::signOutEnded(portalCode, portalStatus, memberCode);
    }
};

}  // namespace

SettingViewController::SettingViewController(KSViewController* root)
    : MenuPageController(root, QString::fromUtf8("设置")) {}

SettingViewController::~SettingViewController() {
    // viewDidUnload() may have run before or not at all. stopObserving() empties its list, so a
    // second call finds nothing to remove.
    stopObserving();
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
}

void SettingViewController::viewDidLoad() {
    // The menu button (root's menuAction on a tap) and the two swipes that
    // open and close the side menu come with the menu page.
    MenuPageController::viewDidLoad();
    settings_look::styleTitle(*this);
    // Centres the button's height of 38: a title layer 44 high puts its top at (44 - 38) / 2 = 3.
    menuButton->setFrame(QRectF(12, (titleLayerViewSize.height() - 38) / 2, 38, 38));
    mTableView = settings_look::makeGroupedTable(*this, this, this);

    auto& center = platform::NotificationCenter::defaultCenter();
    // A session the service expired signs the member out without this
    // page: its account row follows that too.
    for (const char* name :
         {kLoginSucceedMessage, kSessionExpireReloginSucceedMessage, kUserLogoutNotification}) {
        mObservers.push_back(center.addObserver(
            name, nullptr, [this](const auto&) { onLoginMessage(); }, this));
    }
    mObservers.push_back(center.addObserver(
        kCloudAlbumSynIsAutoNotification, nullptr,
        [this](const platform::Notification& note) { synCloudAblumSwitch(note); }, this));
    mObservers.push_back(center.addObserver(
        kTransferSwitchChangeNotification, nullptr, [this](const auto&) { transferSwitchChange(); },
        this));
    mAvatarImageView = std::make_unique<kit::ImageView>(QRectF(18, 6, 40, 40));
    mTableView->reloadData();
}

// The observers go first, then the pointers into the view are cleared, so that a later call to
// onLoginMessage(), transferSwitchChange() or onThumbCompleted() finds null and does nothing.
void SettingViewController::viewDidUnload() {
    stopObserving();
    mTableView = nullptr;
    mSwitchControl = nullptr;
    mAvatarImageView.reset();
    MenuPageController::viewDidUnload();
}

void SettingViewController::stopObserving() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    mObservers.clear();
}

int SettingViewController::numberOfRows(TableView&, int section) {
    static constexpr int kRows[] = {1, 3, 1, 3};
    // The counts must agree with the keys used in cellForRow() and didSelectRow(): three rows in
    // section 3 stand for 30, 31 and 32. A section outside 0 to 3 has no rows.
    return section >= 0 && section < 4 ? kRows[section] : 0;
}

double SettingViewController::heightForRow(TableView&, const IndexPath& path) {
    return path.section == 0 ? 50 : 40;
}

double SettingViewController::heightForHeader(TableView&, int) {
    return settings_look::kGroupGap;
}

TableViewCell* SettingViewController::cellForRow(TableView& table, const IndexPath& path) {
    const double height = heightForRow(table, path);
    auto row = [&](const char* text) {
        return settings_look::freshCell(table, path, height, QString::fromUtf8(text));
    };
    TableViewCell* cell = nullptr;
    // Section times ten plus row: 12 is the third row of the second group.
    switch (path.section * 10 + path.row) {
        case 0: {
            // The nickname alone decides the text: when it is missing or empty, the row offers to
            // sign in.
            auto nickname = BPSystem::getUserNickname();
            cell = settings_look::freshCell(table, path, height,
                                            nickname && !nickname->empty()
                                                ? QString::fromStdString(*nickname)
                                                : QString::fromUtf8("登录"));
            settings_look::addDisclosure(*cell, height);
            break;
        }
        case 10: {
            cell = row("传输开关");
            // No stored value counts as on.
            bool on = ks_common::getTransferType() != std::optional<std::string>("1");
            mSwitchControl = settings_look::addSwitch(*cell, height, kTransferSwitchTag, on);
            mSwitchControl->addTarget(kit::ControlEvent::ValueChanged, [this](kit::Control& c) {
                // The handler is attached to the switch itself, so the control passed in is that
                // switch and the cast holds.
                onSwitchChange(static_cast<kit::Switch&>(c));
            });
            break;
        }
        case 11: {
            cell = row("相册自动上传");
            // Without a root there is no state to ask for, and the switch shows off.
            auto* album = settings_look::addSwitch(*cell, height, kAlbumSwitchTag,
                                                   mRoot && mRoot->CloudAlbumAutoSyncOpenStatus());
            album->addTarget(kit::ControlEvent::ValueChanged, [this](kit::Control& c) {
                onSwitchChange(static_cast<kit::Switch&>(c));
            });
            break;
        }
        case 12:
            cell = row("网盘设置");
            settings_look::addDisclosure(*cell, height);
            break;
        case 20:
            cell = row("声音设置");
            settings_look::addDisclosure(*cell, height);
            break;
        case 30:
            cell = row("邀请好友使用");
            settings_look::addDisclosure(*cell, height);
            break;
        case 31:
            cell = row("意见反馈");
            settings_look::addDisclosure(*cell, height);
            break;
        // Of the keys that numberOfRows() allows, only 32 is left for this branch. As a default it
        // also ensures that a cell is always returned.
        default:
            cell = row("关于");
            settings_look::addDisclosure(*cell, height);
            break;
    }
    return cell;
}

void SettingViewController::push(std::shared_ptr<kit::ViewController> page) {
    // The root's navigation controller is preferred and the page's own is the fallback. With
    // neither, the new page is let go and nothing opens.
    kit::NavigationController* nav = mRoot ? mRoot->navigationController() : nullptr;
    if (!nav) {
        nav = navigationController();
    }
    if (nav) {
        nav->pushViewController(std::move(page), true);
    }
}

void SettingViewController::didSelectRow(TableView& table, const IndexPath& path) {
    table.deselectRow(path, false);
    // Keys 10 and 11 have no case: those rows act through their switches, and a tap beside the
    // switch only drops the highlight.
    switch (path.section * 10 + path.row) {
        case 0:
            loginStatusSwitch();
            break;
        case 12:
            push(std::make_shared<NetdiskSettingViewController>());
            break;
        case 20:
            push(std::make_shared<SoundSettingViewController>());
            break;
        case 30:
            push(std::make_shared<ShareViewController>());
            break;
        case 31:
            push(std::make_shared<FeedbackViewController>());
            break;
        case 32: {
            auto about = std::make_shared<ReleaseNoteViewController>();
            about->contentFilePath = "release.txt";
            push(about);
            break;
        }
        default:
            break;
    }
}

void SettingViewController::onMenuBtnClick() {
    if (mRoot) {
        mRoot->menuAction(true);
    }
}

void SettingViewController::onSwitchChange(kit::Switch& control) {
    if (control.tag() == kTransferSwitchTag) {
        // The stored value is the reverse of the switch: on is "0" and off is "1", the same rule
        // by which cellForRow() reads it back.
        ks_common::setTransferType(control.isOn() ? "0" : "1");
        return;
    }
    if (control.tag() != kAlbumSwitchTag) {
        return;
    }
    bool on = control.isOn();
    if (mRoot) {
        if (on) {
            mRoot->CloudAlbumAutoSyncOpen();
        } else {
            mRoot->CloudAlbumAutoSyncClose();
        }
    }
    // Posted after the root has been told of the change, and posted even when there is no root.
    // This page is among the listeners, through synCloudAblumSwitch().
    platform::NotificationCenter::defaultCenter().post(kCloudAlbumSynIsAutoNotification, {},
                                                       nullptr, {{"Mode", on ? "ON" : "OFF"}});
}

void SettingViewController::synCloudAblumSwitch(const platform::Notification& note) {
    if (!contentLayerView) {
        return;
    }
    // Looked up by its tag at the time of use, because a reload builds the row again and a kept
    // pointer could be out of date. Without such a switch in the view there is nothing to set.
    auto* album = dynamic_cast<kit::Switch*>(contentLayerView->viewWithTag(kAlbumSwitchTag));
    if (!album) {
        return;
    }
    std::string mode;
    // The tests go from object to key to string type, so the value is read only when it really is
    // a string. Otherwise mode stays empty and the switch keeps its position.
    if (note.userInfo.is_object() && note.userInfo.contains("Mode") &&
        note.userInfo["Mode"].is_string()) {
        mode = note.userInfo["Mode"].get<std::string>();
    }
    if (mode == "ON") {
        album->setOn(true, true);
    } else if (mode == "OFF") {
        album->setOn(false, true);
    }
}

void SettingViewController::transferSwitchChange() {
    // The notification's content is not read: whatever it carries, the switch moves to on.
    if (mSwitchControl) {
        mSwitchControl->setOn(true, true);
    }
}

void SettingViewController::loginStatusSwitch() {
    // The account row has two uses. Without a session it leads to the sign-in page; with one it
    // asks first, and doLogout() runs only after the confirm button.
    if (!BPSystem::isLoged()) {
        kit::NavigationController* nav = mRoot ? mRoot->navigationController() : nullptr;
        if (auto* opener = ScreenOpener::current(); opener && nav) {
            opener->openSignIn(*nav, 0);
        }
        return;
    }
    // An alert from an earlier tap may still be held elsewhere; without its delegate, its buttons
    // no longer reach this page.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
    mAlert = std::make_shared<KSAlertView>(QString::fromUtf8("是否注销？"),
                                           QString::fromUtf8("（注销后您仍能使用传输功能）"), this,
                                           QString::fromUtf8("取消"), QString::fromUtf8("注销"));
    mAlert->setTag(kLogoutAlertTag);
    mAlert->show();
}

void SettingViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() == kLogoutAlertTag && index == KSAlertView::kConfirmIndex) {
        doLogout();
        if (mTableView) {
            mTableView->reloadData();
        }
    }
}

// The order matters. Listeners hear of the coming sign-out before anything is torn down, uploads
// are stopped before the session goes, and the service request is started before the local logout.
// The closing notification comes last, so that rows rebuilt because of it are read after
// BPSystem::logout().
void SettingViewController::doLogout() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kUserWillLogoutNotification, std::any(this), this);
    auto queue = UploadManager::globalManager();
    // The uploads are told to stop before their list is deleted.
    queue->stopAllUpload();
    queue->deleteUploadList();
    // The album's photos (an area of its own) go back to their normal state.
    if (auto* opener = ScreenOpener::current()) {
        opener->signedOut();
    }
    BpTaskManager::stopAllUploadTask();
    // Not awaited: the local session goes even when the service call fails;
    // its end is said only when the service kept the session.
    BpFeedBox::instance().logout({}, std::make_shared<SignOutEnd>());
    BPSystem::logout();
    center.post(kUserLogoutNotification, std::any(this), this);
}

void SettingViewController::signOutEnded(int portalCode, int portalStatus, int memberCode) {
    QString words = signOutUnended(portalCode, portalStatus, memberCode);
    if (words.isEmpty()) {
        return;
    }
    platform::logf("sign-out: the service did not end the session (%d, %d, %d)", portalCode,
                   portalStatus, memberCode);
    // No delegate is passed: the alert only informs, and the page that started the sign-out may no
    // longer exist.
    auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("已在本机注销"), words, nullptr,
                                               QString::fromUtf8("确定"), "");
    alert->show();
}

void SettingViewController::swipeLeft() {
    // Both swipes make the same call, menuAction(true), so mTabbarShowing decides: this one acts
    // only while the bar shows, swipeRight() only while it does not.
    if (mRoot && mRoot->mTabbarShowing) {
        mRoot->menuAction(true);
    }
}

void SettingViewController::swipeRight() {
    if (mRoot && !mRoot->mTabbarShowing) {
        mRoot->menuAction(true);
    }
}

void SettingViewController::onLoginMessage() {
    if (mTableView) {
        mTableView->reloadData();
    }
}

void SettingViewController::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                             std::int32_t errCode) {
    // After a failed load, without a token or a path, or once the view is unloaded, the picture
    // stays as it was. The token is tested before getPath() is called on it, and the path before
    // it is dereferenced below.
    if (errCode != 0 || !token || !token->getPath() || !mAvatarImageView) {
        return;
    }
    mAvatarImageView->setImage(QImage(QString::fromStdString(*token->getPath())));
}
