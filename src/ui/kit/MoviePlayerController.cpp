/*
 * Plays one movie file through a QMediaPlayer, shows its pictures in a view and turns Qt's signals
 * into load states, playback states and a single report of the end. A movie is first probed for
 * picture or sound; the Qt player is built later, by the first prepareToPlay or play, and kept
 * until the controller goes. Before that, pausing, stopping and seeking do nothing. Qt's status,
 * error and state signals pass through setLoadState, setPlaybackState and finish, which drop
 * repeats before calling the owner's callbacks. The view may be deleted by its tree first, so it
 * is held by QPointer.
 */
#include "ui/kit/MoviePlayerController.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>

#include "platform/Log.h"
#include "platform/MediaInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/TextUtil.h"
#include "ui/kit/AudioPlayer.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/MoviePicture.h"
#include "ui/kit/Services.h"

namespace kit {

namespace {

// Used for the first frame and again in layout, which keeps the bar this high at whatever width
// the view has.
constexpr double kPlayerBarHeight = 44;

// The player's view: it lays out the picture whenever its size changes.
class MovieView : public View {
public:
    using View::View;
    // May be left unset: calling an empty std::function would throw, hence the test in
    // layoutSubviews.
    std::function<void()> onLayout;
    void layoutSubviews() override {
        if (onLayout) {
            onLayout();
        }
    }
};

}  // namespace

// The file is probed before the backend, so a bad file is logged as such even where no backend
// exists. Sound without a picture is enough. The duration comes from this probe, so it is known
// before a Qt player exists.
std::unique_ptr<MoviePlayerController> MoviePlayerController::create(const std::string& path) {
    std::string reason;
    auto info = platform::readMediaInfo(path, &reason);
    if (!info || (!info->hasVideo && !info->hasAudio)) {
        platform::logf("movie player: cannot open %s: %s", platform::lineEscaped(path).c_str(),
                       info ? "no picture or sound" : reason.c_str());
        return nullptr;
    }
    if (!MoviePlayerViewController::playbackBackendPresent()) {
        // Qt's GStreamer backend fails hard without its playback elements.
        platform::logf("movie player: no playback plugin (GStreamer playbin) installed");
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<MoviePlayerController>(
        new MoviePlayerController(path, info->durationSeconds));
}

// Builds the views without touching Qt Multimedia's player. The bar starts hidden, matching
// mFullscreen, and the closing layout call fits everything to the starting 320 by 480.
MoviePlayerController::MoviePlayerController(std::string path, double duration)
    : mPath(std::move(path)), mDuration(duration) {
    auto* view = new MovieView(QRectF(0, 0, 320, 480));
    view->setBackgroundColor(Qt::black);
    view->setClipsToBounds(true);
    view->onLayout = [this] { layout(); };
    mView = view;
    mPicture = new MoviePicture(view->bounds());
    mPicture->setUserInteractionEnabled(false);
    view->addSubview(mPicture);
    mBar = new View(QRectF(0, 0, 320, kPlayerBarHeight));
    mBar->setBackgroundColor(QColor(0, 0, 0, 160));
    mBar->setHidden(true);
    view->addSubview(mBar);
    mDone = new Button(QRectF(6, 4, 60, 36));
    mDone->setTitle(QString::fromUtf8("完成"));
    mDone->setTitleColor(Qt::white);
    mDone->setTitleFont(Fonts::system(16));
    // The flag is copied to the stack because the shared bool outlives the controller: if leaving
    // full screen led to its deletion, the test still reads valid memory and no member is touched
    // afterwards.
    mDone->addTarget([this](Button&) {
        // Leaving full screen is the user's exit from the movie.
        auto alive = mAlive;
        setFullscreen(false, true);
        if (*alive && onDidExitFullscreen) {
            onDidExitFullscreen();
        }
    });
    mBar->addSubview(mDone);
    layout();
}

// Signals are cut before stop, whose state change would otherwise call back into a controller half
// gone. The picture lets go of the player while it still exists, as the members are destroyed
// after this body.
MoviePlayerController::~MoviePlayerController() {
    *mAlive = false;
    if (mPlayer) {
        QObject::disconnect(mPlayer.get(), nullptr, nullptr, nullptr);
        mPlayer->stop();
        if (mPicture) {
            mPicture->detach();
        }
    }
    // A view inside a tree belongs to that tree; one without a superview has no other owner and is
    // deleted here.
    if (mView && !mView->superview()) {
        delete mView.data();
    }
}

void MoviePlayerController::layout() {
    if (!mView) {
        return;
    }
    const QRectF bounds = mView->bounds();
    mPicture->setFrame(bounds);
    // Any mode but aspect fit stretches the picture over the bounds. The mode is read here, so a
    // new one shows from the next layout.
    mPicture->setAspectRatioMode(mScalingMode == kScalingModeAspectFit ? Qt::KeepAspectRatio
                                                                       : Qt::IgnoreAspectRatio);
    mBar->setFrame(QRectF(0, 0, bounds.width(), kPlayerBarHeight));
}

// Does its work once; later calls return at the first test. The repeat mode and the system volume
// are read at that moment.
void MoviePlayerController::prepareToPlay() {
    if (mPlayer) {
        return;
    }
    mOutput = std::make_unique<QAudioOutput>();
    mOutput->setVolume(float(SystemVolume::volume()));
    mPlayer = std::make_unique<QMediaPlayer>();
    mPlayer->setAudioOutput(mOutput.get());
    mPicture->attach(*mPlayer);
    mPlayer->setLoops(mRepeatMode == kRepeatModeNone ? 1 : QMediaPlayer::Infinite);
    // The player is also the context object, so these connections end with it. The source is set
    // last, once they are all in place, so that what loading reports is heard.
    QObject::connect(mPlayer.get(), &QMediaPlayer::mediaStatusChanged, mPlayer.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         switch (status) {
                             case QMediaPlayer::LoadedMedia:
                             case QMediaPlayer::BufferedMedia:
                                 // Both bits together, 1 | 2 = 3; buffering gives 1 alone and a
                                 // stall 4 alone. Statuses not listed leave the load state as it
                                 // was.
                                 setLoadState(kLoadStatePlayable | kLoadStatePlaythroughOK);
                                 break;
                             case QMediaPlayer::BufferingMedia:
                                 setLoadState(kLoadStatePlayable);
                                 break;
                             case QMediaPlayer::StalledMedia:
                                 setLoadState(kLoadStateStalled);
                                 break;
                             case QMediaPlayer::EndOfMedia:
                                 finish(kFinishReasonPlaybackEnded);
                                 break;
                             case QMediaPlayer::InvalidMedia:
                                 finish(kFinishReasonPlaybackError);
                                 break;
                             default:
                                 break;
                         }
                     });
    QObject::connect(mPlayer.get(), &QMediaPlayer::errorOccurred, mPlayer.get(),
                     [this](QMediaPlayer::Error error, const QString& text) {
                         if (error != QMediaPlayer::NoError) {
                             platform::logf("movie player: %s", text.toUtf8().constData());
                             // A broken file can bring both this signal and InvalidMedia; finish
                             // lets the first through.
                             finish(kFinishReasonPlaybackError);
                         }
                     });
    QObject::connect(
        mPlayer.get(), &QMediaPlayer::playbackStateChanged, mPlayer.get(),
        [this](QMediaPlayer::PlaybackState state) {
            setPlaybackState(state == QMediaPlayer::PlayingState  ? PlaybackState::Playing
                             : state == QMediaPlayer::PausedState ? PlaybackState::Paused
                                                                  : PlaybackState::Stopped);
        });
    mPlayer->setSource(QUrl::fromLocalFile(QString::fromStdString(mPath)));
}

void MoviePlayerController::play() {
    prepareToPlay();
    // Cleared before playing, so that this run can report its own end, even a failure raised
    // during the call below.
    mFinished = false;
    mPlayer->play();
}

void MoviePlayerController::pause() {
    if (mPlayer) {
        mPlayer->pause();
    }
}

void MoviePlayerController::stop() {
    if (mPlayer) {
        mPlayer->stop();
    }
}

// Sets the flag and shows or hides the bar, leaving the view's size alone. onDidExitFullscreen is
// called by the button's handler, not here, so leaving from code does not count as the user's
// exit.
void MoviePlayerController::setFullscreen(bool on, bool animated) {
    (void)animated;
    mFullscreen = on;
    if (mBar) {
        mBar->setHidden(!on);
    }
}

double MoviePlayerController::currentPlaybackTime() const {
    return mPlayer ? double(mPlayer->position()) / 1000.0 : 0.0;
}

void MoviePlayerController::setCurrentPlaybackTime(double seconds) {
    if (mPlayer) {
        // Qt counts whole milliseconds: 2.3456 seconds becomes 2346.
        mPlayer->setPosition(std::llround(seconds * 1000));
    }
}

std::optional<double> MoviePlayerController::pictureTime() const {
    return mPicture ? mPicture->pictureTime() : std::nullopt;
}

// The new state is stored before the callback, so a listener that asks loadState() sees it.
// setPlaybackState keeps the same order.
void MoviePlayerController::setLoadState(unsigned state) {
    if (state == mLoadState) {
        return;
    }
    mLoadState = state;
    if (onLoadStateDidChange) {
        onLoadStateDidChange();
    }
}

void MoviePlayerController::setPlaybackState(PlaybackState state) {
    if (state == mPlaybackState) {
        return;
    }
    mPlaybackState = state;
    if (onPlaybackStateDidChange) {
        onPlaybackStateDidChange();
    }
}

void MoviePlayerController::finish(int reason) {
    if (mFinished) {
        return;
    }
    // Set before anyone is told, so a listener that causes another failure gets no second report.
    // Observers of the notification hear first, then the callback; play() opens the way for the
    // next report.
    mFinished = true;
    platform::NotificationCenter::defaultCenter().post(
        kMoviePlayerPlaybackDidFinishNotification, {}, this,
        {{kMoviePlayerPlaybackDidFinishReasonUserInfoKey, reason}});
    if (onPlaybackDidFinish) {
        onPlaybackDidFinish(reason);
    }
}

}  // namespace kit
