/*
 * Opens a file in another desktop application, fetching a cloud file into the cache first when no
 * copy is there. launchFile builds the screen and, after a delay, launchUnKnownFile tries to open
 * the file; with nothing to open, control passes to startDownload. Progress and completion come
 * back through the protected overrides, and a finished download leads to a second open attempt. A
 * failure asks a question whose answer returns to startDownload or leaves. Delayed calls are
 * registered under this object, so cancelDelayed(this) drops them on leaving and on destruction.
 */
#include "ui/viewer/UnKnownFileConsumer.h"

#include "ui/viewer/ViewerLayout.h"

#include <chrono>

#include "platform/Log.h"
#include "platform/Services.h"
#include "services/BPSystem.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSViewController.h"

using namespace kit;

namespace {

constexpr auto kLaunchDelay = std::chrono::milliseconds(500);
constexpr auto kOpenDelay = std::chrono::milliseconds(200);

}  // namespace

// With only the local path set, startDownload has nothing to fetch and ends in its missing-file
// alert.
UnKnownFileConsumer::UnKnownFileConsumer(const std::string& localPath) {
    m_fileLocalPath = localPath;
}

UnKnownFileConsumer::UnKnownFileConsumer(const std::string& downloadUrl,
                                         const std::string& cloudPath) {
    m_fileUrl = downloadUrl;
    m_fileCloudPath = cloudPath;
}

UnKnownFileConsumer::~UnKnownFileConsumer() {
    // The delayed lambdas hold a bare this, so pending ones must be dropped before the object
    // goes.
    cancelDelayed(this);
}

void UnKnownFileConsumer::launchFile() {
    fillNavigationArea(*this);
    View* root = view();
    auto* background = new ImageView(QRectF(0, 0, 320, root->bounds().height()), "download_bg.png");
    background->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Inserted below the title bar, because a plain add would put the picture over it.
    root->insertSubviewBelow(background, m_titleView);
    _progressView = new ProgressView(QRectF(16, 200, 288, 10));
    root->addSubview(_progressView);
    // Centred on a 320-point width: 74.25 + 171.5 / 2 = 160. The bar above likewise leaves 16 on
    // both sides of its 288.
    mCancel = new Button(QRectF(74.25, 253, 171.5, 41));
    mCancel->setBackgroundImage("cancel_btn.png", ControlState::Normal);
    mCancel->setBackgroundImage("cancel_btn_hover.png", ControlState::Highlighted);
    mCancel->setTitle(QString::fromUtf8("取 消"));
    mCancel->setTitleFont(Fonts::system(17));
    mCancel->addTarget([this](Button&) { cancelAndExit(); });
    root->addSubview(mCancel);
    // The back button leaves as the cancel button does: its twin in the
    // same place takes its touches.
    auto* back = new Button(m_backbtn->frame());
    back->setAutoresizingMask(m_backbtn->autoresizingMask());
    back->setImage("setting_back_normal.png", ControlState::Normal);
    back->setImage("setting_back_hover.png", ControlState::Highlighted);
    back->addTarget([this](Button&) { cancelAndExit(); });
    m_backbtn->setHidden(true);
    m_titleView->addSubview(back);
    // The last argument is the key for cancelDelayed, so leaving within the half second also drops
    // this first attempt.
    performAfter(
        kLaunchDelay, [this] { launchUnKnownFile(); }, this);
}

void UnKnownFileConsumer::launchUnKnownFile() {
    // False means there is no file yet. A file that no application takes still counts as handled,
    // so it starts no download.
    if (!openWithOtherApp()) {
        startDownload();
    }
}

bool UnKnownFileConsumer::openWithOtherApp() {
    std::string path = m_fileLocalPath;
    // A local path wins. A cloud file needs both its path and its address, although only the path
    // is used to find the cached copy.
    if (path.empty()) {
        if (m_fileCloudPath.empty() || m_fileUrl.empty()) {
            return false;
        }
        path = cachedCopy(m_fileCloudPath);
    }
    if (path.empty()) {
        return false;
    }
    platform::logf("path=%s", path.c_str());
    // A refusal only shows the notice and still returns true: the file is present, and downloading
    // it again would not change the answer.
    if (!platform::OtherApplications::shared()->open(path)) {
        KSViewController::showNoApplicationNotice();
    }
    return true;
}

