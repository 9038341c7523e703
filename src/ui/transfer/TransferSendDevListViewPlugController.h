#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "peer/TpProxyDevice.h"
#include "peer/TpRerave.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/transfer/DeviceListRows.h"
#include "ui/transfer/SupPeerRequests.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

class TransferSendDevListViewPlugDelegate {
public:
    virtual ~TransferSendDevListViewPlugDelegate() = default;
    virtual void TransferSendDevListViewPlugPop() = 0;
};

// The device panel beside the home page: the account's own signed-in
// devices, the hotspot guide row and the devices nearby, as in the
// send-to-device list. A tapped device opens the photo picker for it
// (directly for a nearby one, through the relay for an own device
// elsewhere); the bar at the bottom opens the inbox and the transfer
// history. Hosts set toSendFileList's type; the panel reads nothing of it.
class TransferSendDevListViewPlugController : public kit::ViewController,
                                              public kit::TableViewDataSource,
                                              public kit::TableViewDelegate {
public:
    static constexpr double kWidth = 270;
    static constexpr double kRowHeight = DeviceListRows::kRowHeight;
    static constexpr double kHeaderHeight = DeviceListRows::kHeaderHeight;
    static constexpr double kQuickTapSeconds = 3;
    static constexpr int kPeerListEveryTicks = 60;
    static constexpr std::chrono::milliseconds kNoticeTime{1500};
    // The inbox's slide in from the top and back, in seconds.
    static constexpr double kInboxTransition = 0.3;

    explicit TransferSendDevListViewPlugController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferSendDevListViewPlugController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setDelegate(TransferSendDevListViewPlugDelegate* delegate) { mDelegate = delegate; }

    void OutsideviewWillAppear();
    void OutsideviewWillDisappear();
    bool isRunning() const { return mTimer.isValid(); }
    void handleTimer();
    void onMenuBtnClick();
    void showLocalFileExplorer();
    void stfpbtnPress();
    void sendLocalFile(int index);
    void sendLocalboxFile(int index);
    // The relay notice, gone after 1.5 s.
    void showAlert(const QString& message);
    void DeviceeSearchFailViewRunTimer();

    // The account's devices.
    void onGetSupPeerListRet(int result, const SupPeerList& peers);

    int numberOfSections(kit::TableView&) override { return 3; }
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }
    double heightForHeader(kit::TableView&, int) override { return kHeaderHeight; }
    kit::View* viewForHeader(kit::TableView&, int section) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;

    SendFileInfo toSendFileList;
    std::vector<std::shared_ptr<TpProxyDevice>> devicesArray;
    // Nothing while signed out, before the first answer and after a failed
    // one.
    std::optional<SupPeerList> mpeerList;
    int mNetLocalRefresh = 0;
    double timeInterval = -1.0;
    int quickClickCount = 0;
    QPointer<kit::TableView> mTableView;
    kit::Button* mInboxBtn = nullptr;
    kit::Button* mHistoryBtn = nullptr;
    // The application's navigation stack, where the panel pushes screens.
    std::function<kit::NavigationController*()> mainNavigation;
    // The height of the holding page's bar under the panel, which the table
    // and the bar at the foot keep clear of (set before the view loads).
    double barRoom = 0;
    // Search announcements made (each appearance makes two).
    int searchRequests = 0;

private:
    std::shared_ptr<TpRerave> rerave() const;
    kit::NavigationController* navigation() const;
    void requestPeerList();
    // The account's devices as the rows show them from now on.
    void showPeerList(std::optional<SupPeerList> peers);
    void pushPicker(const std::shared_ptr<kit::ViewController>& picker);
    TransferSendDevListViewPlugDelegate* mDelegate = nullptr;
    std::shared_ptr<TpRerave> mRerave;
    kit::Timer mTimer;
    std::vector<std::shared_ptr<KSAlertView>> mAlerts;
    std::shared_ptr<KSAlertView> mNotice;
    std::vector<platform::NotificationCenter::Id> mObservers;
    SupPeerRequests mSupRequests{
        [this](int result, const SupPeerList& peers) { onGetSupPeerListRet(result, peers); }};
};
