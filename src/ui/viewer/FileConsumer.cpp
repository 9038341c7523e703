/*
 * Builds the viewer's screen and takes a cloud file from its address to the point where it can be
 * shown. fetchCloudFile either shows the cached copy or starts a download, after which
 * pollDownloadProgress reschedules itself while the listener waits for the end. Both depend on
 * m_downloadTaskId and m_downloading: resetting them ends the polling and makes the listener
 * ignore a late completion. Subclasses supply what is seen through the virtual hooks, and
 * launchFile is the last step of viewDidLoad.
 */
#include "ui/viewer/FileConsumer.h"

#include <cstring>
#include <filesystem>

#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "common/BpFileManager.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/TwoLayerViewController.h"

using namespace kit;

// Hears the end of the viewer's download while the viewer lives; the cloud
// client keeps it, so the viewer detaches it when it goes.
class FileConsumer::DownloadListener : public IBpDownloadListenner {
public:
    explicit DownloadListener(FileConsumer* viewer) : mViewer(viewer) {}
    void onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) override {
        // Compared as 64-bit values, so the -1 that stands for no download matches no task: even
        // the largest 32-bit id, 4294967295, stays positive. The end of a stopped or replaced task
        // is dropped here.
        if (mViewer != nullptr && mViewer->m_downloadTaskId == std::int64_t(taskId)) {
            // The record can still be read while its end is told.
            auto info = BpTaskManager::getDownloadTaskInfo(taskId);
            // Stored before downloadFinished, so that a downloadFailed override can already ask
            // downloadFailureReason. Without a record it becomes 0, which clears the reason left
            // by an earlier download.
            mViewer->mDownloadSystemError = info ? info->mSystemError.load() : 0;
            mViewer->downloadFinished(errCode);
        }
    }
    FileConsumer* mViewer;
};

FileConsumer::FileConsumer() = default;

// The delayed poll and the listener both hold a bare pointer to the viewer, so both are cut off
// first. The task is stopped after that, so an end reported by the stop finds no viewer to call.
FileConsumer::~FileConsumer() {
    cancelDelayed(this);
    if (mListener) {
        mListener->mViewer = nullptr;
    }
    if (m_downloadTaskId > 0) {
        BpTaskManager::stopDownloadTask(std::uint32_t(m_downloadTaskId));
    }
}

void FileConsumer::loadView() {
    // The screen below the status bar, on either screen height.
    auto* root = new View(QRectF(0, 0, 320, TwoLayerViewController::isTallScreen() ? 548 : 460));
    root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->setAutoresizesSubviews(true);
    root->setBackgroundColor(QColor(36, 36, 36));
    setView(root);
}

void FileConsumer::viewDidLoad() {
    m_titleView = new View(QRectF(0, -1, 320, 44));
    m_titleView->setClipsToBounds(true);
    m_titleView->setAutoresizingMask(FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin);
    auto* background = new ImageView(m_titleView->bounds(), "layer_title.png");
    background->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_titleView->addSubview(background);
    view()->addSubview(m_titleView);

    // Centred in the 320-wide bar the label spans 72.5 to 247.5, clear of the back button, which
    // ends at 56.
    m_titleLabel = new Label(QRectF(0, 0, 175, 24));
    m_titleLabel->setCenter(m_titleView->bounds().center());
    m_titleLabel->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                      FlexibleBottomMargin | FlexibleWidth);
    m_titleLabel->setLineBreakMode(LineBreak::TruncateMiddle);
    m_titleLabel->setFont(Fonts::system(20));
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    m_titleLabel->setTextColor(Qt::black);
    m_titleView->addSubview(m_titleLabel);

    // (44 - 37) / 2.0 is 3.5, which centres the 37-high button in the 44-high bar; integer
    // division would give 3.
    m_backbtn = new Button(QRectF(6, (44 - 37) / 2.0, 50, 37));
    m_backbtn->setAutoresizingMask(FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin);
    m_backbtn->setImage("setting_back_normal.png", ControlState::Normal);
    m_backbtn->setImage("setting_back_hover.png", ControlState::Highlighted);
    m_backbtn->addTarget([this](Button&) { onExitBtnClicked(); });
    m_titleView->addSubview(m_backbtn);

    namespace fs = std::filesystem;
    // The first non-empty source wins: the given name, then the last part of the local path, then
    // that of the cloud path. "/docs/a.txt" gives "a.txt", while a path ending in a slash gives an
    // empty name and falls through.
    std::string title = m_fileName;
    if (title.empty() && !m_fileLocalPath.empty()) {
        title = fs::path(m_fileLocalPath).filename().string();
    }
    if (title.empty() && !m_fileCloudPath.empty()) {
        title = fs::path(m_fileCloudPath).filename().string();
    }
    setTitle(title.empty() ? QStringLiteral("File") : QString::fromStdString(title));
    // Comes last because an override may show a cached file or call setTitle at once, and both
    // need the bar built above.
    launchFile();
}

void FileConsumer::setTitle(const QString& title) {
    // Before viewDidLoad there is no label and the text is dropped, not kept; viewDidLoad then
    // takes the title from the file fields.
    if (m_titleLabel != nullptr) {
        m_titleLabel->setText(title);
    }
}

