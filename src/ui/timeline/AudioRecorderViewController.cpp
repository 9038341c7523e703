/*
 * Runs the voice recording screen around one bound audio queue, _aq. Starting the recorder or the
 * player binds its queue through setAq, which starts a repeating timer; its _refresh reads the
 * queue's level, turns the needle and updates the elapsed time. Stopping only unbinds the queue,
 * and the next tick sees that, ends the timer and puts the buttons and needle back. Session
 * interruptions, route changes and the playback notifications go through the same binding. A
 * stopped recording is loaded into the player at once, and its path is what the save button hands
 * to the upload manager.
 */
#include "ui/timeline/AudioRecorderViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cloud/Util.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "services/UploadInfo.h"
#include "services/UploadManager.h"
#include "services/audio/AudioSession.h"
#include "services/audio/CAXException.h"
#include "ui/kit/Fonts.h"
#include "ui/timeline/TimelineAdding.h"

using kit::Button;
using kit::ImageView;
using kit::Label;
using kit::View;

AudioRecorderViewController::AudioRecorderViewController() {
    initializeLevelMeter();
    _hasUpload = false;
}

AudioRecorderViewController::~AudioRecorderViewController() {
    // Observers, timer and session hold this object's pointer, so they are detached before the
    // members they use go away.
    releaseObservers();
    stopMeterTimer();
    AudioSession::shared().removeClient(this);
    _aq = nullptr;
    _player.reset();
    // stopRecorder is called here and not stopRecord, because stopRecord goes on to use _player,
    // which has just been released.
    if (_recorder && _recorder->IsRunning()) {
        stopRecorder();
    }
    _recorder.reset();
}

void AudioRecorderViewController::releaseObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto id : _observers) {
        center.removeObserver(id);
    }
    _observers.clear();
}

void AudioRecorderViewController::initializeLevelMeter() {
    // Despite its name this is the period between ticks in seconds: 1/30 makes the meter update
    // about every 33 ms.
    _refreshHz = 1.0 / 30;
    _channelNumbers = {0};
    // The level buffer keeps one entry per channel number, since its size is what _refresh passes
    // to the queue. One channel is assumed until setAq sees the real format.
    _chan_lvls.assign(_channelNumbers.size(), AudioQueueLevelMeterState{});
    _meterTable = std::make_unique<MeterTable>(-80.0f, 400, 2.0f);
}

void AudioRecorderViewController::loadView() {
    TwoLayerViewController::loadView();
}

bool AudioRecorderViewController::shouldAutorotateToInterfaceOrientation(
    kit::InterfaceOrientation orientation) {
    return orientation == kit::InterfaceOrientation::Portrait;
}

void AudioRecorderViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QStringLiteral("添加录音"));
    std::tie(_backBtn, _saveBtn) = timeline_adding::addBackAndSave(
        *this, "", [this] { backBtnTap(); }, [this] { uploadBtnClick(); });

    auto* background = new ImageView(contentLayerView->bounds(), "local_background");
    background->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    contentLayerView->addSubview(background);

    auto* board = new ImageView(QRectF(12, 36, 296, 145), "record_measure_board");
    contentLayerView->addSubview(board);
    _pointerView = new View(QRectF(144, 22, 8, 374));
    _pointerView->setBackgroundColor(Qt::transparent);
    _pointerView->addSubview(new ImageView(QRectF(0, 0, 8, 97), "record_pointer"));
    // The needle starts at -42 degrees, the same angle setIndicatorValue(0) gives, so the first
    // reading moves it from rest without a jump.
    _pointerView->setRotation(-kNeedleDegrees * std::numbers::pi / 180);
    board->addSubview(_pointerView);

    _timeLabel = new Label(QRectF(110, 152, 100, 36), QStringLiteral("0s"));
    _timeLabel->setBackgroundColor(Qt::transparent);
    _timeLabel->setTextColor(Qt::black);
    _timeLabel->setTextAlignment(kit::TextAlignment::Center);
    _timeLabel->setFont(kit::Fonts::system(14));
    contentLayerView->addSubview(_timeLabel);

    _beginBtn = timeline_adding::button(QRectF(94, 184, 131, 131), "record_begin", "", true);
    _beginBtn->addTarget([this](Button&) { startRecordButtonClick(); });
    contentLayerView->addSubview(_beginBtn);
    _pauseBtn = timeline_adding::button(QRectF(40, 270, 71, 71), "record_pause", "", true);
    _pauseBtn->addTarget([this](Button&) { stopBtnClick(); });
    contentLayerView->addSubview(_pauseBtn);
    _playBtn = timeline_adding::button(QRectF(209, 270, 71, 71), "record_play", "", true);
    _playBtn->addTarget([this](Button&) { playRecordButtonClick(); });
    contentLayerView->addSubview(_playBtn);

    // The recorder and player must exist before a button can be tapped, since the handlers use
    // both without a null check.
    setupAudioSessionEnvironment();
    _beginBtn->setEnabled(true);
    _pauseBtn->setEnabled(false);
    _playBtn->setEnabled(false);
    // Lets an upload that was held up by a missing sign-in go on; loginSuccess decides whether the
    // login concerns this screen.
    _observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        kLoginSucceedMessage, nullptr, [this](const platform::Notification&) { loginSuccess(); },
        this));
    _logHere = false;
}

