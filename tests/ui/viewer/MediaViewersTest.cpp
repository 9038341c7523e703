#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <cstdlib>

#include "platform/Services.h"
#include "support/SmallDisk.h"
#include "ui/UiTest.h"
#include "ui/kit/Alert.h"
#include "ui/kit/AudioPlayer.h"
#include "ui/kit/Slider.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/viewer/MusicConsumer.h"
#include "ui/viewer/UnKnownFileConsumer.h"
#include "ui/viewer/VideoConsumer.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;
using namespace std::chrono_literals;

namespace {

// Media made by ffmpeg for the test.
std::filesystem::path makeMedia(const std::filesystem::path& out, const std::string& args) {
    // The single quotes keep a path with spaces in one piece, as the long song name below needs,
    // so the path itself must hold no single quote. -y overwrites an existing file without asking
    // and -nostdin keeps ffmpeg off the test's own input.
    const std::string command =
        "ffmpeg -loglevel error -nostdin -y " + args + " '" + out.string() + "' >/dev/null 2>&1";
    // A missing ffmpeg ends here too, since the shell then returns a non-zero status. The empty
    // path is the only sign of failure because the output is thrown away, so callers assert on it
    // before they use the file.
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    return out;
}

// Joins a test picture and a tone of equal length, so that both a video and a sound track are
// there to decode. At 15 frames a second the default two seconds give about 30 frames.
std::filesystem::path makeMovie(const std::filesystem::path& out, int seconds = 2) {
    return makeMedia(
        out, "-f lavfi -i testsrc=size=160x120:rate=15:duration=" + std::to_string(seconds) +
                 " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                 " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
}

// ffmpeg picks the format from the extension of the output, so the name passed in decides it. The
// low bit rate keeps long songs small: 75 seconds at 32 kbit/s come to about 300 kB.
std::filesystem::path makeSong(const std::filesystem::path& out, int seconds) {
    return makeMedia(out, "-f lavfi -i sine=frequency=330:duration=" + std::to_string(seconds) +
                              " -ac 1 -ar 22050 -b:a 32k");
}

// The decoders answer on their own threads: real time passes meanwhile.
bool waitReal(const std::function<bool()>& done, int seconds = 20) {
    // The steady clock is not moved by changes of the system time, so the limit holds as real
    // seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is asked before the first round, so one that already holds costs no wait. Each
    // round then handles pending events for up to 20 ms and sleeps 5 ms, which leaves the decoder
    // threads time to run.
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more, so that a condition which came true in the last round still counts although
    // the time is up.
    return done();
}

// Titles of the action sheets now open, in the order showing() lists them. Comparing the whole
// vector also catches a sheet too many.
std::vector<QString> sheetTitles() {
    std::vector<QString> out;
    for (auto& sheet : kit::ActionSheet::showing()) {
        out.push_back(sheet->title());
    }
    return out;
}

}  // namespace

// Makes the navigation stack the window's root controller, so that the screen on top has a say in
// rotation, and clears alerts after each case.
class MediaViewersTest : public ViewerFixture {
protected:
    void SetUp() override {
        // Must run first: the next step uses shell and nav, which this class does not create
        // itself.
        ViewerFixture::SetUp();
        // The stack decides on rotation, as the application's does.
        shell->window->setRootViewController(nav);
    }
    void TearDown() override {
        // Open alerts are found through a static list, so one left behind could be counted by a
        // later case that expects an exact number.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        ViewerFixture::TearDown();
    }
    // Scratch folder for generated and hand-written local files. Cloud copies go to cachePath()
    // instead, which keeps the two sources apart.
    testing_support::TempDir dir;
};

// Follows a local video from the push to the done button: the turn to landscape, the loading
// panel, the player taking over once it is ready, and the way back to portrait.
TEST_F(MediaViewersTest, ALocalVideoTurnsTheScreenAndPlaysOverTheWholeWindow) {
    const auto movie = makeMovie(dir / "clip.mp4");
    ASSERT_FALSE(movie.empty());
    int willPresent = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kTakePhotoWillPresentNotification, nullptr, [&](const auto&) { ++willPresent; });
    // Gone with the case however it ends (a failed assertion returns early):
    // the observer counts into this case's own variable.
    struct Unobserve {
        // A local struct cannot use the variables of the function around it, so it keeps its own
        // copy of the id.
        decltype(id) observer;
        ~Unobserve() { platform::NotificationCenter::defaultCenter().removeObserver(observer); }
    } unobserve{id};
    auto viewer = std::make_shared<VideoConsumer>(movie.string());
    push(viewer);
    // Read before this case moves the time, so the notice has to come with the opening and exactly
    // once.
    EXPECT_EQ(willPresent, 1);
    // Gives the turn time to finish; the sizes below are those of the turned window.
    kit::advance(1s);
    // Landscape: the viewer and its loading panel follow the turned window.
    EXPECT_EQ(shell->window->size(), QSizeF(568, 320));
    EXPECT_EQ(viewer->view()->frameInWindow(), QRectF(0, 0, 568, 320));
    ASSERT_NE(viewer->mLoadingView(), nullptr);
    // The panel begins 44 points down and takes the rest of the height: 320 - 44 = 276.
    EXPECT_EQ(viewer->mLoadingView()->frame(), QRectF(0, 44, 568, 276));
    EXPECT_EQ(viewer->mTipLabel()->text(), QString::fromUtf8("加载中..."));
    // The player already exists while the panel still covers the wait, so its mere presence does
    // not mean that the video is ready.
    ASSERT_NE(viewer->mMoviePlayerControler(), nullptr);

