#include "app/AppDelegate.h"
#include "app/AppScreenOpener.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QGraphicsView>
#include <QStringList>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "app/PathRepair.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/scheduler/BpThread.h"
#include "cloud/transfer/BpRunFolder.h"
#include "common/CommonNotifications.h"
#include "common/ks_common.h"
#include "peer/RunDescriptors.h"
#include "peer/TpRerave.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpTaskManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoLibrary.h"
#include "platform/Settings.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadManager.h"
#include "ui/album/CloudAlbumAutoSyncController.h"
#include "ui/album/CloudAlbumController.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/device/KsTransferEditPhotoVIewController.h"
#include "ui/drive/NetBoxShowListViewController.h"
#include "ui/drive/UploadStatusBar.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/Runtime.h"
#include "ui/settings/SettingViewController.h"
#include "ui/timeline/AudioRecorderViewController.h"
#include "ui/timeline/NotesViewController.h"
#include "ui/timeline/TimeLineViewController.h"

using namespace kit;

namespace {

AppDelegate* gDelegate = nullptr;

std::chrono::milliseconds setting(int AppSettingsMs) {
    return std::chrono::milliseconds(AppSettingsMs);
}

}  // namespace

AppEngine AppEngine::peerEngine() {
    AppEngine e;
    e.prepare = [] {
        // What downloads of a run that ended (killed, or cut by a power
        // loss) left in the cache's root, before this run downloads.
        BpRunFolder::removeLeftovers();
        // Local thumbnails are made on the cloud client's worker thread.
        auto& worker = BpThread::instance();
        worker.start();
        ThumbnailGetter::defaultGetterWithThread(worker.loop());
        std::string why;
        if (int made = SMPDbUtil::defaultSMPDb()->createDatabase(&why); made != 0) {
            platform::logf("the transfer history database cannot be %s (%s): transfers are not "
                           "recorded",
                           made == 1 ? "opened" : "made", why.c_str());
        }
    };
    e.repairPaths = [] {
        int n = PathRepair::appReInstallupdateAllDbFilePath(platform::Paths::home().string());
        if (n > 0) {
            platform::logf("rewrote %d stored paths under the new home folder", n);
        }
    };
    e.startDiscover = [] { TpRerave::defaultRerave()->startDiscover(); };
    e.restartDiscover = [] { TpRerave::defaultRerave()->restartDiscover(); };
    e.enterBackground = [] { TpRerave::defaultRerave()->onAppDidEnterBackground(); };
    e.enterForeground = [] { TpRerave::defaultRerave()->onAppWillEnterForeground(); };
    e.terminate = [] {
        // The answers of sends that have left whole are waited for, as the
        // device program waits at its stop; the rest are cut.
        if (auto manager = TpRerave::defaultRerave()->mTaskManager()) {
            manager->awaitSentUploads(
                std::chrono::milliseconds(platform::settings()->ui.quitGraceMs));
        }
        TpRerave::defaultRerave()->onAppWillTerminate();
        // Stopped before the process ends, as the device program does: a
        // receive still under way would otherwise go on in the server's
        // workers while the process's engine objects are destroyed.
        TpHttpInterface::instance()->stopServer();
        QzSsdpInterface::instance()->stopReceiverThread();
    };
    e.setMonitor = [](const std::shared_ptr<ITpServerMonitor>& monitor) {
        TpRerave::defaultRerave()->setReraveMonitor(monitor);
    };
    e.makeServers = [] {
        TpHttpInterface::instance();
        QzSsdpInterface::instance();
        return runDescriptorShortage("after its start");
    };
    e.bindPorts = [] {
        std::vector<TakenPort> taken;
        // The engine binds the peer port again only when it starts a stopped
        // server: a running one that could not have its port is asked here.
        auto front = TpHttpInterface::instance();
        if (!front->portsFailure().empty()) {
            front->setPorts();
        }
        if (std::string failure = front->portsFailure(); !failure.empty()) {
            taken.push_back({TakenPort::Role::PeerServer, failure});
        }
        // Discovery's receiver opens its socket again at each start.
        if (std::string failure = QzSsdpInterface::instance()->portFailure(); !failure.empty()) {
            taken.push_back({TakenPort::Role::Discovery, failure});
        }
        return taken;
    };
    return e;
}