// The three buttons are set and cleared together, which is why setAq and _refresh test _playBtn
// alone before touching all of them. The recorder, the player and the bound queue are left as they
// are.
void AudioRecorderViewController::viewDidUnload() {
    TwoLayerViewController::viewDidUnload();
    _beginBtn = nullptr;
    _pauseBtn = nullptr;
    _playBtn = nullptr;
}

// Can run again when the view is loaded again: the recorder and player are made only if absent, so
// an existing recording is kept, and _sessionObserved stops the two playback observers from being
// added twice. If the session can't be initialized, it returns before those observers are
// registered.
void AudioRecorderViewController::setupAudioSessionEnvironment() {
    if (!_recorder) {
        _recorder = std::make_unique<AQRecorder>();
    }
    if (!_player) {
        _player = std::make_unique<AQPlayer>();
    }
    if (!initializeAudioSession()) {
        return;
    }
    if (!_sessionObserved) {
        auto& center = platform::NotificationCenter::defaultCenter();
        _observers.push_back(center.addObserver(
            kPlaybackQueueStoppedNotification, nullptr,
            [this](const platform::Notification&) { playbackQueueStopped(); }, this));
        _observers.push_back(center.addObserver(
            kPlaybackQueueResumedNotification, nullptr,
            [this](const platform::Notification&) { playbackQueueResumed(); }, this));
        _sessionObserved = true;
    }
    _playbackWasInterrupted = false;
    _playbackWasPaused = false;
}

// Only a failed initialize gives false. The later steps log their errors and go on, so true
// doesn't mean that the category, the listeners and the activation were all accepted; record()
// sets the category and activates again and does check both.
bool AudioRecorderViewController::initializeAudioSession() {
    auto& session = AudioSession::shared();
    // The session hands this pointer back to the static listeners as inClientData, so it has to
    // stay valid until the destructor calls removeClient.
    OSStatus error = session.initialize(&interruptionListener, this);
    if (error != noErr) {
        platform::logf("ERROR INITIALIZING AUDIO SESSION! %ld\n", static_cast<long>(error));
        return false;
    }
    if (session.setCategory(AudioSession::kAudioSessionCategory_PlayAndRecord) != noErr) {
        platform::logf("couldn't set audio category!");
    }
    error = session.addPropertyListener(AudioSession::kAudioSessionProperty_AudioRouteChange,
                                        &propListener, this);
    if (error != noErr) {
        platform::logf("ERROR ADDING AUDIO SESSION PROP LISTENER! %ld\n", static_cast<long>(error));
    }
    std::uint32_t inputAvailable = 0;
    error = session.audioInputAvailable(inputAvailable);
    if (error != noErr) {
        platform::logf("ERROR GETTING INPUT AVAILABILITY! %ld\n", static_cast<long>(error));
    }
    error = session.addPropertyListener(AudioSession::kAudioSessionProperty_AudioInputAvailable,
                                        &propListener, this);
    if (error != noErr) {
        platform::logf("ERROR ADDING AUDIO SESSION PROP LISTENER! %ld\n", static_cast<long>(error));
    }
    if (session.setActive(true) != noErr) {
        platform::logf("AudioSessionSetActive (true) failed");
    }
    return true;
}

