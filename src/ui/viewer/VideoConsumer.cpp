/*
 * Plays a local video, or a cloud one once it has been fetched, behind a loading panel. launchFile
 * checks that there is a source, puts up the panel, turns the window to landscape and hands over
 * to launchVideoFile. Download overrides write into the panel's label, and playVideoWithLocalPath
 * creates the player and hooks its events. The movie view joins the screen only when the player
 * reports it can play, which also removes the panel. Leaving from the player goes through leave,
 * which pops the screen directly.
 */
#include "ui/viewer/VideoConsumer.h"

#include "ui/viewer/ViewerLayout.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/BPSystem.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ShellNotifications.h"

using namespace kit;

namespace {

// Shown when the panel is built, and again by showLocalFile in place of the last percentage.
constexpr const char* kLoading = "加载中...";
constexpr double kTitleHeight = 44;

bool isFile(const std::string& path) {
    return !path.empty() && BPSystem::isFileExist(path);
}

}  // namespace

VideoConsumer::VideoConsumer(const std::string& localPath) {
    m_fileLocalPath = localPath;
}

VideoConsumer::VideoConsumer(const std::string& downloadUrl, const std::string& cloudPath) {
    m_fileUrl = downloadUrl;
    m_fileCloudPath = cloudPath;
}

VideoConsumer::~VideoConsumer() {
    // Pairs with the notification that launchFile posts before any of its checks, so a launch that
    // stops at the missing-file alert is balanced too.
    platform::NotificationCenter::defaultCenter().post(kTakePhotoDidEndNotification);
    if (mPlayer) {
        // The handlers capture a bare this. They are cleared before stop, so that an event raised
        // by stopping cannot call into an object being destroyed.
        mPlayer->onLoadStateDidChange = nullptr;
        mPlayer->onPlaybackDidFinish = nullptr;
        mPlayer->onDidExitFullscreen = nullptr;
        mPlayer->onPlaybackStateDidChange = nullptr;
        mPlayer->stop();
    }
}

bool VideoConsumer::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
    return isLandscape(orientation);
}

void VideoConsumer::launchFile() {
    fillNavigationArea(*this);
    platform::NotificationCenter::defaultCenter().post(kTakePhotoWillPresentNotification);
    // A local video must exist on disk; a cloud video needs both its address and its cloud path.
    // Failing both, the alert is the only thing shown and no panel or player is made.
    if (!isFile(m_fileLocalPath) && (m_fileUrl.empty() || m_fileCloudPath.empty())) {
        auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8("该文件不存在"), nullptr,
                                                   QString::fromUtf8("知道了"), "");
        alert->setTag(0);
        alert->show();
        return;
    }
    // The panel goes up before the rotation; its resizing masks then fit it to the turned window.
    addLoadingView();
    if (Window* window = Window::main()) {
        window->setDeviceOrientation(InterfaceOrientation::LandscapeRight);
    }
    launchVideoFile();
}

void VideoConsumer::addLoadingView() {
    // A panel already up is kept, so a second call cannot leave the first one orphaned behind new
    // pointers.
    if (mLoading != nullptr) {
        return;
    }
    // The panel covers the screen below the title bar and follows the
    // window's size as the device turns.
    const QRectF bounds = view()->bounds();
    // Clamped so that a view shorter than the title bar gives an empty panel, not a negative
    // height. For a view 480 wide and 320 high the panel is 276 high and its middle 138, so the
    // label starts at 116 and the spinner sits at (170, 125.5), to the left of the centred words.
    const double height = std::max(0.0, bounds.height() - kTitleHeight);
    mLoading = new View(QRectF(0, kTitleHeight, bounds.width(), height));
    mLoading->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mLoading->setAutoresizesSubviews(true);
    const double middle = height / 2;
    mTip = new Label(QRectF(0, middle - 22, bounds.width(), 44), QString::fromUtf8(kLoading));
    mTip->setTextAlignment(TextAlignment::Center);
    mTip->setTextColor(Qt::white);
    mTip->setBackgroundColor(Qt::transparent);
    mTip->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin);
    mLoading->addSubview(mTip);
    mSpinner = new ActivityIndicator(ActivityIndicator::Style::White);
    mSpinner->setFrame(QRectF(bounds.width() / 2 - 70, middle - 12.5, 25, 25));
    mSpinner->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                  FlexibleBottomMargin);
    mSpinner->startAnimating();
    mLoading->addSubview(mSpinner);
    view()->addSubview(mLoading);
}

void VideoConsumer::removeLoadingView() {
    if (mLoading == nullptr) {
        return;
    }
    // The spinner is created and cleared together with the panel, so the panel check above covers
    // it too.
    mSpinner->stopAnimating();
    mLoading->removeFromSuperview();
    delete mLoading;
    // All three pointers are cleared together. Progress or failure text arriving later finds a
    // null label and is ignored.
    mLoading = nullptr;
    mSpinner = nullptr;
    mTip = nullptr;
}

void VideoConsumer::launchVideoFile() {
    if (!m_fileLocalPath.empty()) {
        playVideoWithLocalPath(m_fileLocalPath);
        return;
    }
    fetchCloudFile(m_fileUrl, m_fileCloudPath);
}

void VideoConsumer::showLocalFile(const std::string& path) {
    // The panel stays up here; it is removed only when the player reports a playable state.
    if (mTip != nullptr) {
        mTip->setText(QString::fromUtf8(kLoading));
    }
    playVideoWithLocalPath(path);
}

void VideoConsumer::showDownloadProgress(const QString& text) {
    if (mTip != nullptr) {
        mTip->setText(text);
    }
}