namespace {

// "2146" of "port 2146: Address already in use", and of an entry with an
// address or a TLS mark ("port 127.0.0.1:8443s: ...").
QString portOf(const std::string& failure) {
    constexpr std::string_view kPort = "port ";
    std::string entry = failure;
    if (entry.starts_with(kPort)) {
        entry = entry.substr(kPort.size());
    }
    entry = entry.substr(0, entry.find(": "));
    entry = entry.substr(entry.rfind(':') == std::string::npos ? 0 : entry.rfind(':') + 1);
    while (!entry.empty() && !std::isdigit(static_cast<unsigned char>(entry.back()))) {
        entry.pop_back();
    }
    return QString::fromStdString(entry);
}

}  // namespace

AppDelegate::AppDelegate(AppEngine engine) : mEngine(std::move(engine)) {
    gDelegate = this;
}

AppDelegate::~AppDelegate() {
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    cancelDelayed(this);
    if (hostReach) {
        hostReach->stopNotifier();
    }
    if (gprs3GReach) {
        gprs3GReach->stopNotifier();
    }
    if (mEngine.setMonitor) {
        mEngine.setMonitor(nullptr);
    }
    if (mUploadStatusBar) {
        auto queue = getGlobalUploadManager();
        if (queue->totalProgressDelegate() == mUploadStatusBar.get()) {
            queue->setTotalProgressDelegate(nullptr);
        }
        mUploadStatusBar.reset();
    }
    mNavigation.reset();
    mRoot.reset();
    mWindow.reset();
    if (gDelegate == this) {
        gDelegate = nullptr;
        AppNetwork::reader() = nullptr;
    }
}

AppDelegate* AppDelegate::instance() {
    return gDelegate;
}

bool AppDelegate::loadUserLoginInfo() {
    auto user = BPSystem::loadUserInfoFromPlist();
    auto pondrel = BPSystem::loadPondrelInfoFromPlist();
    if (!user || !pondrel) {
        return false;
    }
    BPSystem::setUser(user);
    BpFeedBox::instance().setUser(user);
    BpFeedBox::instance().setPondrel(pondrel);
    return true;
}

