/*
 * Runs one download from start to end inside a panel. The constructor lays out the controls and
 * starts the download at once; from then on getDownloadInfo() polls the progress and the listener
 * reports the end to onDownloadCompleted(). They all go by mRequestId: nonzero means a download is
 * in progress, and setting it to 0 stops the polling and makes the listener drop late reports. The
 * panel's own ways out all go through exit().
 */
#include "ui/shell/DownloadView.h"

#include <cstring>

#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "ui/kit/Fonts.h"

using namespace kit;

// Hears the download's end for the panel while the panel lives; the cloud
// client keeps it, so the panel detaches it when it goes.
class DownloadView::Listener : public IBpDownloadListenner {
public:
    explicit Listener(DownloadView* panel) : mPanel(panel) {}
    void onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) override {
        if (mPanel != nullptr && mPanel->mRequestId == taskId) {
            mPanel->onDownloadCompleted(errCode);
        }
    }
    DownloadView* mPanel;
};

DownloadView::Tasks DownloadView::cloudTasks() {
    Tasks t;
    t.start = [](const std::string& url, const std::string& cloudPath, const std::string& userId,
                 DownloadView* panel) {
        // Kept by the panel as well as handed to the client, so that the destructor can still
        // reach it to clear mPanel.
        panel->mListener = std::make_shared<Listener>(panel);
        // The panel hands its file on by its path: one the cache cannot
        // hold is handed on from the run's folder.
        return BpTaskManager::startDownloadTaskByUrl(url, cloudPath, userId, panel->mListener,
                                                     true);
    };
    t.info = [](std::uint32_t id) -> std::optional<Progress> {
        auto info = BpTaskManager::getDownloadTaskInfo(id);
        // No entry for the id ends the polling, and at the end of the download it counts as a
        // failure.
        if (!info) {
            return std::nullopt;
        }
        return Progress{info->mProgress.load(), info->mLocalPath.value_or(""),
                        info->mSystemError.load()};
    };
    t.stop = [](std::uint32_t id) { BpTaskManager::stopDownloadTask(id); };
    return t;
}

DownloadView::Tasks& DownloadView::tasks() {
    // Built on the first call and shared by every panel, so a replaced operation stays in force
    // until it is set again.
    static Tasks current = cloudTasks();
    return current;
}

DownloadView::DownloadView(const std::string& url, const std::string& path)
    : View(QRectF(0, 0, 320, 460)), mDownloadUrl(url), mDownloadPath(path) {
    addSubview(new ImageView(QRectF(0, 0, 320, 460), "download_background.png"));
    addSubview(new ImageView(QRectF(18.5, 160, 283, 131), "download_content.png"));
    auto* label = new Label(QRectF(0, 175, 320, 20), QString::fromUtf8("正在下载..."));
    label->setFont(Fonts::system(14));
    label->setTextColor(Qt::white);
    label->setTextAlignment(TextAlignment::Center);
    addSubview(label);
    auto* track = new ImageView(QRectF(0, 0, 259.5, 13), "download_progress_bg.png");
    track->setCenter(QPointF(160, 213));
    addSubview(track);
    // Starts with no width; setProgress() widens it from its fixed left edge.
    mProgressView = ImageUtility::ResizableImage("download_progress.png", QMarginsF(4, 12, 4, 12),
                                                 QRectF(30, 206.5, 0, 12));
    mProgressView->setCornerRadius(2);
    mProgressView->setClipsToBounds(true);
    addSubview(mProgressView);
    cancelButton = new Button(QRectF(28.5, 241, 263, 38));
    cancelButton->setBackgroundImage("download_cancel.png", ControlState::Normal);
    cancelButton->setBackgroundImage("download_cancel_l.png", ControlState::Highlighted);
    cancelButton->setTitle(QString::fromUtf8("取  消"));
    cancelButton->setTitleFont(Fonts::system(14));
    cancelButton->addTarget([this](Button&) { cancel(); });
    addSubview(cancelButton);
    // This runs before the creator can set the delegate, which has to be there by the time the end
    // is reported.
    downloadFile();
}

DownloadView::~DownloadView() {
    cancelDelayed(this);
    mDelegate = nullptr;
    if (mListener) {
        mListener->mPanel = nullptr;
    }
}

void DownloadView::setProgress(double fraction) {
    // 259.5 is the track's full width: 42 percent comes in as 0.42 and gives a bar 108.99 wide.
    // The fraction is not limited here.
    mProgressView->setFrame(QRectF(30, 206.5, 259.5 * fraction, 12));
}

void DownloadView::downloadFile() {
    // With either one empty nothing starts: mRequestId stays 0 and the panel stands until it is
    // cancelled.
    if (mDownloadUrl.empty() || mDownloadPath.empty()) {
        return;
    }
    mRequestId =
        tasks().start(mDownloadUrl, mDownloadPath, BPSystem::getUserId().value_or(""), this);
    getDownloadInfo();
}

void DownloadView::getDownloadInfo() {
    if (mRequestId == 0) {
        return;
    }
    auto info = tasks().info(mRequestId);
    if (!info) {
        platform::logf("download err");
        return;
    }
    // Owned by this, so that cancelDelayed(this) drops it; otherwise the call could run on a
    // deleted panel.
    performAfter(
        std::chrono::milliseconds(300), [this] { getDownloadInfo(); }, this);
    setProgress(info->percent / 100.0);
}

// Leaves without a word to the delegate.
void DownloadView::cancel() {
    if (mRequestId != 0) {
        tasks().stop(mRequestId);
        mRequestId = 0;
    }
    exit();
}

void DownloadView::exit() {
    cancelDelayed(this);
    removeFromSuperview();
    // Deleted later, not here, because exit() is also reached from the handler of the cancel
    // button, which the panel holds.
    deleteLater();
}

void DownloadView::onDownloadCompleted(int errCode) {
    // The id is kept for the query below and cleared first, so that a poll already timed finds
    // nothing to do.
    unsigned id = mRequestId;
    mRequestId = 0;
    auto info = tasks().info(id);
    if (errCode == 0 && info) {
        setProgress(1);
        if (mDelegate) {
            // The delegate must not delete the panel during this call, as exit() still runs on it.
            mDelegate->DownloadCallBackWithStatus(true, info->localPath);
        }
        exit();
        return;
    }
    setProgress(0);
    // The opener is asked only when no errno is set; a local write error goes straight to the
    // alert.
    if ((!info || info->systemError == 0) && mDelegate &&
        mDelegate->DownloadFailureSaidByOpener(errCode)) {
        exit();
        return;
    }
    // When the file could not be written here, the words head the alert
    // and the system's reason stands below them.
    const QString words = QString::fromUtf8("下载失败");
    std::shared_ptr<KSAlertView> alert;
    if (info && info->systemError != 0) {
        alert = std::make_shared<KSAlertView>(
            words, QString::fromLocal8Bit(std::strerror(info->systemError)), this,
            QString::fromUtf8("确定"), "");
    } else {
        alert = std::make_shared<KSAlertView>("", words, this, QString::fromUtf8("确定"), "");
    }
    alert->setTag(0);
    alert->show();
}

// After an alert the delegate hears of the failure only here, once a button is clicked; the panel
// stays up until then.
void DownloadView::KSAlertViewClickedButtonAtIndex(KSAlertView&, int) {
    if (mDelegate) {
        mDelegate->DownloadCallBackWithStatus(false, "");
    }
    exit();
}
