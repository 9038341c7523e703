#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "peer/TpProxyDevice.h"
#include "ui/device/DeviceSearchFailView.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/SendFileInfo.h"
#include "ui/shell/TwoLayerViewController.h"

class TpRerave;

// A full page of this device and the devices found on the local network,
// that hands a prepared list of files to the device the user taps (or opens
// the album picker for it). Nothing in the application opens it. After a
// long search without any device its no-device panel covers it.
class TransferSendDevListViewController : public TwoLayerViewController,
                                          public kit::TableViewDataSource,
                                          public kit::TableViewDelegate,
                                          public DeviceeSearchFailViewRunTimerDelegate {
public:
    static constexpr double kRowHeight = 60;
    static constexpr double kHeaderHeight = 25.5;
    // The searching row's animation: twelve pictures in 1.5 s.
    static constexpr std::chrono::milliseconds kSearchingCycle{1500};
    // What a network without a name is called in the header.
    static constexpr const char* kNoNetworkName = "simulor";

    explicit TransferSendDevListViewController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferSendDevListViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void onMenuBtnClick();
    void stfpbtnPress();
    void handleTimer();
    void DeviceeSearchFailViewRunTimer() override;
    bool isTicking() const { return mTimer.isValid(); }

    int numberOfSections(kit::TableView&) override { return 2; }
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }
    double heightForHeader(kit::TableView&, int) override { return kHeaderHeight; }
    kit::View* viewForHeader(kit::TableView&, int section) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;
    kit::TableViewCell* getMyInfoTableView(kit::TableViewCell* cell, const kit::IndexPath& path);

    SendFileInfo toSendFileList;
    std::vector<std::shared_ptr<TpProxyDevice>> devicesArray;
    int nPageType = 0;
    int mSearch = 0;
    QPointer<kit::TableView> mTableView;
    kit::Button* mMenuButton = nullptr;
    kit::Button* mRefreshButton = nullptr;
    QPointer<DeviceSearchFailView> mSearchFailView;

    // The page's reach beyond the engine: the discovery search made on
    // each appearance, the name of the Wi-Fi network, and the account's
    // device registry asked once at load while signed in (its answers are
    // not used). Tests replace them.
    std::function<void()> sendRequsetPacket;
    std::function<std::optional<std::string>()> wifiName;
    std::function<void()> askOwnDevices;

private:
    std::shared_ptr<TpRerave> rerave() const;
    void startTicking();
    std::shared_ptr<TpRerave> mRerave;
    kit::Timer mTimer;
    std::vector<std::uint32_t> mCloudTasks;
};
