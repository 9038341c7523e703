#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "services/audio/AQPlayer.h"
#include "services/audio/AQRecorder.h"
#include "services/audio/MeterTable.h"
#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

// The screen "添加录音": records one voice recording from the microphone,
// plays it back, and submits it to the upload queue for the account's
// timeline, with a needle that shows the level of what is recorded or
// played. The timeline page makes one and pushes it again at every tap of
// its record button, so the recording survives between visits.
class AudioRecorderViewController : public TwoLayerViewController, public KSAlertViewDelegate {
public:
    static constexpr int kOverwriteAlertTag = 999;
    static constexpr int kLoginAlertTag = 555;
    static constexpr const char* kRecordFileName = "recordedFile.aac";
    // The needle's swing either side of upright, in degrees, and the time
    // it takes to follow a new level.
    static constexpr double kNeedleDegrees = 42;
    static constexpr double kNeedleSeconds = 0.1;

    AudioRecorderViewController();
    ~AudioRecorderViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override;

    // Buttons.
    void backBtnTap();
    void startRecordButtonClick();
    void stopBtnClick();
    void playRecordButtonClick();
    void uploadBtnClick();

    // Audio control.
    bool record();
    void stopRecord();
    void play();
    void stopPlayQueue();
    void pausePlayQueue();
    void didStartRecord();
    void setFileDescriptionForFormat(const CAStreamBasicDescription& format, const QString& name) {
        (void)format;
        (void)name;
    }

    // The level meter.
    void initializeLevelMeter();
    void setAq(AudioQueue* aq);
    void _refresh();
    void setIndicatorValue(float level);
    double refreshHz() const { return _refreshHz; }
    void setRefreshHz(double seconds);
    const std::vector<int>& channelNumbers() const { return _channelNumbers; }

    // The audio session.
    void setupAudioSessionEnvironment();
    bool initializeAudioSession();
    static void interruptionListener(void* inClientData, std::uint32_t inInterruptionState);
    static void propListener(void* inClientData, std::uint32_t inID, std::uint32_t inDataSize,
                             const void* inData);

    void playbackQueueStopped();
    void playbackQueueResumed();
    void loginSuccess();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // What the screen shows and holds.
    kit::Button* beginButton() const { return _beginBtn; }
    kit::Button* pauseButton() const { return _pauseBtn; }
    kit::Button* playButton() const { return _playBtn; }
    kit::Button* saveButton() const { return _saveBtn; }
    kit::Button* backButton() const { return _backBtn; }
    kit::View* pointerView() const { return _pointerView; }
    kit::Label* timeLabel() const { return _timeLabel; }
    AQRecorder* recorder() const { return _recorder.get(); }
    AQPlayer* player() const { return _player.get(); }
    AudioQueue* boundQueue() const { return _aq; }
    bool hasUpload() const { return _hasUpload; }
    bool logHere() const { return _logHere; }
    double timeInterval() const { return _timeInterval; }
    const std::string& recordFilePath() const { return _recordFilePath; }

private:
    void releaseObservers();
    void startMeterTimer();
    void stopMeterTimer();
    // The recorder's stop, whose failures are logged: what was written
    // stays in the file.
    void stopRecorder();

    std::unique_ptr<AQPlayer> _player;
    std::unique_ptr<AQRecorder> _recorder;
    std::string _recordFilePath;
    bool _hasUpload = false;
    bool _logHere = false;
    bool _playbackWasInterrupted = false;
    bool _playbackWasPaused = false;
    AudioQueue* _aq = nullptr;
    platform::RunLoop::Id _updateTimer = 0;
    double _refreshHz = 1.0 / 30;
    platform::Clock::time_point _beginTime{};
    double _timeInterval = 0;
    std::vector<int> _channelNumbers;
    std::vector<AudioQueueLevelMeterState> _chan_lvls;
    std::unique_ptr<MeterTable> _meterTable;
    kit::Button* _backBtn = nullptr;
    kit::Button* _beginBtn = nullptr;
    kit::Button* _pauseBtn = nullptr;
    kit::Button* _playBtn = nullptr;
    kit::Button* _saveBtn = nullptr;
    kit::View* _pointerView = nullptr;
    kit::Label* _timeLabel = nullptr;
    std::vector<platform::NotificationCenter::Id> _observers;
    bool _sessionObserved = false;
};
