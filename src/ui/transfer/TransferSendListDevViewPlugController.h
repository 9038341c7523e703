#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/TpRerave.h"
#include "peer/processor/TpShakeFile.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/SendFileInfo.h"
#include "ui/shell/SendLetterAnimationsViewController.h"
#include "ui/transfer/SupPeerRequests.h"
#include "ui/transfer/TransferDevInteractionViewController.h"

class TpProxyDevice;


// The device picker every sending screen opens once files are chosen: the
// account's own signed-in devices, the hotspot guide row, and the devices
// found on the local network. A tap plays the letter and then sends,
// directly to a nearby device or through the cloud relay to an own device
// elsewhere.
class TransferSendListDevViewPlugController : public kit::ViewController,
                                              public kit::TableViewDataSource,
                                              public kit::TableViewDelegate,
                                              public SendLetterAnimationsDelegate,
                                              public KSAlertViewDelegate {
public:
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    static constexpr int kPeerListEveryTicks = 60;
    static constexpr std::chrono::milliseconds kNoticeTime{1500};
    static constexpr double kRowHeight = 45;
    static constexpr double kStripWidth = 45;
    static constexpr double kTableWidth = 275;

    // The engine defaults to the process's own.
    explicit TransferSendListDevViewPlugController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~TransferSendListDevViewPlugController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // For openers: the files to send (after the push).
    void startPushView(const SendDictionary& files);
    int calcFilesCount() const;

    void handleTimer();
    bool isTicking() const { return mTimer.isValid(); }
    bool beginAnimation(int index, int section);
    void sendLocalFile(int index);
    void sendLocalboxFile(int index);
    void onMenuBtnClick();
    void showAlert(const QString& message);
    void DeviceeSearchFailViewRunTimer();
    // The section 2 header's text.
    static QString networkHeader(const std::string& ssid);
    static QString typeText(int productType);
    static std::string fileTo16HwAddress(const std::string& address);

    // Table.
    int numberOfSections(kit::TableView&) override { return 3; }
    int numberOfRows(kit::TableView&, int section) override;
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return kRowHeight; }
    double heightForHeader(kit::TableView&, int) override { return 24; }
    kit::View* viewForHeader(kit::TableView&, int section) override;
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;

    // The account's device registry's answer.
    void onGetSupPeerListRet(int result, const SupPeerList& peers);
    // Letter.
    void sendAnimationsDidStop() override;
    void foldAnimationsDidStop() override {}

    // Sends the discovery protocol's alive and search texts once; tests
    // count the calls instead.
    std::function<void()> sendRequestPacket;

    SendFileInfo toSendFileList;
    std::vector<std::shared_ptr<TpProxyDevice>> devicesArray;
    std::optional<SendDictionary> mfilesDict;
    std::optional<SupPeerList> mpeerList;
    std::shared_ptr<SendLetterAnimationsViewController> mletter;
    int nPageType = 0;
    int mNetLocalRefresh = 0;
    int mSelectedIndex = 0;
    int mSelectedSection = 0;
    int mAnimationRuning = 0;

    kit::TableView* mTableView = nullptr;
    kit::Label* mFileCountLabel = nullptr;
    kit::Button* mStrip = nullptr;
    std::shared_ptr<KSAlertView> mNotice;

private:
    void requestPeerList();
    // The account's devices as the rows show them from now on.
    void showPeerList(std::optional<SupPeerList> peers);
    SupPeerRequests mSupRequests{
        [this](int result, const SupPeerList& peers) { onGetSupPeerListRet(result, peers); }};
    // The rows as they were when the letter started: the files go to the
    // device tapped even when discovery re-reads the table meanwhile.
    std::vector<std::shared_ptr<TpProxyDevice>> mLetterDevices;
    std::optional<SupPeerList> mLetterPeers;
    std::shared_ptr<TpRerave> mRerave;
    kit::Timer mTimer;
    platform::NotificationCenter::Id mLogoutObserver = 0;
};