    // The panel goes when the decoder has answered, which takes real time; advancing the
    // interface's time alone would not bring it about.
    ASSERT_TRUE(waitReal([&] { return viewer->mLoadingView() == nullptr; }));
    auto* player = viewer->mMoviePlayerControler();
    EXPECT_EQ(player->view()->superview(), viewer->view());
    EXPECT_EQ(player->view()->frameInWindow(), QRectF(0, 0, 568, 320));
    EXPECT_TRUE(player->isFullscreen());
    // A position past 0.3 of the clip's two seconds shows that frames really advance, not just
    // that the file was opened.
    EXPECT_TRUE(waitReal([&] { return player->currentPlaybackTime() > 0.3; }));

    // The player's done button goes back to the list, and portrait returns.
    uitest::tap(*shell->window, player->doneButton()->frameInWindow().center());
    // Long enough for both the return to the list and the turn back to 320 by 568.
    kit::advance(2s);
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(shell->window->size(), QSizeF(320, 568));
}

// Nothing is ever written at this path. The viewer has to notice that before it builds a panel or
// a player, since both must still be null after the alert.
TEST_F(MediaViewersTest, AVideoWhoseFileIsGoneSaysSoWithoutALoadingPanel) {
    auto viewer = std::make_shared<VideoConsumer>((dir / "deleted.mov").string());
    push(viewer);
    // Comparing the whole list also rules out a second alert for the same missing file.
    EXPECT_EQ(alertMessages(), std::vector<QString>{QString::fromUtf8("该文件不存在")});
    EXPECT_EQ(viewer->mLoadingView(), nullptr);
    EXPECT_EQ(viewer->mMoviePlayerControler(), nullptr);
}

// The panel stays after the failure because it carries the message; only its activity indicator
// goes.
TEST_F(MediaViewersTest, ACloudVideoThatFailsToDownloadSaysSoInThePanel) {
    useCloud();
    // Counted before the viewer is built, so that a request sent while the page opens is included
    // in the difference.
    const auto before = sStandIn->requests().size();
    auto viewer = std::make_shared<VideoConsumer>(failing(500), "/movies/clip.mp4");
    push(viewer);
    ASSERT_NE(viewer->mLoadingView(), nullptr);
    // The download may already have ended here: a small file comes back fast.
    ASSERT_TRUE(waitFor([&] { return viewer->mDownTaskId() == -1; }));
    // Asks for more requests than before, not for a fixed number, so the case does not depend on
    // how many one download takes.
    EXPECT_GT(sStandIn->requests().size(), before);
    EXPECT_EQ(viewer->mTipLabel()->text(), QString::fromUtf8("下载失败."));
    // Nothing turns over the words: the wait is over.
    ASSERT_NE(viewer->m_activityView(), nullptr);
    EXPECT_FALSE(viewer->m_activityView()->isAnimating());
    EXPECT_TRUE(viewer->m_activityView()->isHidden());
    EXPECT_FALSE(viewer->shouldUpdateInfo());
    EXPECT_EQ(viewer->mMoviePlayerControler(), nullptr);
    // Nothing may stay at the final cache path: a file there is played as the cached copy, as the
    // next case shows.
    EXPECT_FALSE(std::filesystem::exists(cachePath("/movies/clip.mp4")));
}

