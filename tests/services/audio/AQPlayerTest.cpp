/*
 * Plays AAC files through AQPlayer without real sound or real waiting. The fixture installs a
 * manual clock and a scripted speaker, and advance() moves that clock in small steps while turning
 * the main run loop, which carries playback forward. Test files come from the ffmpeg program, so
 * the player is measured against an encoder other than the project's own. A test opens a file with
 * CreateQueueForFile, starts the queue, advances past the end and then examines the samples the
 * speaker heard.
 */
#include "services/audio/AQPlayer.h"

#include <gtest/gtest.h>

#include "platform/Adts.h"
#include "platform/Clock.h"
#include "platform/FileUtil.h"
#include "platform/RunLoop.h"
#include "platform/Speaker.h"
#include "platform/Subprocess.h"
#include "services/audio/AudioTestSupport.h"
#include "support/TempDir.h"

using testing_support::ScopedSettings;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

class AQPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::Clock::install(clock);
        speaker = std::make_shared<platform::ScriptedSpeaker>();
        platform::Speaker::install(speaker);
    }
    void TearDown() override {
        // One last turn of the loop lets work that is already due run while the scripted speaker
        // and the manual clock are still installed.
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
        platform::Speaker::install(nullptr);
        platform::Clock::installReal();
    }
    // Time moves in steps of 20 ms with one turn of the loop after each, so work due at different
    // moments is not lumped into one jump. A length that is no multiple of 20 is rounded up: 50 ms
    // advances the clock by 60.
    void advance(std::chrono::milliseconds by) {
        for (auto done = std::chrono::milliseconds(0); done < by;
             done += std::chrono::milliseconds(20)) {
            clock->advance(std::chrono::milliseconds(20));
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
        }
    }
    // An ADTS file made by the ffmpeg program from a second of a tone.
    std::string ffmpegAdts(const std::string& name, int rate, int channels) {
        auto wav = dir / (name + ".wav");
        std::string samples = audio_test::tone(1000, 1.0, rate);
        // The tone is 16-bit mono. Writing each two-byte sample twice gives interleaved stereo
        // with equal channels, so one channel is enough to judge the pitch later.
        if (channels == 2) {
            std::string stereo;
            for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
                stereo.append(samples, i, 2);
                stereo.append(samples, i, 2);
            }
            samples = stereo;
        }
        EXPECT_TRUE(
            platform::writeFileAtomically(wav, audio_test::wavFile(rate, channels, samples)));
        auto out = (dir / (name + ".aac")).string();
        auto run = platform::runProgram(
            {"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-f", "adts", out},
            std::chrono::seconds(60));
        EXPECT_TRUE(run && run->exitStatus == 0);
        return out;
    }

    TempHome home;
    TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::ScriptedSpeaker> speaker;
};

TEST_F(AQPlayerTest, PlaybackBuffersAreHalfASecondWithinTheirBounds) {
    struct Case {
        double rate;
        std::uint32_t framesPerPacket;
        std::uint32_t maxPacket;
        std::uint32_t size;
        std::uint32_t packets;
    };
    // In the first row half a second is 22050 frames, or 21.53 packets of 1024. Times 768 bytes
    // that is 16537.5, cut to 16537. The packet count is then the final size divided by the
    // largest packet, rounded down: 16537 / 768 gives 21. The bounds are applied before that
    // division, which is why the second row holds 16384 / 10 = 1638 packets and not 21.
    const Case cases[] = {
        {44100, 1024, 768, 16537, 21},    // 21.5 packets of the largest size
        {44100, 1024, 10, 16384, 1638},   // below 16 KiB: raised to it
        {44100, 1024, 8000, 65536, 8},    // above 64 KiB: cut to it
        {44100, 0, 100, 65536, 655},      // no fixed frames per packet
        {44100, 0, 70000, 70000, 1},      // ... unless a packet is larger
        {8000, 1024, 100000, 100000, 1},  // one packet larger than 64 KiB
    };
    for (const auto& c : cases) {
        CAStreamBasicDescription format;
        format.mSampleRate = c.rate;
        format.mFormatID = kAudioFormatMPEG4AAC;
        format.mFramesPerPacket = c.framesPerPacket;
        std::uint32_t size = 0;
        std::uint32_t packets = 0;
        AQPlayer::CalculateBytesForTime(format, c.maxPacket, 0.5, &size, &packets);
        EXPECT_EQ(size, c.size) << c.framesPerPacket << " " << c.maxPacket;
        EXPECT_EQ(packets, c.packets) << c.framesPerPacket << " " << c.maxPacket;
    }
}