void VideoConsumer::downloadFinished(int errCode) {
    FileConsumer::downloadFinished(errCode);
    // Marks the task as over, so that fileConsumerWillExit does not try to stop a download that
    // has ended.
    m_downloadTaskId = -1;
}

void VideoConsumer::downloadFailed(int errCode) {
    platform::logf("VideoConsumer download failed: %d", errCode);
    // The wait is over: the words stand alone.
    if (mSpinner != nullptr) {
        mSpinner->stopAnimating();
    }
    if (mTip != nullptr) {
        // The system's reason, when the file could not be written here,
        // follows the words, on a second line where it does not fit.
        QString reason = downloadFailureReason();
        // Two lines are allowed only when a reason follows the failure words; otherwise the label
        // keeps to one.
        mTip->setNumberOfLines(reason.isEmpty() ? 1 : 2);
        mTip->setLineBreakMode(kit::LineBreak::WordWrap);
        mTip->setText(QString::fromUtf8("下载失败.") +
                      (reason.isEmpty() ? QString() : ' ' + reason));
    }
}

void VideoConsumer::playVideoWithLocalPath(const std::string& path) {
    auto player = MoviePlayerController::create(path);
    if (!player) {
        return;
    }
    // The old player is replaced only once a new one exists. Handlers are attached before
    // prepareToPlay, so that state changes during preparation are not missed.
    mPlayer = std::move(player);
    mPlayer->onLoadStateDidChange = [this] { moviePlayerLoadStateChanged(); };
    mPlayer->onPlaybackDidFinish = [this](int reason) { moviePlayBackDidFinish(reason); };
    mPlayer->onDidExitFullscreen = [this] { movieDidExitFullscreen(); };
    mPlayer->onPlaybackStateDidChange = [this] {
        // Indexed by the integer value of the playback state, so the entries must stay in the
        // order of that enumeration.
        static const char* const kStates[] = {
            "MPMoviePlaybackStateStopped", "MPMoviePlaybackStatePlaying",
            "MPMoviePlaybackStatePaused", "MPMoviePlaybackStateInterrupted"};
        platform::logf("%s", kStates[int(mPlayer->playbackState())]);
    };
    mPlayer->setMovieSourceType(MoviePlayerController::kMovieSourceTypeFile);
    mPlayer->setScalingMode(MoviePlayerController::kScalingModeAspectFit);
    mPlayer->setRepeatMode(MoviePlayerController::kRepeatModeNone);
    mPlayer->setUseApplicationAudioSession(false);
    // Sized but not yet added to the screen; moviePlayerLoadStateChanged adds it when the video
    // can play.
    mPlayer->view()->setFrame(view()->bounds());
    mPlayer->prepareToPlay();
    mPlayer->play();
}

void VideoConsumer::moviePlayerLoadStateChanged() {
    // The state is a set of bits and several may be on at once, hence separate tests instead of a
    // switch.
    const unsigned state = mPlayer->loadState();
    if ((state & MoviePlayerController::kLoadStatePlayable) != 0) {
        removeLoadingView();
        View* movie = mPlayer->view();
        // The playable bit may be reported again. Once the movie view has a parent, it is neither
        // added nor sent to full screen a second time.
        if (movie->superview() == nullptr) {
            movie->setFrame(view()->bounds());
            movie->setBackgroundColor(Qt::black);
            movie->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
            view()->addSubview(movie);
            mPlayer->setFullscreen(true, true);
        }
    }
    if ((state & MoviePlayerController::kLoadStatePlaythroughOK) != 0) {
        platform::logf("MPMovieLoadStatePlaythroughOK");
    }
    if ((state & MoviePlayerController::kLoadStateStalled) != 0) {
        platform::logf("MPMovieLoadStateStalled");
    }
}

// Reaching the end or meeting an error is only logged and the screen stays. Only the user's exit
// stops the player and leaves, without animation.
void VideoConsumer::moviePlayBackDidFinish(int reason) {
    switch (reason) {
        case MoviePlayerController::kFinishReasonPlaybackEnded:
            platform::logf("MPMovieFinishReasonPlaybackEnded");
            break;
        case MoviePlayerController::kFinishReasonPlaybackError:
            platform::logf("An error was encountered during playback");
            break;
        case MoviePlayerController::kFinishReasonUserExited:
            mPlayer->stop();
            leave(false);
            break;
        default:
            break;
    }
}

// Full screen is where playback is shown, so coming out of it closes the whole viewer, this time
// with animation.
void VideoConsumer::movieDidExitFullscreen() {
    mPlayer->stop();
    leave(true);
}

void VideoConsumer::leave(bool animated) {
    // Straight to the stack: the exit hook does not run on the player's exits.
    if (auto* nav = navigationController()) {
        // Keeps this object alive while the stack lets go of it. Once leave returns the object may
        // be gone, so callers must touch no member afterwards.
        auto self = shared_from_this();
        nav->popViewController(animated);
    }
}

void VideoConsumer::viewDidDisappear(bool animated) {
    FileConsumer::viewDidDisappear(animated);
    // The screen below stands upright again.
    if (Window* window = Window::main()) {
        window->attemptRotationToDeviceOrientation();
    }
}

void VideoConsumer::fileConsumerWillExit() {
    // Ids above zero stand for a running task; downloadFinished sets -1, which skips the stop.
    if (m_downloadTaskId > 0) {
        stopDownload();
    }
}

void VideoConsumer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    FileConsumer::KSAlertViewClickedButtonAtIndex(alert, index);
}