// The server would answer with a failure, so a player can only come from the file already in the
// cache.
TEST_F(MediaViewersTest, ACachedCloudVideoPlaysWithoutADownload) {
    useCloud();
    const auto cached = cachePath("/movies/cached.mp4");
    // ffmpeg does not create missing folders, so the cache folder has to exist before the movie is
    // written into it.
    std::filesystem::create_directories(cached.parent_path());
    ASSERT_FALSE(makeMovie(cached, 1).empty());
    const auto before = sStandIn->requests().size();
    auto viewer = std::make_shared<VideoConsumer>(failing(500), "/movies/cached.mp4");
    push(viewer);
    ASSERT_NE(viewer->mMoviePlayerControler(), nullptr);
    EXPECT_EQ(viewer->mMoviePlayerControler()->path(), cached.string());
    // A running download has an id above zero and an ended one leaves -1. Zero or less therefore
    // accepts both "none started" and "none running"; the request count below tells that none was
    // made.
    EXPECT_LE(viewer->mDownTaskId(), 0);
    EXPECT_EQ(viewer->mTipLabel()->text(), QString::fromUtf8("加载中..."));
    EXPECT_EQ(sStandIn->requests().size(), before);
}

// The movie is served as plain bytes and must be played from the cache path, not from the URL or
// from the local original.
TEST_F(MediaViewersTest, ACloudVideoIsDownloadedFirstAndThenPlays) {
    useCloud();
    std::string bytes;
    {
        const auto movie = makeMovie(dir / "remote.mp4", 1);
        ASSERT_FALSE(movie.empty());
        std::ifstream in(movie, std::ios::binary);
        // Reads the file byte by byte up to the end-of-stream iterator that {} stands for. The
        // stream is binary, so no byte is changed on the way.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto before = sStandIn->requests().size();
    auto viewer = std::make_shared<VideoConsumer>(serve(bytes), "/movies/remote.mp4");
    push(viewer);
    // The player's creation is awaited here, not its decoding, so the wait for downloads is
    // enough.
    ASSERT_TRUE(waitFor([&] { return viewer->mMoviePlayerControler() != nullptr; }));
    EXPECT_GT(sStandIn->requests().size(), before);
    EXPECT_EQ(viewer->mMoviePlayerControler()->path(), cachePath("/movies/remote.mp4").string());
    // The task id is already given back when the player appears, so a player and a running
    // download are never seen together here.
    EXPECT_EQ(viewer->mDownTaskId(), -1);
}

TEST_F(MediaViewersTest, TimeTextsOfTheMusicViewer) {
    // Hours show only when there are any: 600 gives "10:00", while 3725 = 3600 + 2 * 60 + 5 gives
    // "01:02:05". Every part is padded to two digits.
    const std::pair<int, const char*> cases[] = {
        {0, "00:00"},   {9, "00:09"},       {75, "01:15"},
        {600, "10:00"}, {3725, "01:02:05"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(MusicConsumer::IntFormartToTimeString(seconds), QString(text)) << seconds;
    }
    // Pairs on both sides of each limit: 0.009 still counts as silent and 0.01 does not, 0.32 and
    // 0.33 fall into different pictures, and so do 0.66 and 0.67.
    const std::pair<double, const char*> volumes[] = {
        {0, "noSound.png"},     {0.009, "noSound.png"}, {0.01, "volumn_1.png"},
        {0.32, "volumn_1.png"}, {0.33, "volumn_2.png"}, {0.66, "volumn_2.png"},
        {0.67, "volumn_3.png"}, {1.0, "volumn_3.png"},
    };
    for (const auto& [volume, image] : volumes) {
        EXPECT_EQ(MusicConsumer::volumeImageFor(volume), image) << volume;
    }
}

// The background picture is drawn for the short screen: on the tall one
// the colour it ends in fills the window below it. In both sliders the
// coloured track lies on the track picture under it.
TEST_F(MediaViewersTest, TheMusicScreenFillsTheTallWindowAndItsTracksLieOnTheirPictures) {
    const auto song = makeSong(dir / "short.mp3", 5);
    ASSERT_FALSE(song.empty());
    auto viewer = std::make_shared<MusicConsumer>(song.string());
    push(viewer);
    // Opens the progress panel, which is hidden at first, so that the progress slider is on the
    // screen together with the volume slider.
    viewer->backgroundTap();
    kit::settle();
    QRectF background;
    for (kit::View* child : viewer->view()->subviews()) {
        auto* picture = dynamic_cast<kit::ImageView*>(child);
        if (picture != nullptr && picture->imageName() == "music_bg.png") {
            background = picture->frameInWindow();
        }
    }
    // The row compared further down, 566, has to lie clearly below the picture, in the part of the
    // 568 point window that the colour fills.
    ASSERT_LT(background.bottom(), 560);
    const QImage shot = shell->window->grab(1);
    // Taken two rows above the picture's end, and compared from two rows below it, so that a
    // blended row on the edge itself cannot disturb the result.
    const QColor foot = shot.pixelColor(160, int(background.bottom()) - 2);
    for (int y : {int(background.bottom()) + 2, 566}) {
        const QColor below = shot.pixelColor(160, y);
        // The differences of red, green and blue are added up: two steps off in each channel make
        // 6 and still pass, one step more fails.
        EXPECT_LE(std::abs(below.red() - foot.red()) + std::abs(below.green() - foot.green()) +
                      std::abs(below.blue() - foot.blue()),
                  6)
            << y;
    }
    for (kit::Slider* slider : {viewer->progressSlider, viewer->m_sVolume}) {
        std::vector<QRectF> tracks;
        // The track picture is a sibling of its slider under the same parent, so it is searched
        // there by its image name.
        for (kit::View* sibling : slider->superview()->subviews()) {
            auto* picture = dynamic_cast<kit::ImageView*>(sibling);
            if (picture != nullptr && picture->imageName() == "play_bg.png") {
                tracks.push_back(picture->frameInWindow());
            }
        }
        ASSERT_EQ(tracks.size(), 1u);
        // trackRect() is in the slider's own coordinates; adding the slider's top in the window
        // makes it comparable with the picture's frame.
        const double drawn = slider->frameInWindow().top() + slider->trackRect().center().y();
        EXPECT_NEAR(drawn, tracks[0].center().y(), 1.0);
    }
}

// The coloured part of each slider stays inside the groove its picture
// draws, from the first value to the last (nothing of it pokes out at the
// groove's start or runs thin to a point), and the groove's edge shows the
// same all round with the played range on it (no dark cap at its end).
TEST_F(MediaViewersTest, TheSlidersFillStaysInsideItsGroove) {
    const auto song = makeSong(dir / "short.mp3", 5);
    ASSERT_FALSE(song.empty());
    auto viewer = std::make_shared<MusicConsumer>(song.string());
    push(viewer);
    viewer->backgroundTap();
    // After this the played range lies on the groove. The comparison of edge colours at the end
    // needs it there, hence the assertion that it is not hidden.
    kit::advance(1100ms);
    ASSERT_FALSE(viewer->m_playAbleDuration->isHidden());
    const QColor fill(0x1E, 0x8C, 0x93);
    // Compares colours by the sum of the three channel differences. With a limit of 12, four steps
    // off in each channel still count as the same colour.
    auto near = [](const QColor& a, const QColor& b, int by) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <=
               by;
    };
    for (kit::Slider* slider : {viewer->progressSlider, viewer->m_sVolume}) {
        const bool progress = slider == viewer->progressSlider;
        SCOPED_TRACE(progress ? "progress" : "volume");
        kit::ImageView* groove = nullptr;
        for (kit::View* sibling : slider->superview()->subviews()) {
            auto* picture = dynamic_cast<kit::ImageView*>(sibling);
            if (picture != nullptr && picture->imageName() == "play_bg.png") {
                groove = picture;
            }
        }
        ASSERT_NE(groove, nullptr);
        // The groove's inside, as its picture draws it: its grey.
        const QImage art = groove->snapshot(2);
        // Grows into the bounding rectangle of all pixels with the groove's grey, one pixel at a
        // time. It starts empty, and uniting an empty rectangle with a pixel gives just that
        // pixel.
        QRect inside;
        for (int y = 0; y < art.height(); ++y) {
            for (int x = 0; x < art.width(); ++x) {
                if (near(art.pixelColor(x, y), QColor(0x8A, 0x94, 0x99), 12)) {
                    inside |= QRect(x, y, 1, 1);
                }
            }
        }
        ASSERT_FALSE(inside.isEmpty());
        // Moves the rectangle from the picture's pixels to those of the window. The frame is in
        // points, so a corner at (16, 10) becomes a shift of (32, 20) pixels.
        inside.translate((groove->frameInWindow().topLeft() * 2).toPoint());
        for (double value : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(value);
            // The value is a fraction of the slider's own range, because the two ranges differ:
            // the progress slider's maximum is the song's duration.
            slider->setValue(slider->minimumValue() +
                             value * (slider->maximumValue() - slider->minimumValue()));
            kit::settle();
            const QImage shot = shell->window->grab(2);
            // The thumb's rectangle is relative to the slider; shifted by the slider's corner it
            // is in window points.
            const QRectF thumb =
                slider->currentThumbRect().translated(slider->frameInWindow().topLeft());
            // Six points more on each side, so that colour which pokes out of the slider's frame
            // is counted as well.
            const QRect around = slider->frameInWindow().adjusted(-6, -6, 6, 6).toAlignedRect();
            int out = 0;
            int in = 0;
            for (int y = around.top() * 2; y < around.bottom() * 2; ++y) {
                for (int x = around.left() * 2; x < around.right() * 2; ++x) {
                    // The thumb's ring, antialiased, is of the same colour.
                    const QPointF off = QPointF(x + 0.5, y + 0.5) / 2 - thumb.center();
                    // Leaves out the thumb's disc with half a point of margin for its soft edge,
                    // then whatever is not close to the fill colour. The wide limit of 60 lets
                    // slightly blended fill still count.
                    if (std::hypot(off.x(), off.y()) <= thumb.width() / 2 + 0.5 ||
                        !near(shot.pixelColor(x, y), fill, 60)) {
                        continue;
                    }
                    (inside.contains(x, y) ? in : out) += 1;
                }
            }
            EXPECT_EQ(out, 0);
            // At 0.0 there may be no fill to see, so only 0.5 and 1.0 are checked. The count asks
            // for the area of at least 20 pixel columns at the groove's full height.
            if (value > 0.3) {
                // Its full height, past the thumb's left.
                EXPECT_GE(in, inside.height() * 20);
            }
            if (progress && value == 0.5) {
                // Top, bottom and end of the edge, with the played range on
                // the groove.
                const QColor top = shot.pixelColor(inside.center().x() + 40, inside.top() - 1);
                // The inside's bottom() is its last row, so one more is the first row of the edge.
                // The 40 pixels to the right, 20 points, keep the sample away from the middle,
                // where the thumb sits at half the range.
                const QColor bottom =
                    shot.pixelColor(inside.center().x() + 40, inside.bottom() + 1);
                const QColor end = shot.pixelColor(inside.right() + 1, inside.center().y());
                EXPECT_TRUE(near(top, end, 12))
                    << top.name().toStdString() << " " << end.name().toStdString();
                EXPECT_TRUE(near(bottom, end, 12))
                    << bottom.name().toStdString() << " " << end.name().toStdString();
            }
        }
    }
}

// Walks one song through its whole life: playing at once, progress shown, paused on the button,
// resumed and stopped on leaving.
TEST_F(MediaViewersTest, ASongPlaysWithItsDurationAndPausesOnTheButton) {
    const auto song = makeSong(dir / "a song with a rather long name indeed.mp3", 75);
    ASSERT_FALSE(song.empty());
    auto viewer = std::make_shared<MusicConsumer>(song.string());
    push(viewer);
    ASSERT_NE(viewer->mPlayer(), nullptr);
    // Playing starts with the push; no button has been touched yet.
    EXPECT_TRUE(viewer->isPlaying);
    EXPECT_TRUE(viewer->isDiscSpinning());
    EXPECT_EQ(viewer->playBtn->image(kit::ControlState::Normal), "pause_normal.png");
    EXPECT_TRUE(viewer->progressView->isHidden());
    EXPECT_FALSE(viewer->prevBtn->isEnabled());
    EXPECT_FALSE(viewer->nextBtn->isEnabled());
    // The name is wider than its 160 points: it scrolls.
    EXPECT_TRUE(viewer->mMusicNameLabel->isLabelScrolling());

    kit::advance(1100ms);
    // The label is read only after more than a second, when the 75 seconds of the song are shown
    // as one minute and fifteen.
    EXPECT_EQ(viewer->durationLabel->text(), QString("01:15"));
    // The slider runs in seconds of the song, so its end is the exact duration and not the rounded
    // text of the label.
    EXPECT_EQ(viewer->progressSlider->maximumValue(), viewer->mPlayer()->duration());
    EXPECT_FALSE(viewer->m_playAbleDuration->isHidden());
    // The played range may be at most 285 points wide, three less than 288.
    EXPECT_LE(viewer->m_playAbleDuration->frame().width(), 288 - 3);

    // A tap on the background shows the progress panel, another hides it.
    uitest::tap(*shell->window, QPointF(20, 200));
    EXPECT_FALSE(viewer->progressView->isHidden());
    uitest::tap(*shell->window, QPointF(20, 200));
    EXPECT_TRUE(viewer->progressView->isHidden());

    // Play acts on touch down.
    uitest::press(*shell->window, viewer->playBtn->frameInWindow().center());
    // Checked between press and release, so that only the touch down can have caused the pause.
    EXPECT_FALSE(viewer->isPlaying);
    EXPECT_FALSE(viewer->isProgressTimerRunning());
    EXPECT_FALSE(viewer->isDiscSpinning());
    EXPECT_EQ(viewer->playBtn->image(kit::ControlState::Normal), "play_normal.png");
    uitest::release(*shell->window, viewer->playBtn->frameInWindow().center());
    // The release must not toggle a second time, which would start the song again.
    EXPECT_FALSE(viewer->isPlaying);
    // Previous and next never react.
    uitest::tap(*shell->window, viewer->prevBtn->frameInWindow().center());
    uitest::tap(*shell->window, viewer->nextBtn->frameInWindow().center());
    EXPECT_FALSE(viewer->isPlaying);

    // Leaving while playing stops the music.
    uitest::tap(*shell->window, viewer->playBtn->frameInWindow().center());
    // A tap is a touch down and a release, and it toggles just once: the song paused above plays
    // again.
    EXPECT_TRUE(viewer->isPlaying);
    // The song is still playing here, so the empty player and the stopped timer are the work of
    // leaving and not of an earlier pause.
    viewer->onExitBtnClicked();
    EXPECT_EQ(viewer->mPlayer(), nullptr);
    EXPECT_FALSE(viewer->isProgressTimerRunning());
}

TEST_F(MediaViewersTest, MutingAndUnmutingRestoresTheVolumeTheSliderShowed) {
    const auto song = makeSong(dir / "s.mp3", 2);
    ASSERT_FALSE(song.empty());
    auto viewer = std::make_shared<MusicConsumer>(song.string());
    push(viewer);
    // setValue stands in for a drag, so the handler that a drag would reach is called by hand on
    // the next line.
    viewer->m_sVolume->setValue(0.8);
    viewer->OnVolumeValueChanged();
    // Exact comparison of doubles works here because the value is handed on and not computed.
    EXPECT_EQ(kit::SystemVolume::volume(), 0.8);
    EXPECT_EQ(viewer->m_btnVolume->image(kit::ControlState::Normal), "volumn_3.png");

    uitest::tap(*shell->window, viewer->m_btnVolume->frameInWindow().center());
    // Muting sets the system volume to zero but must remember 0.8; the second tap has to bring
    // back exactly that value in the slider and in the system.
    EXPECT_TRUE(viewer->m_bIsMute);
    EXPECT_EQ(kit::SystemVolume::volume(), 0.0);
    EXPECT_EQ(viewer->m_btnVolume->image(kit::ControlState::Normal), "noSound.png");
    uitest::tap(*shell->window, viewer->m_btnVolume->frameInWindow().center());
    EXPECT_FALSE(viewer->m_bIsMute);
    EXPECT_EQ(viewer->m_sVolume->value(), 0.8);
    EXPECT_EQ(kit::SystemVolume::volume(), 0.8);

    // A change of the system volume moves the slider.
    kit::SystemVolume::setVolume(0.2);
    EXPECT_EQ(viewer->m_sVolume->value(), 0.2);
    // 0.2 lies between the limits 0.01 and 0.33, hence the first of the volume pictures.
    EXPECT_EQ(viewer->m_btnVolume->image(kit::ControlState::Normal), "volumn_1.png");
    // The volume is shared by the whole process; without this, later cases would start at 0.2.
    kit::SystemVolume::setVolume(kit::SystemVolume::kDefaultVolume);
}

TEST_F(MediaViewersTest, ACloudSongThatFailsToDownloadLeavesNoPlayerAndThePlayButtonBack) {
    useCloud();
    // The failure is held until the page has been seen loading: on a fast
    // loopback it would otherwise come back while the page opens.
    sStandIn->fault({{"match", "/download/broken"}, {"times", 1}, {"hold", "song"}});
    auto viewer = std::make_shared<MusicConsumer>(failing(404), "/music/song.mp3");
    push(viewer);
    // The loading state can be checked without a race because the answer is still held. These
    // checks have to stay above the release.
    ASSERT_NE(viewer->mLoadingView, nullptr);
    EXPECT_TRUE(viewer->playBtn->isHidden());
    // Lets the held failure through; only from here on can the task end.
    sStandIn->control("release", {{"hold", "song"}});
    ASSERT_TRUE(waitFor([&] { return viewer->mDownTaskId() == -1; }));
    EXPECT_EQ(viewer->mLoadingView, nullptr);
    EXPECT_FALSE(viewer->playBtn->isHidden());
    EXPECT_EQ(viewer->mPlayer(), nullptr);
    // The failure is said; the service's refusal has no reason of this machine.
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing().front()->mTitle, QString::fromUtf8("下载失败"));
    // An empty message here, in contrast to the full cache further down, where the system's reason
    // is given.
    EXPECT_EQ(KSAlertView::showing().front()->mMsg, QString());
}