void UnKnownFileConsumer::startDownload() {
    if (!m_fileCloudPath.empty() && !m_fileUrl.empty()) {
        // A download lands in the signed-in member's cache, where the file
        // is looked for afterwards: with nobody signed in there is none.
        if (!BPSystem::isLoged()) {
            showNotLoggedInAlert();
            return;
        }
        // A copy already in the cache skips the transfer, but polling starts either way.
        if (cachedCopy(m_fileCloudPath).empty()) {
            // The qualifier is required: this class's own startDownload() hides the base overload
            // that takes two arguments.
            FileConsumer::startDownload(m_fileUrl, m_fileCloudPath);
        }
        pollDownloadProgress();
        return;
    }
    // The alert has no delegate, so its button does not come back to
    // KSAlertViewClickedButtonAtIndex.
    auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("该文件不存在"), nullptr,
                                               QString::fromUtf8("知道了"), "");
    alert->setTag(0);
    alert->show();
}

void UnKnownFileConsumer::showDownloadProgress(const QString& text) {
    // The poll's text is "%d%%", or the zero text when the record is gone.
    QString digits = text;
    // "45%" becomes "45", then 45, and sets the bar to 0.45. Text that is not a whole number after
    // this leaves number false and empties the bar.
    digits.remove('%');
    bool number = false;
    const int percent = digits.toInt(&number);
    if (number) {
        _progressView->setProgress(percent / 100.0);
        platform::logf("%s download progress %i", __func__, percent);
    } else {
        _progressView->setProgress(0);
        platform::logf("download err");
    }
}

void UnKnownFileConsumer::downloadFinished(int errCode) {
    // Cleared before the result is examined, so after success or failure alike cancelAndExit sees
    // an id of -1 and stops nothing.
    m_downloading = false;
    m_downloadTaskId = -1;
    if (errCode != 0) {
        downloadFailed(errCode);
        return;
    }
    // Filled here whatever percentage was shown last; the short delay keeps the full bar on screen
    // before the other application opens.
    _progressView->setProgress(1);
    performAfter(
        kOpenDelay, [this] { openWithOtherApp(); }, this);
}

void UnKnownFileConsumer::downloadFailed(int errCode) {
    platform::logf("UnKnownFileConsumer download failed: %d", errCode);
    // The system's reason, when the file could not be written here, comes
    // before the question.
    QString reason = downloadFailureReason();
    // A reason is put before the question with one space between; without one, the question stands
    // alone. The tag routes the answer to the retry branch of the click handler.
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("下载失败"),
        (reason.isEmpty() ? QString() : reason + ' ') + QString::fromUtf8("是否再尝试?"), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    alert->setTag(kRetryAlertTag);
    alert->show();
}

void UnKnownFileConsumer::hintToDownloadFile() {
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("调用其他APP打开该文件之前，需要先下载"), QString::fromUtf8("是否继续?"),
        this, QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    // Shares the retry tag, so agreeing starts the download and declining leaves the screen, as
    // after a failure.
    alert->setTag(kRetryAlertTag);
    alert->show();
}

void UnKnownFileConsumer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() == kRetryAlertTag) {
        // Under the retry tag, index 10 starts the download and every other index leaves. Alerts
        // with other tags go to the base class.
        if (index == 10) {
            startDownload();
        } else {
            cancelAndExit();
        }
        return;
    }
    FileConsumer::KSAlertViewClickedButtonAtIndex(alert, index);
}

void UnKnownFileConsumer::cancelAndExit() {
    if (m_downloadTaskId > 0) {
        stopDownload();
    }
    // Without this, a pending open could still launch another application after the user has left.
    cancelDelayed(this);
    if (auto* nav = navigationController()) {
        // The navigation stack may hold the last other reference; self keeps this object alive
        // until the pop has returned.
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}