TEST_F(AQPlayerTest, AnotherEncodersAdtsFilePlaysAtItsRateAndChannels) {
    struct Case {
        int rate;
        int channels;
    };
    for (const Case& c : {Case{44100, 2}, Case{8000, 1}, Case{48000, 1}}) {
        // The speaker is shared by all rounds, so what the round before played has to go before
        // this one is measured.
        speaker->clearHeard();
        auto path = ffmpegAdts("tone" + std::to_string(c.rate), c.rate, c.channels);
        AQPlayer player;
        player.CreateQueueForFile(path);
        ASSERT_TRUE(player.FilePath());
        EXPECT_EQ(player.DataFormat().mSampleRate, c.rate);
        EXPECT_EQ(player.DataFormat().mChannelsPerFrame, std::uint32_t(c.channels));
        ASSERT_EQ(player.StartQueue(false), noErr);
        // Two simulated seconds are ample for a tone of one second, so the queue must have run out
        // and stopped by itself.
        advance(std::chrono::milliseconds(2000));
        EXPECT_FALSE(player.IsRunning());
        EXPECT_EQ(speaker->format().sampleRate, c.rate);
        EXPECT_EQ(speaker->format().channels, c.channels);
        std::string mono;
        const std::string& heard = speaker->heard();
        // One step is a whole interleaved frame, 2 bytes for mono and 4 for stereo, and only the
        // first channel's sample is kept.
        for (std::size_t i = 0; i + 1 < heard.size(); i += 2 * c.channels) {
            mono.append(heard, i, 2);
        }
        double seconds = double(mono.size() / 2) / c.rate;
        EXPECT_GT(seconds, 0.99);
        // The allowance is three AAC frames of 1024 samples, so it depends on the rate: about 0.07
        // s at 44100 Hz but 0.38 s at 8000 Hz.
        EXPECT_LT(seconds, 1.0 + 3.0 * 1024 / c.rate);  // priming and padding
        EXPECT_NEAR(audio_test::pitch(mono, c.rate, c.rate / 10, c.rate * 9 / 10), 1000.0, 5.0);
    }
}

TEST_F(AQPlayerTest, FilesThatAreNotAacAreNotOpened) {
    auto mp3Wav = dir / "a.wav";
    ASSERT_TRUE(platform::writeFileAtomically(
        mp3Wav, audio_test::wavFile(44100, 1, audio_test::tone(440, 0.5))));
    auto mp3 = (dir / "a.mp3").string();
    auto run = platform::runProgram(
        {"ffmpeg", "-v", "error", "-y", "-i", mp3Wav.string(), "-c:a", "libmp3lame", mp3},
        std::chrono::seconds(60));
    // An ffmpeg built without the MP3 encoder fails here. The MP3 case is then left out and the
    // remaining paths are still tested.
    bool haveMp3 = run && run->exitStatus == 0;
    std::vector<std::string> paths = {mp3Wav.string(), (dir / "missing.aac").string(), ""};
    if (haveMp3) {
        paths.push_back(mp3);
    }
    ASSERT_TRUE(platform::writeFileAtomically(dir / "empty.aac", ""));
    paths.push_back((dir / "empty.aac").string());
    // An ADTS frame starts with twelve set bits, which a run of the letter x never contains, so
    // there is no frame to find despite the file's extension.
    ASSERT_TRUE(platform::writeFileAtomically(dir / "text.aac", std::string(5000, 'x')));
    paths.push_back((dir / "text.aac").string());
    // A directory exists and carries the right extension, but it cannot be read as a stream.
    std::filesystem::create_directories(dir / "folder.aac");
    paths.push_back((dir / "folder.aac").string());
    for (const auto& path : paths) {
        AQPlayer player;
        player.CreateQueueForFile(path);
        EXPECT_FALSE(player.FilePath()) << path;
        EXPECT_FALSE(player.IsInitialized()) << path;
        // A player whose file was refused must report an error on starting, not run an empty
        // queue.
        EXPECT_NE(player.StartQueue(false), noErr) << path;
        EXPECT_FALSE(player.IsRunning());
    }
}