// ---- Buttons

void AudioRecorderViewController::startRecordButtonClick() {
    // The recorder writes to one fixed file name, so a new recording replaces the last. It starts
    // without asking only if nothing was recorded or the recording was already submitted;
    // otherwise the alert's confirm button leads to didStartRecord.
    if (_hasUpload || !_recorder->HasRecorded()) {
        didStartRecord();
        return;
    }
    auto alert = std::make_shared<KSAlertView>(
        QString(), QStringLiteral("您有录音未保存，再次录音会覆盖之前的录音"), this,
        QStringLiteral("取消"), QStringLiteral("确定"));
    alert->setTag(kOverwriteAlertTag);
    alert->show();
}

void AudioRecorderViewController::didStartRecord() {
    if (record()) {
        _saveBtn->setEnabled(true);
        _pauseBtn->setEnabled(true);
        _playBtn->setEnabled(false);
        // The new recording hasn't been submitted, so the overwrite warning applies to it again.
        _hasUpload = false;
    } else {
        auto alert = std::make_shared<KSAlertView>(QStringLiteral("初始化录音环境失败"),
                                                   QStringLiteral("您可以尝试退出应用并重启设备"),
                                                   nullptr, QStringLiteral("知道了"), QString());
        alert->show();
        _playBtn->setEnabled(false);
    }
}

// Stops whichever of the two is running and does nothing to idle ones, so the back, upload and
// sign-in paths call it without checking first.
void AudioRecorderViewController::stopBtnClick() {
    if (_recorder->IsRunning()) {
        stopRecord();
    }
    if (_player->IsRunning()) {
        // play() works as a toggle: with the player running and no pause noted, it stops the
        // playback.
        play();
    }
    if (_recorder->HasRecorded() && _playBtn) {
        _playBtn->setEnabled(true);
    }
}

void AudioRecorderViewController::playRecordButtonClick() {
    // The check keeps a tap during playback from reaching play(), which would stop it.
    if (!_player->IsRunning()) {
        play();
    }
}

// Checks the sign-in first, then that something was recorded; either failure ends in an alert with
// nothing queued. After a sign-in begun from here, loginSuccess calls this method again from the
// top.
void AudioRecorderViewController::uploadBtnClick() {
    if (!BPSystem::isLoged()) {
        timeline_adding::askToSignIn(QStringLiteral("请先登录再提交录音"), this, kLoginAlertTag);
        return;
    }
    if (!_recorder->HasRecorded()) {
        std::make_shared<KSAlertView>(QString(), QStringLiteral("您还没录音，不能提交"), nullptr,
                                      QStringLiteral("确定"), QString())
            ->show();
        return;
    }
    // A running recording has to end first: stopRecord is what sets _recordFilePath, and the size
    // and cid below are read from that file.
    stopBtnClick();
    // The same time text goes into the batch id and the cloud file name, so the two can be
    // matched.
    std::string time = timeline_adding::nowText();
    platform::logf("current time--%s", time.c_str());
    std::string batchId = Util::getPeerId() + time;
    std::string folder = BpFileManager::manager()->getRecordCloudPath();
    // Adds the slash only where the folder lacks one: both "/a" and "/a/" with time T give
    // "/a/Record_T.aac".
    std::string cloudPath = folder + (folder.ends_with('/') ? "" : "/") + "Record_" + time + ".aac";

    auto info = std::make_shared<UploadInfo>();
    info->observer = nullptr;
    info->mLocalPath = _recordFilePath;
    info->mCloudPath = cloudPath;
    info->mBatchID = batchId;
    info->isRecordFile = true;
    // Takes the last elapsed time the meter stored and adds half a tick. With 5.0 s and a period
    // of 1/30 s that is (5.0 + 0.01667) * 1000, cut to 5016 ms.
    double milliseconds = (_timeInterval + _refreshHz * 0.5) * 1000;
    info->recordTime = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
    std::error_code ec;
    // The error_code overload doesn't throw; a file that can't be measured is submitted with size
    // 0.
    auto size = std::filesystem::file_size(_recordFilePath, ec);
    info->mFileSize = ec ? 0 : static_cast<std::uint64_t>(size);
    info->mCid = ks_common::getCidWithFilePath(_recordFilePath);
    info->mUserID = BPSystem::getUserId();
    UploadManager::globalManager()->uploadFileWithInfo({info});
    // Set as soon as the upload is queued, without waiting for its result; from here on a new
    // recording starts without the overwrite question.
    _hasUpload = true;
    std::make_shared<KSAlertView>(QString(), QStringLiteral("录音已提交"), nullptr,
                                  QStringLiteral("确定"), QString())
        ->show();
}

