#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BrolvexNetwork.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/Controller.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"

class ITpServerMonitor;
class UploadManager;
class UploadStatusBar;

// A port the peer engine could not have, and why: "port 2146: Address
// already in use".
struct TakenPort {
    enum class Role {
        PeerServer,  // others cannot send to this device
        Discovery,   // others cannot find it
    };
    Role role = Role::PeerServer;
    std::string failure;
};

// What the application asks of the peer engine; the real one is the
// engine's facade, tests count the calls.
struct AppEngine {
    std::function<void()> startDiscover;
    std::function<void()> restartDiscover;
    std::function<void()> enterBackground;
    std::function<void()> enterForeground;
    std::function<void()> terminate;
    // Made when the engine runs: the history database and the thumbnail
    // maker's worker.
    std::function<void()> prepare;
    // Stored paths rewritten after a reinstall moved the home folder.
    std::function<void()> repairPaths;
    // Who decides on incoming offers (none: the engine's default).
    std::function<void(const std::shared_ptr<ITpServerMonitor>&)> setMonitor;
    // Makes what the engine serves with (the HTTP server, discovery's
    // receiver) before discovery announces anything, and says why the
    // descriptors then left free cannot carry a run; empty when they can.
    std::function<std::string()> makeServers;
    // Binds again the ports that the engine could not have, and tells which
    // it still cannot; asked at each start of the service.
    std::function<std::vector<TakenPort>()> bindPorts;

    static AppEngine peerEngine();
};

// Owns what lives as long as the process: the window with its status
// strip, the navigation stack with the root controller, the network
// watching with its alerts, and the lifecycle forwarding.
class AppDelegate : public QObject, public KSAlertViewDelegate {
public:
    explicit AppDelegate(AppEngine engine);
    ~AppDelegate() override;

    static AppDelegate* instance();

    // False when the engine cannot serve (whyNotStarted says why): nothing
    // was announced or shown.
    bool didFinishLaunching();
    const std::string& whyNotStarted() const { return mWhyNotStarted; }
    // Restores the member and the cloud-drive record, both or neither.
    static bool loadUserLoginInfo();

    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive() {}
    void applicationWillTerminate();

    void checkNetwork();
    void updateWithBrolvexNetwork(const std::shared_ptr<BrolvexNetwork>& monitor);
    // The evaluation of one monitor's status (0 to 3).
    void updateWithStatus(int status);
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void setIsNotifyOnNetworkChange(bool on);

    // Says once, on standard error and in the window, each port of these
    // that the engine cannot have and the setting that moves it, and on
    // standard error when one said before is had again.
    void sayTakenPorts(std::vector<TakenPort> taken);
    // Says, on standard error and in the window, that the data folder has
    // no room, and why (an errno).
    void sayNoRoom(const std::string& folder, int error);

    int getCurNetStatus() const { return curNetStatus; }
    // The one upload queue of the process, made on first use.
    static std::shared_ptr<UploadManager> getGlobalUploadManager();
    int getPrevNetStatus() const { return prevNetStatus; }
    static const char* getCurNetDescription(int status);

    kit::Window* window() const { return mWindow.get(); }
    UploadStatusBar* uploadStatusBar() const { return mUploadStatusBar.get(); }
    kit::NavigationController* navigationController() const { return mNavigation.get(); }
    KSViewController* viewController() const { return mRoot.get(); }

    bool isAlertViewShowing = false;
    bool isAlertViewShowed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNetworkAlert(const QString& message, int tag);
    // Binds the ports not had again, and says how that went.
    void bindTakenPorts();
    // Says once, on standard error and in the window, when the data folder
    // has no room for what a start and a first transfer write there.
    void checkRoom();
    void restartDiscover();
    void changeAlertViewShowingState() { isAlertViewShowed = false; }

    AppEngine mEngine;
    std::string mWhyNotStarted;
    std::shared_ptr<BrolvexNetwork> hostReach;
    std::shared_ptr<BrolvexNetwork> gprs3GReach;
    int curNetStatus = 0;
    int prevNetStatus = 0;
    std::unique_ptr<kit::Window> mWindow;
    // Goes before the window it may stand in.
    std::unique_ptr<UploadStatusBar> mUploadStatusBar;
    std::shared_ptr<KSViewController> mRoot;
    std::shared_ptr<kit::NavigationController> mNavigation;
    std::vector<platform::NotificationCenter::Id> mObservers;
    bool mActive = true;
    std::vector<TakenPort> mTakenPortsSaid;
};

// Screens reach the navigation stack and the root controller here.
class BFUIManager {
public:
    static kit::NavigationController* mainNavigationController();
    static KSViewController* rootController();
};
