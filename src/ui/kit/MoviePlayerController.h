#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/View.h"

class QMediaPlayer;
class QAudioOutput;

namespace kit {

class MoviePicture;

// A movie played in a view of the window (Qt Multimedia). It tells of its
// load state, its playback state, the end of playback and the user leaving
// full screen. In full screen it shows a bar with the "完成" (done) button.
class MoviePlayerController {
public:
    // Load state bits.
    static constexpr unsigned kLoadStateUnknown = 0;
    static constexpr unsigned kLoadStatePlayable = 1;
    static constexpr unsigned kLoadStatePlaythroughOK = 2;
    static constexpr unsigned kLoadStateStalled = 4;
    enum class PlaybackState { Stopped, Playing, Paused, Interrupted };
    // Why playback finished.
    static constexpr int kFinishReasonPlaybackEnded = 0;
    static constexpr int kFinishReasonPlaybackError = 1;
    static constexpr int kFinishReasonUserExited = 2;
    static constexpr int kMovieSourceTypeFile = 1;
    static constexpr int kScalingModeAspectFit = 1;
    static constexpr int kRepeatModeNone = 0;

    // Nothing when the file is missing or holds no picture or sound, or when
    // the multimedia backend cannot play movies here.
    static std::unique_ptr<MoviePlayerController> create(const std::string& path);
    ~MoviePlayerController();
    MoviePlayerController(const MoviePlayerController&) = delete;
    MoviePlayerController& operator=(const MoviePlayerController&) = delete;

    // The picture (black behind it); it belongs to whoever adds it to a
    // view tree, and the player stops drawing when it goes.
    View* view() const { return mView; }
    void setMovieSourceType(int type) { mSourceType = type; }
    void setScalingMode(int mode) { mScalingMode = mode; }
    void setRepeatMode(int mode) { mRepeatMode = mode; }
    void setUseApplicationAudioSession(bool on) { mApplicationAudioSession = on; }
    void prepareToPlay();
    void play();
    void pause();
    void stop();
    void setFullscreen(bool on, bool animated);
    bool isFullscreen() const { return mFullscreen; }
    Button* doneButton() const { return mDone; }

    unsigned loadState() const { return mLoadState; }
    PlaybackState playbackState() const { return mPlaybackState; }
    // Seconds.
    double currentPlaybackTime() const;
    // Moves to that second of the movie; paused, the picture follows.
    void setCurrentPlaybackTime(double seconds);
    // Seconds from the movie's first picture to the one shown; nothing
    // before the first or once the view is gone.
    std::optional<double> pictureTime() const;
    double duration() const { return mDuration; }
    const std::string& path() const { return mPath; }
    QMediaPlayer* mediaPlayer() const { return mPlayer.get(); }

    std::function<void()> onLoadStateDidChange;
    std::function<void()> onPlaybackStateDidChange;
    std::function<void(int reason)> onPlaybackDidFinish;
    std::function<void()> onDidExitFullscreen;

private:
    MoviePlayerController(std::string path, double duration);
    void setLoadState(unsigned state);
    void setPlaybackState(PlaybackState state);
    void finish(int reason);
    void layout();

    std::string mPath;
    double mDuration = 0;
    QPointer<View> mView;
    QPointer<MoviePicture> mPicture;
    View* mBar = nullptr;
    Button* mDone = nullptr;
    std::unique_ptr<QAudioOutput> mOutput;
    std::unique_ptr<QMediaPlayer> mPlayer;
    unsigned mLoadState = kLoadStateUnknown;
    PlaybackState mPlaybackState = PlaybackState::Stopped;
    bool mFullscreen = false;
    bool mFinished = false;
    int mSourceType = kMovieSourceTypeFile;
    int mScalingMode = kScalingModeAspectFit;
    int mRepeatMode = kRepeatModeNone;
    bool mApplicationAudioSession = true;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace kit