void AudioRecorderViewController::backBtnTap() {
    // The screen object can outlive the pop, so recording or playback would otherwise run on
    // unseen.
    stopBtnClick();
    // Drops a pending upload, so that a later login made elsewhere doesn't submit the recording.
    _logHere = false;
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

// Receives the answers of the two alerts made with this object as delegate and tells them apart by
// tag. Any button but confirm leaves things as they were.
void AudioRecorderViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (index != KSAlertView::kConfirmIndex) {
        return;
    }
    if (alert.tag() == kOverwriteAlertTag) {
        didStartRecord();
    } else if (alert.tag() == kLoginAlertTag) {
        stopBtnClick();
        // Set before the sign-in screen opens, so the flag is in place whenever the login message
        // arrives.
        _logHere = true;
        timeline_adding::openSignIn(*this);
    }
}

void AudioRecorderViewController::loginSuccess() {
    // The message is heard for logins started anywhere; the flag picks out one begun from this
    // screen's upload. It is cleared before the upload is tried, so a second message doesn't
    // submit twice.
    if (_logHere) {
        _logHere = false;
        uploadBtnClick();
    }
}

// ---- Audio control

bool AudioRecorderViewController::record() {
    // Called while recording, this acts as a stop and still returns true.
    if (_recorder->IsRunning()) {
        stopRecord();
        return true;
    }
    // The session needs the record category and must be active before the recorder starts; a
    // refusal at any step gives false with no queue bound, and didStartRecord shows the alert.
    auto& session = AudioSession::shared();
    if (session.setCategory(AudioSession::kAudioSessionCategory_PlayAndRecord) != noErr) {
        platform::logf("couldn't set audio category!");
        return false;
    }
    if (session.setActive(true) != noErr) {
        platform::logf("AudioSessionSetActive (true) failed");
        return false;
    }
    if (!_recorder->StartRecord(kRecordFileName)) {
        return false;
    }
    setFileDescriptionForFormat(_recorder->DataFormat(), QStringLiteral("Recorded File"));
    // Bound last, once the recorder is running, because this starts the timer and the elapsed
    // time.
    setAq(_recorder->Queue());
    return true;
}

// Catches the recorder's exception here, since callers such as the destructor and the session
// listeners must not let it escape.
void AudioRecorderViewController::stopRecorder() {
    try {
        _recorder->StopRecord();
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
    }
}

void AudioRecorderViewController::stopRecord() {
    // Unbound before the recorder stops, so that no meter tick reads a queue that is being shut
    // down.
    setAq(nullptr);
    stopRecorder();
    // The player's old queue belongs to the previous contents of the file. It is disposed of, and
    // a new one is made only after the recorder has finished writing.
    _player->DisposeQueue(true);
    _recordFilePath = AQRecorder::PathInTemporaryFolder(kRecordFileName);
    _player->CreateQueueForFile(_recordFilePath);
}