// The file exists, so this is not the missing-file path: the decoder itself has to refuse it, and
// the button must not claim to be playing.
TEST_F(MediaViewersTest, ASongThatCannotBeDecodedPlaysNothing) {
    // MPEG audio frames start with eleven set bits in a row, which a run of the letter z (0x7A)
    // never contains.
    writeFile(dir / "noise.mp3", std::string(3000, 'z'));
    auto viewer = std::make_shared<MusicConsumer>((dir / "noise.mp3").string());
    push(viewer);
    EXPECT_EQ(viewer->mPlayer(), nullptr);
    EXPECT_FALSE(viewer->isPlaying);
    EXPECT_EQ(viewer->playBtn->image(kit::ControlState::Normal), "play_normal.png");
}

TEST_F(MediaViewersTest, ALocalFileNoApplicationTakesGetsTheNotice) {
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    // Makes the recorder report that no application took the file, which brings up the sheet; the
    // attempt itself is still recorded.
    apps->answer = false;
    platform::OtherApplications::install(apps);
    writeFile(dir / "report.pdf", "%PDF-1.4\n");
    auto viewer = std::make_shared<UnKnownFileConsumer>((dir / "report.pdf").string());
    push(viewer);
    // The file is handed over only after a delay: nothing yet after 400 ms, done after 600 ms.
    // Cases below therefore advance 600 ms before they look.
    kit::advance(400ms);
    EXPECT_TRUE(apps->opened.empty());
    kit::advance(200ms);
    EXPECT_EQ(apps->opened, std::vector<std::string>{(dir / "report.pdf").string()});
    EXPECT_EQ(sheetTitles(), std::vector<QString>{QString::fromUtf8("没有程序可以打开此文件")});
    EXPECT_LE(viewer->downTaskId(), 0);
    // TearDown hides alerts but not action sheets, so the sheets are closed here.
    for (auto& sheet : kit::ActionSheet::showing()) {
        sheet->dismissWithClickedButtonIndex(0);
    }
    platform::OtherApplications::install(nullptr);
}