bool AppDelegate::didFinishLaunching() {
    BPSystem::moveRememberedPasswordToKeychain();
    loadUserLoginInfo();
    if (mEngine.prepare) {
        mEngine.prepare();
    }
    if (mEngine.repairPaths) {
        mEngine.repairPaths();
    }
    if (mEngine.makeServers) {
        mWhyNotStarted = mEngine.makeServers();
        if (!mWhyNotStarted.empty()) {
            return false;
        }
    }
    if (mEngine.startDiscover) {
        mEngine.startDiscover();
    }
    Fonts::load();
    double height = platform::settings()->ui.screenHeight == 480 ? 480 : 568;
    mWindow = std::make_unique<Window>(320, height);
    Window::setMain(mWindow.get());
    // The status strip the screens stand below.
    auto* strip = new View(QRectF(0, 0, 320, 20));
    strip->setBackgroundColor(Qt::black);
    strip->setAutoresizingMask(FlexibleWidth);
    auto* clock = new Label(QRectF(0, 0, 320, 20), "Kestrova");
    clock->setAutoresizingMask(FlexibleWidth);
    clock->setFont(Fonts::bold(12));
    clock->setTextColor(Qt::white);
    clock->setTextAlignment(TextAlignment::Center);
    strip->addSubview(clock);
    mWindow->addSubview(strip);

    // The home page is the timeline, with the device panel beside it; the
    // album reader starts now.
    KSViewController::homePageFactory = [](KSViewController* root, const QString& title) {
        return std::make_shared<TimeLineViewController>(root, title);
    };
    // The home page's memo and recording buttons open the editor and the
    // recorder of the same area.
    TimeLineViewController::memoEditorFactory() = [] {
        return std::make_shared<NotesViewController>();
    };
    TimeLineViewController::recorderFactory() = [] {
        return std::make_shared<AudioRecorderViewController>();
    };
    KSViewController::cloudAlbumPageFactory = [](KSViewController* root) {
        return std::make_shared<CloudAlbumController>(root);
    };
    KSViewController::drivePageFactory = [](KSViewController* root, const QString&) {
        return std::make_shared<NetBoxShowListViewController>(root);
    };
    // The settings page is the menu's last.
    KSViewController::settingsPageFactory = [](KSViewController* root) {
        return std::make_shared<SettingViewController>(root);
    };
    // The first page is the business card, named by the stored nickname.
    KSViewController::businessCardFactory = [](KSViewController* root, const QString& title) {
        (void)title;
        auto card = std::make_shared<KsTransferEditPhotoVIewController>(root);
        auto nick = ks_common::nickNameInUse();
        if (nick) {
            card->setStrName(QString::fromStdString(*nick));
        }
        return card;
    };
    // The root controller's automatic album backup is the album area's.
    KSViewController::albumBackupFactory = []() -> std::shared_ptr<CloudAlbumAutoSyncRunner> {
        return std::make_shared<CloudAlbumAutoSyncController>();
    };
    AppScreenOpener::installShared();
    SystemAlbumManager::instance()->launch();
    mRoot = std::make_shared<KSViewController>();
    mRoot->onRestartDiscover = [this] { restartDiscover(); };
    // The root controller decides on the engine's incoming offers.
    mRoot->onSetMonitor = mEngine.setMonitor;
    // The root sets the home page back to its normal position when it
    // selects it or closes the menu by a swipe.
    mRoot->onHomePageStatus = [](int status) {
        if (auto page = TimeLineViewController::getTimeline()) {
            page->setMTimelineStatus(status);
        }
    };
    mRoot->currentNetStatus = [this] { return curNetStatus; };
    AppNetwork::reader() = [this] { return curNetStatus; };
    mNavigation = std::make_shared<NavigationController>(mRoot);
    mNavigation->setNavigationBarHidden(true);
    View* nav = mNavigation->view();
    nav->setFrame(QRectF(0, 20, 320, height == 568 ? 548 : 460));
    mWindow->addSubview(nav);
    // The stack fills the window below the strip, turned or not.
    mWindow->setRootViewController(mNavigation);
    int held = platform::settings()->ui.orientation;
    if (held >= 2 && held <= 4) {
        mWindow->setDeviceOrientation(static_cast<InterfaceOrientation>(held), false);
    }
    mWindow->graphicsView()->installEventFilter(this);
    mWindow->graphicsView()->setWindowTitle("Kestrova");
    mWindow->show();
    // Said over the home page: the discovery started above made its ports.
    bindTakenPorts();
    checkRoom();

    platform::traceLine("photo library reader launched on " +
                        platform::PhotoLibrary::defaultFolder().string());
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kNetworkReachabilityChangedNotification, nullptr,
        [this](const platform::Notification& note) {
            auto monitor = note.objectAs<BrolvexNetwork>();
            updateWithBrolvexNetwork(monitor);
        },
        this));
    // Every network allowed from now on: uploads that waited for Wi-Fi go.
    mObservers.push_back(center.addObserver(
        kNetworkChangeNotify, nullptr,
        [](const platform::Notification&) { getGlobalUploadManager()->resumeWaiting(); }, this));
    // Uploads that waited for a sign-in (the session ended under them) go
    // once their member signs in again.
    for (const char* signedIn : {kLoginSucceedMessage, kSessionExpireReloginSucceedMessage}) {
        mObservers.push_back(center.addObserver(
            signedIn, nullptr,
            [](const platform::Notification&) { getGlobalUploadManager()->resumeAfterSignIn(); },
            this));
    }
    performAfter(
        setting(platform::settings()->ui.checkNetworkDelayMs), [this] { checkNetwork(); }, this);
    // The upload status bar follows the queue: upload mode with the overall
    // percentage, or the Wi-Fi hint when the network was not allowed.
    mUploadStatusBar = std::make_unique<UploadStatusBar>();
    mUploadStatusBar->setSystemStatusBar(strip);
    mObservers.push_back(center.addObserver(
        kUploadBeginNotification, nullptr,
        [this](const platform::Notification& note) {
            const bool* uploading = std::any_cast<bool>(&note.object);
            bool upload = uploading != nullptr && *uploading;
            mUploadStatusBar->setIsUploadType(upload);
            getGlobalUploadManager()->setTotalProgressDelegate(upload ? mUploadStatusBar.get()
                                                                      : nullptr);
            mUploadStatusBar->appear();
        },
        this));
    mObservers.push_back(center.addObserver(
        kUploadFinishNotification, nullptr, [this](const auto&) { mUploadStatusBar->disappear(); },
        this));
    return true;
}