void FileConsumer::onExitBtnClicked() {
    platform::logf("onExitBtnClicked");
    // The hook runs while the viewer is still on its stack, and also when there is no navigation
    // controller to pop it from.
    fileConsumerWillExit();
    if (auto* nav = navigationController()) {
        // The stack holds the screen: keep it alive until the pop is done.
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}

void FileConsumer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int) {
    // Other alerts leave the viewer open. The missing-file alert in fetchCloudFile has tag 0 and
    // no delegate, so its answer does not come here.
    if (alert.tag() == kNotLoggedInAlertTag) {
        onExitBtnClicked();
    }
}

void FileConsumer::showNotLoggedInAlert() {
    auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("您还没登录"), this,
                                               QString::fromUtf8("确定"), "");
    alert->setTag(kNotLoggedInAlertTag);
    alert->show();
}

std::string FileConsumer::cachedCopyPath(const std::string& cloudPath) {
    auto user = BPSystem::getUserId();
    if (!user || cloudPath.empty()) {
        return {};
    }
    return BpFileManager().getUserFilePath(*user, cloudPath).value_or("");
}

std::string FileConsumer::cachedCopy(const std::string& cloudPath) {
    auto user = BPSystem::getUserId();
    if (!user || cloudPath.empty() || !BpFileManager().isUserFilePathExist(*user, cloudPath)) {
        return {};
    }
    return cachedCopyPath(cloudPath);
}

bool FileConsumer::fetchCloudFile(const std::string& url, const std::string& cloudPath) {
    // Tested before the sign-in, so a missing address is reported as such even when nobody is
    // signed in.
    if (url.empty() || cloudPath.empty()) {
        auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("该文件不存在"), nullptr,
                                                   QString::fromUtf8("知道了"), "");
        alert->setTag(0);
        alert->show();
        return false;
    }
    if (!BPSystem::isLoged()) {
        showNotLoggedInAlert();
        return false;
    }
    mFetchCloudPath = cloudPath;
    // A cached copy is shown before this returns, without a task or a poll.
    if (auto cached = cachedCopy(cloudPath); !cached.empty()) {
        showLocalFile(cached);
        return true;
    }
    startDownload(url, cloudPath);
    showDownloadWait();
    pollDownloadProgress();
    return true;
}

std::int64_t FileConsumer::startDownload(const std::string& url, const std::string& cloudPath) {
    // One listener serves the viewer's successive downloads; the task id, not the listener, tells
    // them apart.
    if (!mListener) {
        mListener = std::make_shared<DownloadListener>(this);
    }
    mFetchCloudPath = cloudPath;
    m_downloadTaskId = BpTaskManager::startDownloadTaskByUrl(
        url, cloudPath, BPSystem::getUserId().value_or(""), mListener);
    m_downloading = true;
    return m_downloadTaskId;
}

void FileConsumer::pollDownloadProgress() {
    // The polling chain ends here once downloadFinished or stopDownload has reset the fields.
    if (m_downloadTaskId <= 0 || !m_downloading) {
        return;
    }
    auto info = BpTaskManager::getDownloadTaskInfo(std::uint32_t(m_downloadTaskId));
    // Without a record the zero text is shown and no further poll is scheduled.
    if (!info) {
        showDownloadProgress(downloadZeroText());
        return;
    }
    // The value is printed as a percentage without scaling, and int() cuts off a fraction: 42.9
    // would show as "42%".
    showDownloadProgress(QString::asprintf("%d%%", int(info->mProgress.load())));
    auto period = std::chrono::milliseconds(platform::settings()->viewers.downloadPollMs);
    // The last argument is the key that cancelDelayed(this) uses in the destructor and in
    // stopDownload; without it the lambda could run on a destroyed viewer.
    performAfter(
        period, [this] { pollDownloadProgress(); }, this);
}

void FileConsumer::stopDownload() {
    cancelDelayed(this);
    if (m_downloadTaskId > 0) {
        BpTaskManager::stopDownloadTask(std::uint32_t(m_downloadTaskId));
    }
    // With the id forgotten, a completion still on its way for this task no longer matches in the
    // listener.
    m_downloadTaskId = -1;
    m_downloading = false;
}

QString FileConsumer::downloadFailureReason() const {
    // The stored value is a system errno, and strerror answers in the locale's encoding, hence
    // fromLocal8Bit.
    return mDownloadSystemError != 0 ? QString::fromLocal8Bit(std::strerror(mDownloadSystemError))
                                     : QString();
}

void FileConsumer::downloadFinished(int errCode) {
    // Both fields are reset before the hooks run, so a hook that starts a new download keeps its
    // new id instead of having it overwritten here.
    m_downloading = false;
    m_downloadTaskId = -1;
    if (errCode != 0) {
        downloadFailed(errCode);
        return;
    }
    // Looked up by the path that startDownload remembered, for the user signed in at this moment.
    if (auto cached = cachedCopy(mFetchCloudPath); !cached.empty()) {
        showLocalFile(cached);
    }
}
