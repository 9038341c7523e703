#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMediaPlayer>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/NotificationCenter.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/AudioPlayer.h"
#include "ui/kit/MoviePlayerController.h"

namespace {

using testing_support::TempDir;

// Media made by ffmpeg for the test: a tone, and a test picture with a tone.
bool makeMedia(const std::string& args, const std::filesystem::path& out) {
    const std::string command =
        "ffmpeg -loglevel error -nostdin -y " + args + " '" + out.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(out);
}

// The decoders answer on their own threads: wait, in real time, for them.
bool waitFor(const std::function<bool()>& done, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

class MediaPlayersTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::app(); }

    // A silent test picture of four seconds at 15 pictures a second, ready
    // to play; null when ffmpeg could not make it.
    std::unique_ptr<kit::MoviePlayerController> silentClip() {
        const auto movie = dir / "clip.mp4";
        if (!makeMedia("-f lavfi -i testsrc=size=160x120:rate=15:duration=4 -c:v libx264 "
                       "-pix_fmt yuv420p",
                       movie)) {
            return nullptr;
        }
        return kit::MoviePlayerController::create(movie.string());
    }

    TempDir dir;
};

TEST_F(MediaPlayersTest, AnAudioPlayerKnowsItsDurationAtOnceAndPlaysToTheEnd) {
    const auto song = dir / "tone.mp3";
    ASSERT_TRUE(makeMedia("-f lavfi -i sine=frequency=440:duration=1.5 -b:a 64k", song));
    std::string error;
    auto player = kit::AudioPlayer::create(song.string(), &error);
    ASSERT_TRUE(player) << error;
    EXPECT_NEAR(player->duration(), 1.5, 0.1);
    int ended = 0;
    bool success = false;
    player->onFinishedPlaying = [&](bool ok) {
        ++ended;
        success = ok;
    };
    ASSERT_TRUE(player->prepareToPlay());
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(waitFor([&] { return player->currentTime() > 0.2 || ended > 0; }));
    EXPECT_TRUE(waitFor([&] { return ended > 0; }));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(success);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(MediaPlayersTest, AnAudioPlayerRefusesWhatHoldsNoSound) {
    ASSERT_TRUE(platform::writeFileAtomically(dir / "noise.mp3", std::string(4096, 'x')));
    std::string error;
    EXPECT_FALSE(kit::AudioPlayer::create((dir / "noise.mp3").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(kit::AudioPlayer::create((dir / "missing.mp3").string(), &error));
}

TEST_F(MediaPlayersTest, TheSystemVolumeIsClampedAndTellsOfEachChange) {
    int posts = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kSystemVolumeDidChangeNotification, nullptr, [&](const auto&) { ++posts; });
    kit::SystemVolume::setVolume(0.25);
    kit::SystemVolume::setVolume(0.25);
    EXPECT_EQ(kit::SystemVolume::volume(), 0.25);
    kit::SystemVolume::setVolume(7);
    EXPECT_EQ(kit::SystemVolume::volume(), 1.0);
    kit::SystemVolume::setVolume(-1);
    EXPECT_EQ(kit::SystemVolume::volume(), 0.0);
    EXPECT_EQ(posts, 3);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    kit::SystemVolume::setVolume(kit::SystemVolume::kDefaultVolume);
}

TEST_F(MediaPlayersTest, AMovieBecomesPlayableAndItsPositionAdvances) {
    const auto movie = dir / "clip.mp4";
    ASSERT_TRUE(
        makeMedia("-f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi -i "
                  "sine=duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                  movie));
    auto player = kit::MoviePlayerController::create(movie.string());
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), 2.0, 0.2);
    int finished = -1;
    player->onPlaybackDidFinish = [&](int reason) { finished = reason; };
    // Whoever observes the players hears the end too, with its reason.
    std::vector<int> told;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kMoviePlayerPlaybackDidFinishNotification, player.get(), [&](const auto& note) {
            told.push_back(note.userInfo.at(kMoviePlayerPlaybackDidFinishReasonUserInfoKey));
        });
    player->prepareToPlay();
    player->play();
    EXPECT_TRUE(waitFor([&] {
        return (player->loadState() & kit::MoviePlayerController::kLoadStatePlayable) != 0;
    }));
    EXPECT_TRUE(waitFor([&] { return player->currentPlaybackTime() > 0.3 || finished >= 0; }));
    EXPECT_NE(finished, kit::MoviePlayerController::kFinishReasonPlaybackError);
    EXPECT_TRUE(waitFor([&] { return finished >= 0; }));
    EXPECT_EQ(finished, kit::MoviePlayerController::kFinishReasonPlaybackEnded);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(told, std::vector<int>{kit::MoviePlayerController::kFinishReasonPlaybackEnded});
}

// The main thread may be busy for seconds (a long layout, a screenshot and
// its checks, a machine whose cores are shared): the movie starts and plays
// on all the same, and the picture shows where it has got to once the main
// thread looks again.
TEST_F(MediaPlayersTest, AMoviePlaysOnWhileTheMainThreadIsBusy) {
    auto player = silentClip();
    ASSERT_TRUE(player);
    int finished = -1;
    player->onPlaybackDidFinish = [&](int reason) { finished = reason; };
    player->prepareToPlay();
    player->play();
    // No event of the main thread is served meanwhile: the position is
    // asked of the pipeline itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (player->currentPlaybackTime() <= 0.5 && std::chrono::steady_clock::now() < end) {
        QThread::msleep(5);
    }
    EXPECT_GT(player->currentPlaybackTime(), 0.5);
    player->pause();
    EXPECT_TRUE(waitFor([&] {
        const auto shown = player->pictureTime();
        return (shown && *shown > 0.4) || finished >= 0;
    }));
    EXPECT_EQ(finished, -1);
}