// A failure asks whether to try again, and a yes starts a new download under a new task. The file
// never arrives, so no application may be offered it.
TEST_F(MediaViewersTest, AFailedDownloadOfAnOtherFileAsksAgainAndRetries) {
    useCloud();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    auto viewer = std::make_shared<UnKnownFileConsumer>(failing(500), "/docs/a.pdf");
    push(viewer);
    kit::advance(600ms);
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    auto alert = KSAlertView::showing().front();
    EXPECT_EQ(alert->tag(), UnKnownFileConsumer::kRetryAlertTag);
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("是否再尝试?"));
    EXPECT_EQ(viewer->downTaskId(), -1);
    const auto before = sStandIn->requests().size();
    // The answer is given to the viewer directly instead of by a tap, so the alert has to be
    // hidden by hand afterwards. The id above zero shows that this index starts the retry.
    viewer->KSAlertViewClickedButtonAtIndex(*alert, 10);
    alert->hidden();
    EXPECT_GT(viewer->downTaskId(), 0);
    ASSERT_TRUE(waitFor([&] { return viewer->downTaskId() == -1; }));
    // Counted from after the first failure, so only the retry can have raised it.
    EXPECT_GT(sStandIn->requests().size(), before);
    // Cancel leaves.
    viewer->cancelAndExit();
    kit::advance(1s);
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_TRUE(apps->opened.empty());
    platform::OtherApplications::install(nullptr);
}

