#pragma once

#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/TpProxyDevice.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

class KSViewController;
class TpRerave;

// Another form of the transfer page: the own avatar and nickname, a large
// send button for photos, a switch labelled for Bluetooth, and a grid of the
// devices nearby, refreshed slowly and by a refresh button; a tile opens the
// conversation with its device. Nothing in the application opens it.
class DeviceTransferPageViewController : public TwoLayerViewController, public KSAlertViewDelegate {
public:
    static constexpr int kNicknameTag = 2;
    static constexpr int kBluetoothTag = 5;
    static constexpr int kBluetoothLabelTag = 1;
    static constexpr int kCountTag = 8;
    static constexpr int kNoNetworkTag = 7;
    static constexpr int kGuideTileTag = 599;
    static constexpr int kGuideButtonTag = 299;
    static constexpr int kTileTag = 600;
    static constexpr int kTileButtonTag = 300;
    static constexpr int kConfirmTag = 1;
    // The spinner's turn per step: a twentieth of a half turn.
    static constexpr double kSpinnerStep = 0.15708;

    // isBackMenu: the back button opens the side menu (of root) instead of
    // popping the page.
    explicit DeviceTransferPageViewController(bool isBackMenu = false,
                                              KSViewController* root = nullptr,
                                              std::shared_ptr<TpRerave> rerave = nullptr);
    ~DeviceTransferPageViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void backbtnPress();
    void historybtnPress();
    void editbtnPress();
    void picbtnPress();
    void movbtnPress();
    void usrDevBtnAction(kit::Button& button);
    void connectbtnPress();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void refreshDevicesView();
    void clickRefreshDevicesView();
    void buttonRefreshDevicesView();
    void layoutTopScrollImages();
    void startRefresh();
    void showActivity();
    void hideActivity();
    void run();
    void closeModView();
    bool isRefreshing() const { return timer.isValid(); }
    // The spinner's shared state (every page shares it).
    static bool spinnerRunning();
    static double spinnerAngle();

    QPointer<kit::ScrollView> scrollview;
    kit::Timer timer;
    int curdevcount = 0;
    std::vector<std::shared_ptr<TpProxyDevice>> devicesArray;
    kit::ImageView* imgview = nullptr;
    kit::ImageView* myAnimatedView = nullptr;
    bool _isBackMenu = false;
    kit::Button* mBackButton = nullptr;
    kit::Button* mHistoryButton = nullptr;
    kit::Button* mSendButton = nullptr;
    kit::Button* mBluetoothButton = nullptr;
    kit::Label* mCountLabel = nullptr;
    kit::Label* mNicknameLabel = nullptr;
    // Starts the engine's discovery when the page is built (tests replace
    // it, so that nothing is sent on a network they did not make).
    std::function<void()> startDiscover;

private:
    // What a device tile shows of its device: whose it is, the name and
    // the avatar picture (its image key; 0 without one).
    struct TileLook {
        std::string peerId;
        std::string name;
        qint64 avatar = 0;
    };
    // The same devices as the tiles, one of them named or pictured
    // otherwise now.
    bool sameDevicesLookOtherwise(const std::vector<TileLook>& looks) const;
    std::shared_ptr<TpRerave> rerave() const;
    void removeTiles();
    kit::ImageView* makeTile(int tag);
    void pushScreen(std::shared_ptr<kit::ViewController> screen);
    KSViewController* mRoot;
    std::shared_ptr<TpRerave> mRerave;
    std::shared_ptr<KSAlertView> mAlert;
    // This page runs the shared spinner's steps.
    bool mRunsSpinner = false;
    std::vector<TileLook> mTileLooks;
};
