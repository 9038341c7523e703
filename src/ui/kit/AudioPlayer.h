#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/kit/KitNotifications.h"

class QAudioOutput;
class QMediaPlayer;

namespace kit {

// The volume of the application's sound, 0 to 1, shared by every audio
// player. A change posts kSystemVolumeDidChangeNotification.
class SystemVolume {
public:
    static double volume();
    static void setVolume(double volume);
    static constexpr double kDefaultVolume = 0.5;
};

// Plays one sound file (Qt Multimedia). Its duration is known as soon as it
// is made, from the file's container.
class AudioPlayer {
public:
    // Nothing, and the reason in `error`, when the file cannot be opened or
    // holds no sound.
    static std::unique_ptr<AudioPlayer> create(const std::string& path, std::string* error);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    bool prepareToPlay();
    bool play();
    void pause();
    // Stops playing; the position stays where it was.
    void stop();
    bool isPlaying() const { return mPlaying; }
    // Seconds.
    double currentTime() const;
    void setCurrentTime(double seconds);
    double duration() const { return mDuration; }
    const std::string& path() const { return mPath; }
    QMediaPlayer* mediaPlayer() const { return mPlayer.get(); }

    // The file played to its end (true), or the decoder gave up (false).
    std::function<void(bool successfully)> onFinishedPlaying;

private:
    AudioPlayer(std::string path, double duration);
    void applyVolume();
    std::string mPath;
    double mDuration = 0;
    bool mPlaying = false;
    std::unique_ptr<QAudioOutput> mOutput;
    std::unique_ptr<QMediaPlayer> mPlayer;
    std::uint64_t mVolumeObserver = 0;
};

}  // namespace kit
