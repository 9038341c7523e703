/*
 * Records a known tone with AQRecorder and checks the resulting AAC file from several sides: the
 * project's own ADTS scan, the ffmpeg and ffprobe programs, and AQPlayer. The microphone is a WAV
 * file named in the settings, the speaker is scripted and the clock is manual, so seconds of
 * recording pass only when advance() is called. A recording runs from StartRecord through
 * advance() to StopRecord, and the file is read after that. Other tests cover failed starts,
 * buffer sizes and level metering.
 */
#include "services/audio/AQRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Adts.h"
#include "platform/Clock.h"
#include "platform/FileUtil.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "platform/Speaker.h"
#include "platform/Subprocess.h"
#include "services/ServiceNotifications.h"
#include "services/audio/AQPlayer.h"
#include "services/audio/AudioTestSupport.h"
#include "support/TempDir.h"

using testing_support::ScopedSettings;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// The microphone's WAV file, the expected format and the decoded samples all use this one rate, so
// sample counts turn into seconds without resampling.
constexpr int kAQRecorderTestRate = 44100;

class AQRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        platform::Clock::install(clock);
        ASSERT_TRUE(platform::writeFileAtomically(
            wavPath, audio_test::wavFile(kAQRecorderTestRate, 1,
                                         audio_test::tone(440, 4.0, kAQRecorderTestRate))));
        // These settings are held by pointer so that TearDown can end them at a chosen moment,
        // while the manual clock is still installed. The WAV file they name is written just
        // before.
        settings = std::make_unique<ScopedSettings>([this](platform::Settings& s) {
            s.audio.microphoneFile = wavPath.string();
            s.audio.microphoneIntervalMs = 100;
            s.audio.speakerTickMs = 20;
        });
        speaker = std::make_shared<platform::ScriptedSpeaker>();
        platform::Speaker::install(speaker);
    }
    void TearDown() override {
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
        platform::Speaker::install(nullptr);
        platform::Microphone::install(nullptr);
        settings.reset();
        platform::Clock::installReal();
    }
    // Recording tests pass a step of 100 ms, the microphone's interval in the settings. The
    // default of 20 ms is the speaker's tick, for playback. A step beyond the interval would make
    // one turn of the loop stand for several deliveries.
    void advance(std::chrono::milliseconds by,
                 std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
        for (auto done = std::chrono::milliseconds(0); done < by; done += step) {
            clock->advance(step);
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
        }
    }
    std::string recordedPath() const {
        return AQRecorder::PathInTemporaryFolder("recordedFile.aac");
    }

    // The file decoded by the ffmpeg program, as 16-bit mono samples.
    std::string decodedByFfmpeg(const std::string& path) {
        // The output is raw samples without a header, mixed to one channel at the test's rate, so
        // its size in bytes divided by 2 and by 44100 is the length in seconds.
        auto out = platform::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac",
                                         "1", "-ar", std::to_string(kAQRecorderTestRate), "-"},
                                        std::chrono::seconds(60), 16 << 20);
        EXPECT_TRUE(out && out->exitStatus == 0);
        // If the program could not be run, the empty string makes the caller's length checks fail
        // instead of reading a missing result.
        return out ? out->standardOutput : std::string();
    }

    TempHome home;
    TempDir dir;
    std::filesystem::path wavPath = dir / "tone.wav";
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<ScopedSettings> settings;
    std::shared_ptr<platform::ScriptedSpeaker> speaker;
};

TEST_F(AQRecorderTest, AToneRecordedIsHeardByAnotherDecoderAtItsPitchAndLength) {
    AQRecorder recorder;
    EXPECT_FALSE(recorder.HasRecorded());
    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    EXPECT_TRUE(recorder.IsRunning());
    // This already holds once a start has succeeded, before anything has been stopped.
    EXPECT_TRUE(recorder.HasRecorded());
    EXPECT_EQ(recorder.DataFormat().mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(recorder.DataFormat().mSampleRate, kAQRecorderTestRate);
    EXPECT_EQ(recorder.DataFormat().mFramesPerPacket, 1024u);
    // Twenty steps of 100 ms give the two seconds that the length check below expects.
    advance(std::chrono::milliseconds(2000), std::chrono::milliseconds(100));
    recorder.StopRecord();
    EXPECT_FALSE(recorder.IsRunning());
    // Stopping also gives up the queue, so a pointer taken from Queue() during recording must not
    // be used afterwards.
    EXPECT_EQ(recorder.Queue(), nullptr);
    EXPECT_TRUE(recorder.HasRecorded());

    auto bytes = platform::readFile(recordedPath());
    ASSERT_TRUE(bytes);
    auto index = platform::AdtsIndex::scan(*bytes);
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->endedEarly);
    EXPECT_EQ(index->format.sampleRate(), kAQRecorderTestRate);
    EXPECT_EQ(index->format.channelConfig, 1);
    // Object type 2 is AAC Low Complexity.
    EXPECT_EQ(index->format.objectType, 2);
    // The recorder's packet count must match the frames found in the file, so no packet was lost
    // or written twice on the way.
    EXPECT_EQ(static_cast<std::int64_t>(index->frames.size()), recorder.RecordedPackets());

    auto probe = platform::runProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
         "csv=p=0", recordedPath()},
        std::chrono::seconds(30));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->standardOutput, "aac,44100,1\n");

    auto pcm = decodedByFfmpeg(recordedPath());
    double seconds = double(pcm.size() / 2) / kAQRecorderTestRate;
    // Two seconds heard, plus the encoder's priming and last frame.
    EXPECT_GT(seconds, 1.98);
    EXPECT_LT(seconds, 2.1);
    EXPECT_NEAR(audio_test::pitch(pcm, kAQRecorderTestRate, 4410, 4410 * 18), 440.0, 2.0);
    // The offsets are in bytes: 8820 skips the first tenth of a second, where the encoder's
    // priming lies, and 88200 covers one second. A sine with a peak of 0.5 has an RMS of 0.5 / √2,
    // about 0.354.
    EXPECT_NEAR(audio_test::rms(std::string_view(pcm).substr(8820, 88200)), 0.5 / std::sqrt(2.0),
                0.05);
}