// Starts an idle player, resumes a running one that was noted as paused, and stops a running one
// otherwise. The queue isn't bound here: a successful start posts the resumed notification, and
// playbackQueueResumed binds it.
void AudioRecorderViewController::play() {
    OSStatus result = noErr;
    if (_player->IsRunning()) {
        if (_playbackWasPaused) {
            result = _player->StartQueue(true);
        } else {
            stopPlayQueue();
            return;
        }
    } else {
        result = _player->StartQueue(false);
    }
    if (result == noErr) {
        platform::NotificationCenter::defaultCenter().post(kPlaybackQueueResumedNotification,
                                                           std::any(this), this);
    }
}

void AudioRecorderViewController::stopPlayQueue() {
    _player->StopQueue();
    setAq(nullptr);
}

void AudioRecorderViewController::pausePlayQueue() {
    _player->PauseQueue();
    // Makes the next play() on a running player resume it and not stop it.
    _playbackWasPaused = true;
}

void AudioRecorderViewController::playbackQueueStopped() {
    setAq(nullptr);
}

void AudioRecorderViewController::playbackQueueResumed() {
    setAq(_player->Queue());
}

// ---- The level meter

void AudioRecorderViewController::setRefreshHz(double seconds) {
    _refreshHz = seconds;
    // A running timer keeps the interval it was made with, so it is restarted to take the new one;
    // a stopped meter picks it up at its next start.
    if (_updateTimer != 0) {
        startMeterTimer();
    }
}

void AudioRecorderViewController::startMeterTimer() {
    // Ends any earlier timer first, such as one still waiting for the tick that would have stopped
    // it, so two never run side by side.
    stopMeterTimer();
    auto interval = std::chrono::duration_cast<platform::RunLoop::Duration>(
        std::chrono::duration<double>(_refreshHz));
    _updateTimer = platform::RunLoop::main().addTimer(
        interval, true, [this] { _refresh(); }, &_updateTimer);
}

void AudioRecorderViewController::stopMeterTimer() {
    if (_updateTimer != 0) {
        // The timer was added with the address of _updateTimer as its owner, and that same address
        // cancels it.
        platform::RunLoop::main().cancelOwner(&_updateTimer);
        _updateTimer = 0;
    }
}

// Going from no queue to a queue starts the timer, switches the buttons to the running state and
// sets the time's zero point. Replacing one queue by another keeps the running clock. Null only
// drops the pointer: the timer stays until _refresh finds no queue and tidies up.
void AudioRecorderViewController::setAq(AudioQueue* aq) {
    if (!_aq && aq) {
        startMeterTimer();
        if (_playBtn) {
            _playBtn->setEnabled(false);
            _beginBtn->setEnabled(false);
            _pauseBtn->setEnabled(true);
        }
        _beginTime = platform::now();
    }
    _aq = aq;
    if (!_aq) {
        return;
    }
    try {
        XThrowIfError(_aq->setLevelMetering(true), "couldn't enable metering");
        const CAStreamBasicDescription& format = _aq->streamDescription();
        // Fits the level buffer to the stream: a 2-channel queue after a 1-channel one gives
        // channels {0, 1} and two entries. More than two channels are still metered as two.
        if (format.mChannelsPerFrame != _channelNumbers.size()) {
            _channelNumbers =
                format.mChannelsPerFrame > 1 ? std::vector<int>{0, 1} : std::vector<int>{0};
            _chan_lvls.assign(_channelNumbers.size(), AudioQueueLevelMeterState{});
        }
    } catch (const CAXException& e) {
        std::fprintf(stderr, "Error: %s (%s)\n", e.mOperation, CAX4CCString(e.mError).get());
    }
}

void AudioRecorderViewController::_refresh() {
    // The tick after an unbinding does the cleanup for all ways of stopping, so buttons and needle
    // return to rest up to one period later.
    if (!_aq) {
        stopMeterTimer();
        if (_playBtn) {
            _playBtn->setEnabled(true);
            _pauseBtn->setEnabled(false);
            _beginBtn->setEnabled(true);
        }
        setIndicatorValue(0);
        return;
    }
    // A failed reading skips this tick; needle and time stay where they were.
    if (_aq->currentLevelMeterDB(_chan_lvls.data(),
                                 static_cast<std::uint32_t>(_chan_lvls.size())) != noErr) {
        return;
    }
    // Only the first channel drives the needle, even when two are metered; the table turns its
    // average decibels into a needle level.
    setIndicatorValue(_meterTable->ValueAt(_chan_lvls[0].mAveragePower));
}