// Paused and moved to a second, the movie shows that second's picture: a
// moment the same on every run.
TEST_F(MediaPlayersTest, APausedMovieShowsThePictureOfTheSecondItIsMovedTo) {
    auto player = silentClip();
    ASSERT_TRUE(player);
    player->view()->setFrame(QRectF(0, 0, 160, 120));
    player->prepareToPlay();
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->currentPlaybackTime() > 0.2; }));
    player->pause();
    for (double second : {1.0, 2.0, 0.0}) {
        player->setCurrentPlaybackTime(second);
        EXPECT_TRUE(waitFor([&] {
            const auto shown = player->pictureTime();
            return shown && std::abs(*shown - second) < 0.5 / 15;
        })) << second
            << ": the picture of " << player->pictureTime().value_or(-1) << " s shown";
        // The picture fills the view: the test pattern's bars, not the black behind.
        const QImage picture = player->view()->snapshot();
        EXPECT_NE(picture.pixelColor(picture.rect().center()), QColor(Qt::black)) << second;
    }
}

TEST_F(MediaPlayersTest, NoMoviePlayerForAFileThatIsNoMovie) {
    ASSERT_TRUE(platform::writeFileAtomically(dir / "broken.mov", "not a movie at all"));
    EXPECT_FALSE(kit::MoviePlayerController::create((dir / "broken.mov").string()));
    EXPECT_FALSE(kit::MoviePlayerController::create((dir / "gone.mov").string()));
}

TEST_F(MediaPlayersTest, TheMoviesDoneButtonLeavesFullScreen) {
    const auto movie = dir / "short.mp4";
    ASSERT_TRUE(
        makeMedia("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 "
                  "-pix_fmt yuv420p",
                  movie));
    auto player = kit::MoviePlayerController::create(movie.string());
    ASSERT_TRUE(player);
    kit::Window window(568, 320);
    window.rootView()->addSubview(player->view());
    player->view()->setFrame(QRectF(0, 0, 568, 320));
    player->setFullscreen(true, true);
    EXPECT_FALSE(player->doneButton()->superview()->isHidden());
    EXPECT_EQ(player->doneButton()->superview()->frame().width(), 568);
    int exits = 0;
    player->onDidExitFullscreen = [&] { ++exits; };
    uitest::tap(window, player->doneButton()->frameInWindow().center());
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(player->isFullscreen());
}

}  // namespace
