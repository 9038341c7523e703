#pragma once

#include <memory>
#include <vector>

#include "cloud/transfer/IBpIconListenner.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/Switch.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"

// The last page of the side menu, "设置": the account row (sign in or sign
// out), the transfer and album auto-upload switches, and the entries to the
// cloud-drive, sound, invitation, feedback and About pages.
class SettingViewController : public MenuPageController,
                              public kit::TableViewDataSource,
                              public kit::TableViewDelegate,
                              public KSAlertViewDelegate,
                              public IBpIconListenner {
public:
    static constexpr int kTransferSwitchTag = 0;
    static constexpr int kAlbumSwitchTag = 1;
    static constexpr int kLogoutAlertTag = 1;

    explicit SettingViewController(KSViewController* root);
    ~SettingViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;

    int numberOfSections(kit::TableView&) override { return 4; }
    int numberOfRows(kit::TableView&, int section) override;
    double heightForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForHeader(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;

    void onMenuBtnClick();
    void onSwitchChange(kit::Switch& control);
    void loginStatusSwitch();
    // Signs the member out, in this order: the will-sign-out notice, the
    // upload queue stopped and emptied, the photos' upload states reset,
    // the cloud uploads stopped, the cloud sign-out sent without waiting,
    // the stored session cleared, the signed-out notice.
    void doLogout();
    // The end of a sign-out, heard after the page let it go: the loader
    // codes of its portal and member requests and the portal command's
    // status. When the service did not end the session the person is told
    // so once, over whatever page shows then.
    static void signOutEnded(int portalCode, int portalStatus, int memberCode);
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void swipeLeft();
    void swipeRight();

    void onLoginMessage();
    void synCloudAblumSwitch(const platform::Notification& note);
    void transferSwitchChange();
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override;

    kit::TableView* mTableView = nullptr;
    kit::Switch* mSwitchControl = nullptr;
    // Made at view load and never placed in a view.
    std::unique_ptr<kit::ImageView> mAvatarImageView;
    std::shared_ptr<KSAlertView> mAlert;

private:
    void push(std::shared_ptr<kit::ViewController> page);
    void stopObserving();
    std::vector<platform::NotificationCenter::Id> mObservers;
};