void AppDelegate::applicationWillResignActive() {
    getGlobalUploadManager()->stopAllUpload();
    platform::NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
}

std::shared_ptr<UploadManager> AppDelegate::getGlobalUploadManager() {
    return UploadManager::globalManager();
}

void AppDelegate::applicationDidEnterBackground() {
    if (mEngine.enterBackground) {
        mEngine.enterBackground();
    }
    platform::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
}

void AppDelegate::applicationWillEnterForeground() {
    if (mEngine.enterForeground) {
        mEngine.enterForeground();
    }
    bindTakenPorts();
}

void AppDelegate::checkRoom() {
    // About what a start writes (the history database with its journal, the
    // preferences) and a first transfer's rows and thumbnails.
    constexpr off_t kRoomNeeded = 256 * 1024;
    const std::filesystem::path folder = platform::Paths::home();
    const std::filesystem::path probe = folder / "kestrova.room~";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : ::posix_fallocate(fd, 0, kRoomNeeded);
    if (fd >= 0) {
        ::close(fd);
    }
    ::unlink(probe.c_str());
    // A file system that cannot reserve room says nothing about it.
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL) {
        return;
    }
    sayNoRoom(folder.string(), error);
}

void AppDelegate::sayNoRoom(const std::string& folder, int error) {
    std::fprintf(stderr,
                 "kestrova: the data folder %s has no room for what the application keeps "
                 "(received files, the transfer history, settings): %s\n",
                 folder.c_str(), std::strerror(error));
    if (Window::main() == nullptr) {
        return;
    }
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("存储空间不足"),
        QString::fromUtf8("接收的文件、传输记录和设置无法保存，请为数据文件夹所在的磁盘腾出空间"),
        nullptr, QString::fromUtf8("确定"), "");
    performAfter(std::chrono::milliseconds(0), [alert] { alert->show(); }, this);
}

void AppDelegate::restartDiscover() {
    if (mEngine.restartDiscover) {
        mEngine.restartDiscover();
    }
    bindTakenPorts();
}

void AppDelegate::bindTakenPorts() {
    if (mEngine.bindPorts) {
        sayTakenPorts(mEngine.bindPorts());
    }
}

void AppDelegate::sayTakenPorts(std::vector<TakenPort> taken) {
    auto among = [](const std::vector<TakenPort>& ports, const TakenPort& port, bool sameFailure) {
        return std::any_of(ports.begin(), ports.end(), [&](const TakenPort& p) {
            return p.role == port.role && (!sameFailure || p.failure == port.failure);
        });
    };
    for (const TakenPort& had : mTakenPortsSaid) {
        if (!among(taken, had, false)) {
            std::fprintf(stderr, "kestrova: %s listens on port %s now\n",
                         had.role == TakenPort::Role::PeerServer ? "the peer server" : "discovery",
                         portOf(had.failure).toUtf8().constData());
        }
    }
    QStringList ports;
    bool unreachable = false;
    bool unseen = false;
    for (const TakenPort& port : taken) {
        if (among(mTakenPortsSaid, port, true)) {
            continue;
        }
        if (port.role == TakenPort::Role::PeerServer) {
            std::fprintf(stderr,
                         "kestrova: other devices cannot send to this one: the peer server "
                         "cannot listen on %s (the setting http.ports moves it)\n",
                         port.failure.c_str());
            unreachable = true;
        } else {
            std::fprintf(stderr,
                         "kestrova: other devices cannot find this one: discovery cannot listen "
                         "on %s (the setting discovery.port moves it)\n",
                         port.failure.c_str());
            unseen = true;
        }
        ports << portOf(port.failure);
    }
    mTakenPortsSaid = std::move(taken);
    if (ports.isEmpty() || Window::main() == nullptr) {
        return;
    }
    QString message;
    if (unreachable && unseen) {
        message = QString::fromUtf8(
            "附近设备无法发现本机，也无法发来文件。可修改设置 http.ports、discovery.port");
    } else if (unreachable) {
        message = QString::fromUtf8("附近设备无法向本机发送文件。可修改设置 http.ports 换用其他端口");
    } else {
        message = QString::fromUtf8("附近设备无法发现本机。可修改设置 discovery.port 换用其他端口");
    }
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("无法使用端口 ") + ports.join(QString::fromUtf8("、")), message, nullptr,
        QString::fromUtf8("确定"), "");
    // Once the launch has laid its pages out: over them, not under.
    performAfter(std::chrono::milliseconds(0), [alert] { alert->show(); }, this);
}

