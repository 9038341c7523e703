/*
 * Exercises the camera, the file microphone, the lookup of other applications, the outbox and the
 * recorded movie player without any real device. The tests lay out files in temporary folders,
 * call a service, and compare what comes back with the bytes or records put in. The installed
 * camera, the clock, the settings and the environment belong to the whole process, so a test that
 * replaces one puts it back or clears it before it ends. The microphone test steps a manual clock
 * and then turns the main run loop, in that order, to have samples delivered.
 */
#include "platform/Services.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileUtil.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

using platform::Camera;
using platform::MediaKind;
using testing_support::TempDir;
using testing_support::TempHome;

namespace {

// A 16-bit PCM WAV file of the given samples.
std::string wav(int rate, int channels, const std::string& samples) {
    // Writes the low n bytes of v, least first, as WAV numbers are stored: le(8000, 4) is 40 1f 00
    // 00, since 8000 is 0x1f40.
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(char((v >> (8 * i)) & 0xff));
        return s;
    };
    // These fields must add up to the 16 bytes that the chunk header below states. For 22050 Hz
    // stereo the byte rate is 22050 * 2 * 2 = 88200 and a frame takes 4 bytes.
    std::string fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2, 4) +
                      le(channels * 2, 2) + le(16, 2);
    // The LIST chunk makes the reader skip a chunk it has no use for. Its size is odd, so a zero
    // byte that the size does not count follows it; a reader that ignored the padding would look
    // for "data" one byte too early.
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "LIST" + le(3, 4) + "abc" +
                       std::string(1, '\0') + "data" + le(samples.size(), 4) + samples;
    // The RIFF size counts what follows the size field, "WAVE" included.
    return "RIFF" + le(body.size(), 4) + body;
}

}  // namespace

TEST(ServicesTest, TheCameraTakesItsFolderShotsInNameOrder) {
    TempHome home;
    TempDir folder;
    // Written out of name order, so a.jpg can come first only by its name. The upper-case ending
    // must count as a movie all the same.
    ASSERT_TRUE(platform::writeFileAtomically(folder / "b.MOV", "movie-b"));
    ASSERT_TRUE(platform::writeFileAtomically(folder / "a.jpg", "photo-a"));
    ASSERT_TRUE(platform::writeFileAtomically(folder / "c.png", "photo-c"));
    ASSERT_TRUE(platform::writeFileAtomically(folder / "notes.txt", "not a shot"));

    Camera camera(folder.path());
    EXPECT_TRUE(camera.isAvailable());
    EXPECT_EQ(camera.mediaTypes(), (std::vector<MediaKind>{MediaKind::Photo, MediaKind::Movie}));

    // The camera keeps its place between calls and passes over kinds that are not allowed. After
    // a.jpg and b.MOV the next photo is c.png; past the end it starts over at a.jpg, and from
    // there the next movie is b.MOV again.
    struct Step {
        std::vector<MediaKind> allowed;
        MediaKind kind;
        const char* bytes;
    } steps[] = {
        {{MediaKind::Photo, MediaKind::Movie}, MediaKind::Photo, "photo-a"},
        {{MediaKind::Photo, MediaKind::Movie}, MediaKind::Movie, "movie-b"},
        {{MediaKind::Photo}, MediaKind::Photo, "photo-c"},
        {{MediaKind::Photo}, MediaKind::Photo, "photo-a"},  // starts over
        {{MediaKind::Movie}, MediaKind::Movie, "movie-b"},
    };
    // a.jpg and b.MOV are both taken twice, so a camera that handed out one path per source file
    // would fail the insert.
    std::set<std::filesystem::path> files;
    for (const auto& step : steps) {
        auto shot = camera.takeShot(step.allowed);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->kind, step.kind);
        EXPECT_EQ(platform::readFile(shot->file), step.bytes);
        EXPECT_TRUE(files.insert(shot->file).second) << "each shot is a file of its own";
    }
    // The folder itself is left as it was.
    EXPECT_EQ(platform::readFile(folder / "a.jpg"), "photo-a");
}