TEST_F(AQRecorderTest, RecordingAgainUnderTheSameNameLeavesOnlyTheSecondRecording) {
    AQRecorder recorder;
    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    advance(std::chrono::milliseconds(3000), std::chrono::milliseconds(100));
    recorder.StopRecord();
    auto first = platform::readFile(recordedPath());
    ASSERT_TRUE(first);

    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    advance(std::chrono::milliseconds(1000), std::chrono::milliseconds(100));
    recorder.StopRecord();
    auto second = platform::readFile(recordedPath());
    ASSERT_TRUE(second);
    // One second against three should come to about a third of the size. Had the second recording
    // been appended, or old bytes been left behind its end, the file would not fall below half.
    EXPECT_LT(second->size(), first->size() / 2);
    double seconds = double(decodedByFfmpeg(recordedPath()).size() / 2) / kAQRecorderTestRate;
    EXPECT_GT(seconds, 0.98);
    EXPECT_LT(seconds, 1.1);
}

TEST_F(AQRecorderTest, AStartWithoutAMicrophoneFailsAndWritesNothing) {
    // This override lies inside the fixture's own settings. It ends with the test body, before
    // TearDown ends the outer ones, so the two are undone in reverse order.
    ScopedSettings noFile(
        [](platform::Settings& s) { s.audio.microphoneFile = "/nonexistent/none.wav"; });
    AQRecorder recorder;
    EXPECT_FALSE(recorder.StartRecord("recordedFile.aac"));
    EXPECT_FALSE(recorder.IsRunning());
}

TEST_F(AQRecorderTest, AStartThatFailsLeavesTheRecordingBeforeItAsItWas) {
    for (bool recordedBefore : {true, false}) {
        SCOPED_TRACE(recordedBefore);
        // Each round starts without a file, since the round before may have left one. Removing a
        // file that is not there is no error.
        std::filesystem::remove(recordedPath());
        AQRecorder recorder;
        // Stays empty in the round without an earlier recording, so the same comparison below also
        // covers the case where no file may exist.
        std::optional<std::string> before;
        if (recordedBefore) {
            ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
            advance(std::chrono::milliseconds(1000), std::chrono::milliseconds(100));
            recorder.StopRecord();
            before = platform::readFile(recordedPath());
            ASSERT_TRUE(before);
            // Guards against an empty comparison: the recording to be preserved must hold real
            // data.
            ASSERT_GT(before->size(), 1000u);
        }
        {
            // The inner block limits the missing microphone to this one start; the checks that
            // follow run with the fixture's settings again.
            ScopedSettings noMicrophone(
                [](platform::Settings& s) { s.audio.microphoneFile = "/nonexistent/none.wav"; });
            EXPECT_FALSE(recorder.StartRecord("recordedFile.aac"));
        }
        EXPECT_FALSE(recorder.IsRunning());
        EXPECT_EQ(recorder.Queue(), nullptr);
        // A failed start changes this answer in neither direction: it stays true after an earlier
        // good recording and false on a fresh recorder.
        EXPECT_EQ(recorder.HasRecorded(), recordedBefore);
        EXPECT_EQ(platform::readFile(recordedPath()), before);
        // Nothing of the failed start is left beside it.
        std::vector<std::string> files;
        // Listing the whole folder also catches a partial or temporary file under another name,
        // which reading the one known path would miss.
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(recordedPath()).parent_path())) {
            files.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(files, recordedBefore ? std::vector<std::string>{"recordedFile.aac"}
                                        : std::vector<std::string>{});
    }
}

