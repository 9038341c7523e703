/*
 * Plays a sound file through a Qt media player that is made only when first needed, and keeps the
 * one volume that the players share. create() checks the file before there is a player object;
 * prepareToPlay() then builds the output and the media player, and play() and setCurrentTime()
 * call it themselves. A volume change travels as a notification, on which each player copies the
 * shared value to its output.
 */
#include "ui/kit/AudioPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/MediaInfo.h"
#include "platform/NotificationCenter.h"

namespace kit {

namespace {

double& sharedVolume() {
    static double volume = SystemVolume::kDefaultVolume;
    return volume;
}

}  // namespace

double SystemVolume::volume() {
    return sharedVolume();
}

void SystemVolume::setVolume(double volume) {
    // A NaN would pass through the clamp and, being unequal to itself, post a change on every
    // call.
    if (!std::isfinite(volume)) {
        return;
    }
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == sharedVolume()) {
        return;
    }
    // Stored before the post, because the observers read the value back through volume().
    sharedVolume() = volume;
    platform::NotificationCenter::defaultCenter().post(kSystemVolumeDidChangeNotification);
}

std::unique_ptr<AudioPlayer> AudioPlayer::create(const std::string& path, std::string* error) {
    std::string reason;
    auto info = platform::readMediaInfo(path, &reason);
    if (!info || !info->hasAudio) {
        if (error) {
            *error = info ? "the file holds no sound" : "cannot open the file: " + reason;
        }
        return nullptr;
    }
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(path, info->durationSeconds));
}

AudioPlayer::AudioPlayer(std::string path, double duration)
    : mPath(std::move(path)), mDuration(duration) {
    mVolumeObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kSystemVolumeDidChangeNotification, nullptr, [this](const auto&) { applyVolume(); }, this);
}

AudioPlayer::~AudioPlayer() {
    // The observer holds a plain pointer to this object, so it has to go first.
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    if (mPlayer) {
        // Cut off before stopping, so that a status change caused by the stop cannot call back
        // into a half-destroyed object.
        QObject::disconnect(mPlayer.get(), nullptr, nullptr, nullptr);
        mPlayer->stop();
    }
}

void AudioPlayer::applyVolume() {
    // Without an output there is nothing to set; prepareToPlay() applies the current volume when
    // it makes one.
    if (mOutput) {
        mOutput->setVolume(float(SystemVolume::volume()));
    }
}

bool AudioPlayer::prepareToPlay() {
    if (mPlayer) {
        return true;
    }
    mOutput = std::make_unique<QAudioOutput>();
    applyVolume();
    mPlayer = std::make_unique<QMediaPlayer>();
    mPlayer->setAudioOutput(mOutput.get());
    QObject::connect(mPlayer.get(), &QMediaPlayer::mediaStatusChanged, mPlayer.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia && mPlaying) {
                             // Cleared before the callback, which then sees isPlaying() as false
                             // and may start the sound again.
                             mPlaying = false;
                             if (onFinishedPlaying) {
                                 onFinishedPlaying(true);
                             }
                         }
                     });
    QObject::connect(mPlayer.get(), &QMediaPlayer::errorOccurred, mPlayer.get(),
                     [this](QMediaPlayer::Error error, const QString& text) {
                         if (error == QMediaPlayer::NoError) {
                             return;
                         }
                         platform::logf("audio player: %s", text.toUtf8().constData());
                         if (mPlaying) {
                             mPlaying = false;
                             if (onFinishedPlaying) {
                                 onFinishedPlaying(false);
                             }
                         }
                     });
    // Set after both connections, so an error while loading reaches the handler. Before play()
    // such an error is only logged.
    mPlayer->setSource(QUrl::fromLocalFile(QString::fromStdString(mPath)));
    return true;
}

bool AudioPlayer::play() {
    prepareToPlay();
    mPlaying = true;
    mPlayer->play();
    return true;
}

void AudioPlayer::pause() {
    mPlaying = false;
    if (mPlayer) {
        mPlayer->pause();
    }
}

void AudioPlayer::stop() {
    mPlaying = false;
    if (mPlayer) {
        // A pause, since QMediaPlayer's own stop would move the position back to the start.
        mPlayer->pause();
    }
}

double AudioPlayer::currentTime() const {
    return mPlayer ? double(mPlayer->position()) / 1000.0 : 0.0;
}

void AudioPlayer::setCurrentTime(double seconds) {
    prepareToPlay();
    // The media player counts in milliseconds: 1.25 becomes 1250, and a negative time becomes 0.
    mPlayer->setPosition(qint64(std::max(0.0, seconds) * 1000.0));
}

}  // namespace kit