TEST(ServicesTest, WithoutAFolderThereIsNoCamera) {
    TempHome home;
    TempDir empty;
    struct Case {
        std::filesystem::path folder;
        bool available;
    } cases[] = {{"", false}, {empty / "missing", false}, {empty.path(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Camera camera(c.folder);
        EXPECT_EQ(camera.isAvailable(), c.available);
        EXPECT_EQ(camera.hasFrontCamera(), c.available);
        // An existing folder is enough to be available, even an empty one, but the kinds come from
        // the files in it: here there are none, and no shot either.
        EXPECT_TRUE(camera.mediaTypes().empty());
        EXPECT_FALSE(camera.takeShot({MediaKind::Photo, MediaKind::Movie}));
    }
    testing_support::ScopedSettings none(
        [](platform::Settings& s) { s.services.cameraFolder = ""; });
    // The setting is emptied first, so that the shared camera asked for next has no folder.
    // shared() still gives a camera to ask.
    Camera::install(nullptr);
    EXPECT_FALSE(Camera::shared()->isAvailable());
    Camera::install(nullptr);
}

TEST(ServicesTest, TheFileMicrophoneDeliversTheSamplesInRealTime) {
    // Time passes only as the test advances it, so a second of sound needs no second of waiting.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    TempDir dir;
    std::string samples;
    // The samples count upwards, so a lost, repeated or swapped piece shows in the comparison.
    // Sample 300, 0x012c, is stored as 2c 01.
    for (int i = 0; i < 8000; ++i) {  // 1 s of 8 kHz mono
        samples.push_back(char(i & 0xff));
        samples.push_back(char(i >> 8));
    }
    ASSERT_TRUE(platform::writeFileAtomically(dir / "voice.wav", wav(8000, 1, samples)));
    platform::FileMicrophone mic(dir / "voice.wav");
    std::string heard;
    int chunks = 0;
    bool ended = false;
    mic.onSamples = [&](std::string_view pcm) {
        heard.append(pcm);
        ++chunks;
    };
    mic.onEnded = [&] { ended = true; };

    platform::AudioFormat stereo{8000, 2};
    // The file is mono, so a stereo start is refused, and the refusal leaves the microphone fit to
    // be started with the right format.
    EXPECT_FALSE(mic.start(stereo));
    platform::AudioFormat mono{8000, 1};
    ASSERT_TRUE(mic.start(mono));
    EXPECT_TRUE(mic.isRecording());
    auto& loop = platform::RunLoop::main();
    for (int step = 0; step < 5; ++step) {
        clock->advance(std::chrono::milliseconds(100));
        loop.runOnce(std::chrono::milliseconds(0));
    }
    EXPECT_EQ(heard, samples.substr(0, 5 * 1600));  // 100 ms = 800 samples
    EXPECT_FALSE(ended);
    // Five steps bring the other 4000 samples. The sixth leaves room for the end to be reported
    // and must add no chunk, hence 10 chunks in 11 steps.
    for (int step = 0; step < 6; ++step) {
        clock->advance(std::chrono::milliseconds(100));
        loop.runOnce(std::chrono::milliseconds(0));
    }
    EXPECT_EQ(heard, samples);
    EXPECT_EQ(chunks, 10);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(mic.isRecording());
    // The clock is shared by the process; later tests need the real one back.
    platform::Clock::installReal();
}

TEST(ServicesTest, OnlySixteenBitPcmIsReadAsWav) {
    TempDir dir;
    // A stereo frame is 4 bytes, so of these 9 bytes two frames are read and the "y" is dropped.
    std::string good = wav(22050, 2, std::string(8, 'x') + "y");  // a torn last frame
    std::string floatFormat = good;
    // The fmt fields start at byte 20: 12 for the RIFF header and 8 for the chunk's own. The bits
    // per sample lie 14 bytes further, at 34.
    floatFormat[20] = 3;  // format tag 3: IEEE float
    std::string eightBit = good;
    eightBit[34] = 8;
    struct Case {
        std::string bytes;
        bool read;
    } cases[] = {{good, true},
                 {floatFormat, false},
                 {eightBit, false},
                 {"RIFF", false},
                 {"", false},
                 {good.substr(0, 30), false},
                 {"RIFX" + good.substr(4), false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::writeFileAtomically(dir / "a.wav", c.bytes));
        auto read = platform::FileMicrophone::readWav(dir / "a.wav");
        EXPECT_EQ(bool(read), c.read);
        if (read) {
            EXPECT_EQ(read->first.sampleRate, 22050);
            EXPECT_EQ(read->first.channels, 2);
            EXPECT_EQ(read->second, std::string(8, 'x'));
        }
    }
}

// The texts break the plain type/subtype form in different ways: no slash, a leading dash, blanks
// and a semicolon, dots, a second slash, a line break, shell signs.
TEST(ServicesTest, OnlyPlainMimeTypesReachTheHelper) {
    // Whatever the desktop answers, these never become a helper's argument.
    for (const char* type : {"", "text", "-h/x", "text/plain; rm -rf", "../../x", "a/b/c",
                             "text/plain\n", "$(id)/x"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(platform::OtherApplications::defaultApplicationFor(type), "");
    }
}

TEST(ServicesTest, TheDesktopHelperAnswersForAnUnknownType) {
    TempHome home;
    // A fresh home has no application for a made-up type.
    setenv("XDG_DATA_HOME", (home.root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.root() / "config").c_str(), 1);
    EXPECT_EQ(platform::OtherApplications::defaultApplicationFor("application/x-kestrova-none"),
              "");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(ServicesTest, TheOutboxKeepsOneRecordALineInAPrivateFile) {
    TempHome home;
    EXPECT_TRUE(platform::Outbox::read("messages.jsonl").empty());
    ASSERT_TRUE(platform::Outbox::append("messages.jsonl", {{"body", "快来下载"}}));
    // The line break has to be escaped in the file, or this record would take two lines and be
    // read as neither.
    ASSERT_TRUE(platform::Outbox::append("messages.jsonl", {{"body", "line\nbreak"}}));
    auto records = platform::Outbox::read("messages.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["body"], "快来下载");
    EXPECT_EQ(records[1]["body"], "line\nbreak");
    struct stat st {};
    ASSERT_EQ(::stat((platform::Outbox::folder() / "messages.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServicesTest, AnOutboxLineNestedTooDeepIsSkippedLikeADamagedOne) {
    TempHome home;
    ASSERT_TRUE(platform::Outbox::append("messages.jsonl", {{"body", "first"}}));
    {
        // The block closes the stream, so both lines are in the file before the next append. The
        // first is well-formed JSON and fails by its depth alone.
        std::ofstream out(platform::Outbox::folder() / "messages.jsonl", std::ios::app);
        out << std::string(100000, '[') << std::string(100000, ']') << "\n";
        out << "{not json\n";
    }
    ASSERT_TRUE(platform::Outbox::append("messages.jsonl", {{"body", "last"}}));
    auto records = platform::Outbox::read("messages.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["body"], "first");
    EXPECT_EQ(records[1]["body"], "last");
}

TEST(ServicesTest, TheRecordedMoviePlayerReportsOneEndPerPlay) {
    platform::RecordedMoviePlayer player;
    std::vector<int> reasons;
    player.onFinished = [&](int reason) { reasons.push_back(reason); };
    player.play("/v/a.mov");
    EXPECT_TRUE(player.isPlaying());
    // The error ends the play with reason 1, so the stop() after it reports nothing; the second
    // play is ended by stop() itself, with reason 2.
    player.finish(platform::MoviePlayer::kPlaybackError);
    player.stop();  // already ended: nothing more
    player.play("/v/b.mov");
    player.stop();
    EXPECT_EQ(player.played, (std::vector<std::string>{"/v/a.mov", "/v/b.mov"}));
    EXPECT_EQ(reasons, (std::vector<int>{1, 2}));
}