TEST_F(AQRecorderTest, RecordBuffersHoldHalfASecondOfTheLargestPackets) {
    AQRecorder recorder;
    struct Case {
        CAStreamBasicDescription format;
        int expected;
    };
    // The fields are rate, format, flags, bytes per packet, frames per packet, bytes per frame,
    // channels, bits per channel and a reserved one. A zero means the value is not fixed and
    // selects another way of computing the size.
    CAStreamBasicDescription aac{44100, kAudioFormatMPEG4AAC, 0, 100, 1024, 0, 1, 0, 0};
    CAStreamBasicDescription pcm{8000, kAudioFormatLinearPCM, 0, 2, 1, 2, 1, 16, 0};
    CAStreamBasicDescription noFramesPerPacket{8000, kAudioFormatMPEG4AAC, 0, 10, 0, 0, 1, 0, 0};
    // Half a second at 100 Hz is 50 frames, which is 0 whole packets of 1024. One packet is taken
    // instead, so the buffer is 7 bytes and never empty.
    CAStreamBasicDescription tiny{100, kAudioFormatMPEG4AAC, 0, 7, 1024, 0, 1, 0, 0};
    const Case cases[] = {
        {aac, 21 * 100},                 // 22050 frames / 1024 = 21 packets
        {pcm, 4000 * 2},                 // bytes per frame
        {noFramesPerPacket, 4000 * 10},  // one packet a frame
        {tiny, 7},                       // no whole packet counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recorder.ComputeRecordBufferSize(&c.format, 0.5f), c.expected);
    }
    // Without a fixed packet size the queue's largest packet counts: 768
    // bytes a channel for AAC.
    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    auto format = recorder.DataFormat();
    // Whole packets are counted before multiplying, so this is 21 * 768 = 16128. The player's
    // calculation keeps the fraction and gets 16537 for the same numbers.
    EXPECT_EQ(recorder.ComputeRecordBufferSize(&format, 0.5f), 21 * 768);
    recorder.StopRecord();
}

TEST_F(AQRecorderTest, ThePlayerPlaysTheRecordingIntoTheSpeakerAndSaysWhenItStopped) {
    AQRecorder recorder;
    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    advance(std::chrono::milliseconds(1500), std::chrono::milliseconds(100));
    recorder.StopRecord();

    int stopped = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The callback counts into a local variable, so the observer is removed before the test ends.
    auto observer = center.addObserver(kPlaybackQueueStoppedNotification, nullptr,
                                       [&](const platform::Notification&) { ++stopped; });
    AQPlayer player;
    player.CreateQueueForFile(recordedPath());
    ASSERT_TRUE(player.FilePath());
    ASSERT_TRUE(player.IsInitialized());
    EXPECT_GE(player.BufferByteSize(), 16384u);
    ASSERT_EQ(player.StartQueue(false), noErr);
    EXPECT_TRUE(player.IsRunning());
    // Half way through, it pauses and resumes where it was.
    advance(std::chrono::milliseconds(700));
    // Pausing silences the speaker but does not end playback: the queue still counts as running.
    EXPECT_EQ(player.PauseQueue(), noErr);
    auto heardAtPause = speaker->heard().size();
    advance(std::chrono::milliseconds(500));
    EXPECT_EQ(speaker->heard().size(), heardAtPause);
    EXPECT_TRUE(player.IsRunning());
    // Passing true resumes at the paused position, while false starts the file from its beginning.
    // The length check below would come out too long if this start went back to the beginning.
    ASSERT_EQ(player.StartQueue(true), noErr);
    advance(std::chrono::milliseconds(1500));
    // Exactly one notification for the whole run means that the pause and the resume sent none.
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(player.IsRunning());
    center.removeObserver(observer);

    const std::string& heard = speaker->heard();
    double seconds = double(heard.size() / 2) / kAQRecorderTestRate;
    EXPECT_GT(seconds, 1.48);
    EXPECT_LT(seconds, 1.6);
    EXPECT_NEAR(audio_test::pitch(heard, kAQRecorderTestRate, 4410, 4410 * 13), 440.0, 2.0);
    EXPECT_EQ(speaker->format().sampleRate, kAQRecorderTestRate);
    EXPECT_EQ(speaker->format().channels, 1);

    // Played again from the start, it plays the same samples.
    speaker->clearHeard();
    ASSERT_EQ(player.StartQueue(false), noErr);
    advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(speaker->heard().size(), heard.size());
}

TEST_F(AQRecorderTest, TheQueueMetersTheLevelOfWhatItHears) {
    AQRecorder recorder;
    ASSERT_TRUE(recorder.StartRecord("recordedFile.aac"));
    // The queue belongs to the recorder and is used here only while the recording runs.
    auto* queue = recorder.Queue();
    ASSERT_NE(queue, nullptr);
    AudioQueueLevelMeterState level;
    EXPECT_NE(queue->currentLevelMeterDB(&level, 1), noErr);  // metering off
    ASSERT_EQ(queue->setLevelMetering(true), noErr);
    // Metering was switched on only now, so some sound must arrive before there is a level to
    // read. Two microphone intervals provide it.
    advance(std::chrono::milliseconds(200), std::chrono::milliseconds(100));
    ASSERT_EQ(queue->currentLevelMeterDB(&level, 1), noErr);
    // A sine of half scale: average -9 dB, peak -6 dB.
    EXPECT_NEAR(level.mAveragePower, -9.03, 0.2);
    EXPECT_NEAR(level.mPeakPower, -6.02, 0.2);
    recorder.StopRecord();
}

}  // namespace