// A download that finds no room in the cache: the video viewer's words, the
// music viewer's alert and the other-file viewer's alert say the system's
// reason beside "下载失败"; the video viewer's wait has ended.
TEST_F(MediaViewersTest, ADownloadIntoAFullCacheSaysTheSystemsReason) {
    // Mounting the disk needs rights an ordinary run may not have; the case is then skipped and
    // not failed.
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    useCloud();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    // 200000 bytes cannot fit on a disk of 64 * 1024 = 65536, so each of the three downloads has
    // to run out of room.
    const std::string big(200000, 'b');
    {
        // Declared before the viewer, so it is destroyed after it: the viewer's own pointer is
        // gone before the folder's disk is.
        testing_support::SmallDisk disk(cachePath("/movies/big.mp4").parent_path(), 64 * 1024);
        ASSERT_TRUE(disk.mounted());
        auto viewer = std::make_shared<VideoConsumer>(serve(big), "/movies/big.mp4");
        push(viewer);
        ASSERT_TRUE(waitFor([&] { return viewer->mDownTaskId() == -1; }));
        EXPECT_EQ(viewer->mTipLabel()->text(),
                  QString::fromUtf8("下载失败. No space left on device"));
        // The system's reason makes the text longer, so the label is given a second line for it.
        EXPECT_EQ(viewer->mTipLabel()->numberOfLines(), 2);
        EXPECT_FALSE(viewer->m_activityView()->isAnimating());
        EXPECT_TRUE(viewer->m_activityView()->isHidden());
        EXPECT_TRUE(std::filesystem::is_empty(cachePath("/movies/big.mp4").parent_path()));
        // The stack holds the viewer as well. Popping it inside the block ends that hold while the
        // disk is still there.
        nav->popViewController(false);
        kit::settle();
    }
    {
        testing_support::SmallDisk disk(cachePath("/music/big.mp3").parent_path(), 64 * 1024);
        ASSERT_TRUE(disk.mounted());
        auto viewer = std::make_shared<MusicConsumer>(serve(big), "/music/big.mp3");
        push(viewer);
        ASSERT_TRUE(waitFor([&] { return viewer->mDownTaskId() == -1; }));
        EXPECT_EQ(viewer->mLoadingView, nullptr);
        EXPECT_EQ(viewer->mPlayer(), nullptr);
        ASSERT_EQ(KSAlertView::showing().size(), 1u);
        auto alert = KSAlertView::showing().front();
        EXPECT_EQ(alert->mTitle, QString::fromUtf8("下载失败"));
        EXPECT_EQ(alert->mMsg, QString::fromUtf8("No space left on device"));
        // Here the alert's own button is found by its tag and tapped in the window, so the alert
        // closes by itself and needs no hidden().
        auto* ok = alert->promptImageView->viewWithTag(KSAlertView::kCancelIndex);
        ASSERT_NE(ok, nullptr);
        uitest::tap(*shell->window, ok->frameInWindow().center());
        kit::advance(600ms);
        EXPECT_TRUE(KSAlertView::showing().empty());
        EXPECT_TRUE(std::filesystem::is_empty(cachePath("/music/big.mp3").parent_path()));
        nav->popViewController(false);
        kit::settle();
    }
    {
        testing_support::SmallDisk disk(cachePath("/docs/big.pdf").parent_path(), 64 * 1024);
        ASSERT_TRUE(disk.mounted());
        auto viewer = std::make_shared<UnKnownFileConsumer>(serve(big), "/docs/big.pdf");
        push(viewer);
        kit::advance(600ms);
        ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
        auto alert = KSAlertView::showing().front();
        EXPECT_EQ(alert->tag(), UnKnownFileConsumer::kRetryAlertTag);
        EXPECT_EQ(alert->mTitle, QString::fromUtf8("下载失败"));
        // For this viewer the reason comes before the question, parted by one space, since the
        // same alert offers the retry.
        EXPECT_EQ(alert->mMsg, QString::fromUtf8("No space left on device 是否再尝试?"));
        alert->hidden();
        viewer->cancelAndExit();
        kit::advance(1s);
        EXPECT_TRUE(std::filesystem::is_empty(cachePath("/docs/big.pdf").parent_path()));
    }
    EXPECT_TRUE(apps->opened.empty());
    platform::OtherApplications::install(nullptr);
}