TEST_F(AQPlayerTest, ATruncatedStreamPlaysItsWholeFramesOnly) {
    auto path = ffmpegAdts("cut", 44100, 1);
    auto bytes = platform::readFile(path);
    ASSERT_TRUE(bytes);
    // The scan of the uncut stream serves twice: its frame count is the measure for the cut file,
    // and its payload offsets tell where to write the noise further down.
    auto whole = platform::AdtsIndex::scan(*bytes);
    ASSERT_TRUE(whole);
    // Cut in the middle of a frame, then garbage after a whole frame.
    std::string cut = bytes->substr(0, bytes->size() - 100);
    ASSERT_TRUE(platform::writeFileAtomically(dir / "cut.aac", cut));
    auto index = platform::AdtsIndex::scan(cut);
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->endedEarly);
    EXPECT_LT(index->frames.size(), whole->frames.size());

    AQPlayer player;
    player.CreateQueueForFile((dir / "cut.aac").string());
    ASSERT_TRUE(player.FilePath());
    ASSERT_EQ(player.StartQueue(false), noErr);
    advance(std::chrono::milliseconds(2000));
    EXPECT_FALSE(player.IsRunning());
    // Each whole mono frame decodes to 1024 samples of two bytes. The exact product shows that the
    // partial frame at the end adds nothing, not even silence.
    EXPECT_EQ(speaker->heard().size(), index->frames.size() * 1024 * 2);

    // Frames whose payload is noise decode to nothing and are skipped.
    std::string noisy = *bytes;
    // Every third frame is spoiled, but only in its payload. The headers keep their lengths, so
    // the frame boundaries can still be found and the damage reaches the decoder, not the scan.
    for (std::size_t i = 0; i < whole->frames.size(); i += 3) {
        const auto& f = whole->frames[i];
        for (std::uint32_t k = 0; k < f.payloadSize; ++k) {
            noisy[f.payloadOffset + k] = char((k * 131 + i) & 0xff);
        }
    }
    ASSERT_TRUE(platform::writeFileAtomically(dir / "noisy.aac", noisy));
    AQPlayer noisyPlayer;
    noisyPlayer.CreateQueueForFile((dir / "noisy.aac").string());
    ASSERT_EQ(noisyPlayer.StartQueue(false), noErr);
    advance(std::chrono::milliseconds(2000));
    // Only the end of playback is required here. How much of the damaged stream is heard is left
    // open.
    EXPECT_FALSE(noisyPlayer.IsRunning());
}

TEST_F(AQPlayerTest, StoppingAtOnceDropsWhatIsQueued) {
    auto path = ffmpegAdts("stop", 44100, 1);
    AQPlayer player;
    player.CreateQueueForFile(path);
    ASSERT_EQ(player.StartQueue(false), noErr);
    // After 200 ms most of the one-second tone is still to come, so the stop has something to
    // drop.
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(player.StopQueue(), noErr);
    // The amount is taken right after the stop. Another simulated second must add nothing to it,
    // which would fail if queued buffers were still played out.
    auto heard = speaker->heard().size();
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(speaker->heard().size(), heard);
    EXPECT_FALSE(player.IsRunning());
    // Stopping alone keeps the file. Disposing of the queue also forgets the path, and starting
    // fails until a file is opened again.
    player.DisposeQueue(true);
    EXPECT_FALSE(player.FilePath());
    EXPECT_NE(player.StartQueue(false), noErr);
}

}  // namespace
