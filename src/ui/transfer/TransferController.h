#pragma once

#include <memory>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"

class DeviceHistoryRecordViewController;
class TpRerave;
class TransferSendDevListViewPlugController;

// A transfer page of three tabs chosen in a bar at the bottom: the device
// panel, the inbox and the transfer history. Nothing in the application
// opens it.
class TransferController : public kit::ViewController {
public:
    static constexpr double kBottomBarHeight = 41;

    // The engine defaults to the process's own.
    explicit TransferController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferController() override;

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override {
        return orientation == kit::InterfaceOrientation::Portrait;
    }

    void switchToTransferSendDevList();
    void switchToLocalFileExplorer();
    void switchToDeviceHistoryRecordView();

    std::shared_ptr<TransferSendDevListViewPlugController> _transferSendDevListViewController;
    // The inbox's page; null when the application has none to give.
    std::shared_ptr<kit::ViewController> _localFileExplorer;
    std::shared_ptr<DeviceHistoryRecordViewController> _deviceHistoryRecordViewController;
    kit::Button* _transferSendDevListBtn = nullptr;
    kit::Button* _localFileBtn = nullptr;
    kit::Button* _deviceHistoryRecordBtn = nullptr;
    kit::View* _bottomSwitchView = nullptr;

private:
    void switchTo(kit::ViewController* chosen, kit::Button* tab);
    std::shared_ptr<TpRerave> mRerave;
};