void AudioRecorderViewController::setIndicatorValue(float level) {
    if (!_pointerView) {
        return;
    }
    // Spreads a level from 0 to 1 over the needle's swing: 0 gives -42 degrees, 0.5 gives 84 * 0.5
    // - 42 = 0 (upright), and 1 gives 42.
    double degrees = 2 * kNeedleDegrees * level - kNeedleDegrees;
    View::animate(kNeedleSeconds,
                  [this, degrees] { _pointerView->setRotation(degrees * std::numbers::pi / 180); });
    // A zero level resets only the label. _timeInterval keeps its last value, which uploadBtnClick
    // still needs after the meter has stopped. The label rounds, so 2.6 seconds shows as "3s".
    if (level != 0) {
        _timeInterval = std::chrono::duration<double>(platform::now() - _beginTime).count();
        _timeLabel->setText(QString::asprintf("%.0fs", _timeInterval));
    } else {
        _timeLabel->setText(QStringLiteral("0s"));
    }
}

// ---- The audio session's listeners

void AudioRecorderViewController::interruptionListener(void* inClientData,
                                                       std::uint32_t inInterruptionState) {
    platform::logf("interruptionListener");
    auto* self = static_cast<AudioRecorderViewController*>(inClientData);
    if (inInterruptionState == AudioSession::kAudioSessionBeginInterruption) {
        // A recording is ended for good and its file loaded into the player; it doesn't start
        // again when the interruption ends. Playback is only paused.
        if (self->_recorder->IsRunning()) {
            self->stopRecord();
        } else if (self->_player->IsRunning()) {
            // The call takes the sound: playback holds where it is.
            self->_player->PauseQueue();
            platform::NotificationCenter::defaultCenter().post(kPlaybackQueueStoppedNotification,
                                                               std::any(self), self);
            // A separate flag from _playbackWasPaused: it marks playback that should resume by
            // itself at the end of the interruption, not at the user's next tap.
            self->_playbackWasInterrupted = true;
        }
    } else if (inInterruptionState == AudioSession::kAudioSessionEndInterruption &&
               self->_playbackWasInterrupted) {
        self->_player->StartQueue(true);
        platform::NotificationCenter::defaultCenter().post(kPlaybackQueueResumedNotification,
                                                           std::any(self), self);
        self->_playbackWasInterrupted = false;
    }
    platform::logf("interruptionListener---end");
}

void AudioRecorderViewController::propListener(void* inClientData, std::uint32_t inID,
                                               std::uint32_t, const void* inData) {
    platform::logf("propListener--begin");
    auto* self = static_cast<AudioRecorderViewController*>(inClientData);
    // For a route change the data is a JSON object; a missing or non-integer reason is read as 0.
    if (inID == AudioSession::kAudioSessionProperty_AudioRouteChange && inData) {
        const auto& change = *static_cast<const nlohmann::json*>(inData);
        std::int32_t reason = 0;
        auto at = change.find(AudioSession::kAudioSession_AudioRouteChangeKey_Reason);
        if (at != change.end() && at->is_number_integer()) {
            reason = at->get<std::int32_t>();
        }
        // Category changes are ignored because this screen sets the category itself; reacting to
        // them could end a recording over its own setup.
        if (reason != AudioSession::kAudioSessionRouteChangeReason_CategoryChange) {
            // When the device in use goes away, such as unplugged headphones, playback pauses and
            // doesn't carry on through another output. A recording is stopped for any reason that
            // gets this far.
            if (reason == AudioSession::kAudioSessionRouteChangeReason_OldDeviceUnavailable &&
                self->_player->IsRunning()) {
                self->pausePlayQueue();
                platform::NotificationCenter::defaultCenter().post(
                    kPlaybackQueueStoppedNotification, std::any(self), self);
            }
            if (self->_recorder->IsRunning()) {
                self->stopRecord();
            }
        }
    }
    platform::logf("propListener---end");
}