// A cloud file is fetched into the signed-in member's cache: with nobody
// signed in the viewer says so, fetches nothing, and its button leaves.
TEST_F(MediaViewersTest, ACloudOtherFileWithNobodySignedInAsksForASignIn) {
    useCloud();
    signOut();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    // The server would deliver the file, so a missing download can only be due to nobody being
    // signed in.
    auto viewer = std::make_shared<UnKnownFileConsumer>(serve("%PDF-1.4\n"), "/docs/c.pdf");
    push(viewer);
    kit::advance(600ms);
    EXPECT_LE(viewer->downTaskId(), 0);
    EXPECT_EQ(alertMessages(), std::vector<QString>{QString::fromUtf8("您还没登录")});
    auto alert = KSAlertView::showing().front();
    EXPECT_EQ(alert->tag(), FileConsumer::kNotLoggedInAlertTag);
    // The alert's button leaves the page, so the stack is back at its root after the animation.
    viewer->KSAlertViewClickedButtonAtIndex(*alert, 0);
    alert->hidden();
    kit::advance(1s);
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_TRUE(apps->opened.empty());
    platform::OtherApplications::install(nullptr);
}

TEST_F(MediaViewersTest, ACachedCloudFileIsOfferedAtOnceWithoutADownload) {
    useCloud();
    auto apps = std::make_shared<platform::RecordedOtherApplications>();
    platform::OtherApplications::install(apps);
    // Written before the viewer exists. The server only fails, so the path handed to the
    // application must be that of this copy.
    writeFile(cachePath("/docs/b.pdf"), "%PDF-1.4\n");
    auto viewer = std::make_shared<UnKnownFileConsumer>(failing(500), "/docs/b.pdf");
    push(viewer);
    kit::advance(600ms);
    EXPECT_EQ(apps->opened, std::vector<std::string>{cachePath("/docs/b.pdf").string()});
    EXPECT_LE(viewer->downTaskId(), 0);
    platform::OtherApplications::install(nullptr);
}
