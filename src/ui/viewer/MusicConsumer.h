#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "ui/kit/AudioPlayer.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/Slider.h"
#include "ui/shell/BoxScrollLabel.h"
#include "ui/viewer/FileConsumer.h"

// Plays one sound file on a screen of its own: a CD case whose disc spins
// while the music plays, the track name scrolling, play and pause, the
// volume with a mute button, and a progress panel (elapsed time, duration,
// seek slider) that a tap on the background shows or hides. A cloud file
// plays from the user's download cache, downloaded first when missing.
class MusicConsumer : public FileConsumer {
public:
    explicit MusicConsumer(const std::string& localPath);
    MusicConsumer(const std::string& downloadUrl, const std::string& cloudPath);
    ~MusicConsumer() override;

    void launchFile() override;
    void fileConsumerWillExit() override;

    void launchAudioFile();
    void playAudioWithLocalPath(const std::string& path);

    // Controls.
    void clickPlayBtn();
    void OnBtnVolumClicked();
    void OnVolumeValueChanged();
    void volumeSliderMoved();
    void OnProSliderValueChanged();
    void OnsliderMoved();
    void backgroundTap();
    void updateCurrentVolume();
    void startTimer();
    void stopTimer();
    void updateProgress();

    // "mm:ss", or "hh:mm:ss" from an hour on.
    static QString IntFormartToTimeString(int seconds);
    // The volume button's picture for a volume.
    static std::string volumeImageFor(double volume);

    // Cover operations, which nothing calls.
    void addCoverImageWithPath(const std::string& path);
    void removeCoverImage();

    kit::AudioPlayer* mPlayer() const { return mAudio.get(); }
    BoxScrollLabel* mMusicNameLabel = nullptr;
    kit::ImageView* mCDBoxImageView = nullptr;
    kit::ImageView* mCDImageView = nullptr;
    kit::ImageView* mLeftImageView = nullptr;
    kit::Button* playBtn = nullptr;
    kit::Button* prevBtn = nullptr;
    kit::Button* nextBtn = nullptr;
    bool isPlaying = false;
    kit::View* progressView = nullptr;
    kit::Slider* progressSlider = nullptr;
    kit::Label* positionLabel = nullptr;
    kit::Label* durationLabel = nullptr;
    kit::ImageView* m_playAbleDuration = nullptr;
    kit::Button* m_btnVolume = nullptr;
    kit::Slider* m_sVolume = nullptr;
    bool m_bIsMute = false;
    double m_fMuteVolumeValue = 0;
    kit::Label* errLabel = nullptr;
    kit::Label* lrcErrLabel = nullptr;
    kit::View* mLoadingView = nullptr;
    kit::Label* mTipLabel = nullptr;
    std::int64_t mDownTaskId() const { return m_downloadTaskId; }
    bool isProgressTimerRunning() const { return mProgressTimer.isValid(); }
    bool isDiscSpinning() const { return mDiscTimer.isValid(); }

protected:
    void showLocalFile(const std::string& path) override;
    void showDownloadWait() override;
    void showDownloadProgress(const QString& text) override;
    void downloadFinished(int errCode) override;
    void downloadFailed(int errCode) override;

private:
    void showPlaying(bool playing);
    void startDisc();
    void stopDisc();
    void audioPlayerDidFinishPlaying();
    void removeWaitView();

    std::unique_ptr<kit::AudioPlayer> mAudio;
    kit::Timer mProgressTimer;
    kit::Timer mDiscTimer;
    bool mDiscAnimated = true;
    bool mDiscFrame = false;
    bool mExited = false;
    platform::NotificationCenter::Id mVolumeObserver = 0;
};