void AppDelegate::applicationWillTerminate() {
    curNetStatus = 0;
    prevNetStatus = 0;
    if (mEngine.terminate) {
        mEngine.terminate();
    }
    platform::NotificationCenter::defaultCenter().post(kAppTerminateNotification);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (mWindow && watched == mWindow->graphicsView()) {
        bool hiddenNow = false;
        bool shownNow = false;
        if (event->type() == QEvent::Hide) {
            hiddenNow = true;
        } else if (event->type() == QEvent::Show) {
            shownNow = true;
        } else if (event->type() == QEvent::WindowStateChange) {
            bool minimised = mWindow->graphicsView()->windowState() & Qt::WindowMinimized;
            hiddenNow = minimised;
            shownNow = !minimised;
        }
        // Focus comes and goes between windows all the time: only hiding
        // and minimising count as leaving.
        if (hiddenNow && mActive) {
            mActive = false;
            applicationWillResignActive();
            applicationDidEnterBackground();
        } else if (shownNow && !mActive) {
            mActive = true;
            applicationWillEnterForeground();
            applicationDidBecomeActive();
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::checkNetwork() {
    prevNetStatus = 0;
    curNetStatus = 0;
    hostReach =
        BrolvexNetwork::brolvexNetworkWithHostName(platform::settings()->ui.reachabilityProbeHost);
    if (hostReach) {
        hostReach->startNotifier();
    }
    auto delay = setting(platform::settings()->ui.evaluateDelayMs);
    performAfter(
        delay, [this] { updateWithBrolvexNetwork(hostReach); }, this);
    gprs3GReach = BrolvexNetwork::brolvexNetworkForInternetConnection();
    if (gprs3GReach) {
        gprs3GReach->startNotifier();
    }
    performAfter(
        delay,
        [this] {
            updateWithBrolvexNetwork(gprs3GReach);
            setIsNotifyOnNetworkChange(true);
        },
        this);
}

void AppDelegate::setIsNotifyOnNetworkChange(bool on) {
    for (auto& monitor : {hostReach, gprs3GReach}) {
        if (monitor) {
            monitor->setIsNotifyOnNetworkChange(on);
        }
    }
}

void AppDelegate::updateWithBrolvexNetwork(const std::shared_ptr<BrolvexNetwork>& monitor) {
    updateWithStatus(monitor ? monitor->currentBrolvexNetworkStatus() : 0);
}

void AppDelegate::updateWithStatus(int s) {
    restartDiscover();
    if (s == curNetStatus && s != 0) {
        return;
    }
    prevNetStatus = curNetStatus;
    curNetStatus = s;
    // Uploads queued while the network did not allow them (not yet known
    // at start-up, or off Wi-Fi) go once it does.
    getGlobalUploadManager()->resumeWaiting();
    if (s == 2 || s == 3) {
        showNetworkAlert(QString::fromUtf8("正在使用非wifi网络，流量费用由运营商收取"), 0);
    } else if (s == 0) {
        showNetworkAlert(QString::fromUtf8("网络错误，请检查网络"), 1);
    }
}

void AppDelegate::showNetworkAlert(const QString& message, int tag) {
    if (isAlertViewShowing || isAlertViewShowed) {
        return;
    }
    isAlertViewShowing = true;
    isAlertViewShowed = true;
    performAfter(
        setting(platform::settings()->ui.networkAlertGateMs),
        [this] { changeAlertViewShowingState(); }, this);
    auto alert = std::make_shared<KSAlertView>("", message, this, QString::fromUtf8("确定"), "");
    alert->setTag(tag);
    alert->show();
}

void AppDelegate::KSAlertViewClickedButtonAtIndex(KSAlertView&, int) {
    isAlertViewShowing = false;
}

const char* AppDelegate::getCurNetDescription(int status) {
    switch (status) {
        case 1:
            return "WiFi";
        case 2:
            return "2G";
        case 3:
            return "3G";
        default:
            return "unknown";
    }
}

kit::NavigationController* BFUIManager::mainNavigationController() {
    return gDelegate ? gDelegate->navigationController() : nullptr;
}

KSViewController* BFUIManager::rootController() {
    return gDelegate ? gDelegate->viewController() : nullptr;
}
