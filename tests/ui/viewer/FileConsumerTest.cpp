#include "ui/viewer/FileConsumer.h"

#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;

namespace {

// A viewer that fetches its one cloud file and keeps what each step showed.
class RecordingConsumer : public FileConsumer {
public:
    void launchFile() override {
        ++launches;
        // A viewer with a local path has nothing to fetch. fetchOnLaunch turns the fetch off for
        // tests of the screen alone, which would otherwise meet an alert for the missing address
        // or sign-in.
        if (m_fileLocalPath.empty() && fetchOnLaunch) {
            fetchCloudFile(m_fileUrl, m_fileCloudPath);
        }
    }
    // Stopping the download here is what ends the progress polling when the viewer leaves.
    void fileConsumerWillExit() override {
        ++exits;
        stopDownload();
    }
    void showLocalFile(const std::string& path) override { shown = path; }
    void showDownloadWait() override { ++waits; }
    void showDownloadProgress(const QString& text) override { progress.push_back(text); }
    void downloadFailed(int errCode) override { failures.push_back(errCode); }

    bool fetchOnLaunch = true;
    int launches = 0;
    int exits = 0;
    int waits = 0;
    std::string shown;
    std::vector<QString> progress;
    std::vector<int> failures;
};

}  // namespace

class FileConsumerTest : public ViewerFixture {};

TEST_F(FileConsumerTest, TitleIsTheFirstNameGiven) {
    struct Case {
        std::string name, local, cloud;
        // The order is the given name, the last part of the local path, the last part of the cloud
        // path, then the fixed word "File".
        QString title;
    } cases[] = {
        {"Holiday.jpg", "/tmp/a/b.png", "/c/d.png", "Holiday.jpg"},
        {"", "/tmp/a/b.png", "/c/d.png", "b.png"},
        {"", "", "/photos/2026/sea.jpg", "sea.jpg"},
        {"", "", "", "File"},
    };
    for (const auto& c : cases) {
        auto viewer = std::make_shared<RecordingConsumer>();
        viewer->fetchOnLaunch = false;
        viewer->m_fileName = c.name;
        viewer->m_fileLocalPath = c.local;
        viewer->m_fileCloudPath = c.cloud;
        push(viewer);
        EXPECT_EQ(viewer->m_titleLabel->text(), c.title) << c.name << c.local << c.cloud;
        EXPECT_EQ(viewer->launches, 1);
        // Popped without animation and settled, so the next case starts from the root controller
        // again.
        nav->popViewController(false);
        kit::settle();
    }
}

TEST_F(FileConsumerTest, DarkScreenWithTitleBarAndBackButton) {
    auto viewer = std::make_shared<RecordingConsumer>();
    viewer->fetchOnLaunch = false;
    push(viewer);
    EXPECT_EQ(viewer->view()->backgroundColor(), QColor(36, 36, 36));
    EXPECT_EQ(viewer->m_titleView->frame(), QRectF(0, -1, 320, 44));
    EXPECT_TRUE(viewer->m_titleView->clipsToBounds());
    EXPECT_EQ(viewer->m_titleLabel->frame().size(), QSizeF(175, 24));
    EXPECT_EQ(viewer->m_titleLabel->center(), QPointF(160, 22));
    // The button's middle is at 3.5 + 37 / 2 = 22, the same height as the title's centre.
    EXPECT_EQ(viewer->m_backbtn->frame(), QRectF(6, 3.5, 50, 37));
    EXPECT_EQ(viewer->m_backbtn->image(kit::ControlState::Normal), "setting_back_normal.png");
    EXPECT_EQ(viewer->m_backbtn->image(kit::ControlState::Highlighted), "setting_back_hover.png");
}

TEST_F(FileConsumerTest, BackButtonRunsTheExitHookAndLeaves) {
    auto viewer = std::make_shared<RecordingConsumer>();
    viewer->fetchOnLaunch = false;
    push(viewer);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    // The tap goes through the window, so it needs the button's frame in window coordinates; the
    // 500 ms then let the pop finish.
    uitest::tap(*shell->window, viewer->m_backbtn->frameInWindow().center());
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(viewer->exits, 1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(FileConsumerTest, MissingUrlOrPathSaysTheFileIsNotThere) {
    struct Case {
        std::string url, cloud;
    } cases[] = {{"", "/a.jpg"}, {"http://127.0.0.1:1/x", ""}};
    // Signed in, so that the alert seen is the one about the file and not the one about signing
    // in.
    signIn();
    for (const auto& c : cases) {
        auto viewer = std::make_shared<RecordingConsumer>();
        viewer->m_fileUrl = c.url;
        viewer->m_fileCloudPath = c.cloud;
        push(viewer);
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u);
        // The message says that the file does not exist, and the button reads "Got it".
        EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("该文件不存在"));
        EXPECT_EQ(shown[0]->mCancelTitle, QString::fromUtf8("知道了"));
        // Has to be hidden before the next case, which expects exactly one alert to be showing.
        shown[0]->hidden();
        kit::settle();
        EXPECT_EQ(viewer->waits, 0);
        EXPECT_EQ(nav->viewControllers().size(), 2u) << "the viewer stays open";
        nav->popViewController(false);
        kit::settle();
    }
}

TEST_F(FileConsumerTest, SignedOutAlertClosesTheViewer) {
    auto viewer = std::make_shared<RecordingConsumer>();
    viewer->m_fileUrl = "http://127.0.0.1:1/x";
    viewer->m_fileCloudPath = "/a.jpg";
    push(viewer);
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没登录"));
    EXPECT_EQ(shown[0]->tag(), FileConsumer::kNotLoggedInAlertTag);
    // Passes the button click to the viewer directly. Unlike the missing-file alert, this one,
    // known by its tag, runs the exit hook and pops the viewer.
    viewer->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kCancelIndex);
    shown[0]->hidden();
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(viewer->exits, 1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(FileConsumerTest, CachedCopyIsShownWithoutADownload) {
    useCloud();
    writeFile(cachePath("/docs/kept.jpg"), "bytes");
    auto before = sStandIn->requests().size();
    auto viewer = std::make_shared<RecordingConsumer>();
    // The server offers other bytes under a valid URL, so a download would be possible; the
    // unchanged request count shows that the cached copy won. A task id of -1 means no download.
    viewer->m_fileUrl = serve("other bytes");
    viewer->m_fileCloudPath = "/docs/kept.jpg";
    push(viewer);
    EXPECT_EQ(viewer->shown, cachePath("/docs/kept.jpg").string());
    EXPECT_EQ(viewer->waits, 0);
    EXPECT_EQ(viewer->m_downloadTaskId, -1);
    EXPECT_EQ(sStandIn->requests().size(), before);
}

TEST_F(FileConsumerTest, DownloadLandsInTheCacheAndIsShown) {
    useCloud();
    auto viewer = std::make_shared<RecordingConsumer>();
    viewer->m_fileUrl = serve(std::string(5000, 'k'));
    viewer->m_fileCloudPath = "/docs/new.bin";
    push(viewer);
    EXPECT_EQ(viewer->waits, 1);
    // Running, unless on a fast loopback it has already ended.
    EXPECT_TRUE(viewer->m_downloadTaskId > 0 || !viewer->shown.empty());
    // The first progress text is there as soon as the push returns, before a poll period has
    // passed.
    ASSERT_FALSE(viewer->progress.empty());
    EXPECT_TRUE(viewer->progress[0].endsWith('%'));
    // Waits for either outcome, so a failed download ends the wait at once and is caught by the
    // next check instead of running into the time limit.
    ASSERT_TRUE(waitFor([&] { return !viewer->shown.empty() || !viewer->failures.empty(); }));
    EXPECT_TRUE(viewer->failures.empty());
    EXPECT_EQ(viewer->shown, cachePath("/docs/new.bin").string());
    EXPECT_EQ(viewer->m_downloadTaskId, -1);
    EXPECT_FALSE(viewer->m_downloading);
}

TEST_F(FileConsumerTest, FailedDownloadIsTheViewersToReport) {
    useCloud();
    auto viewer = std::make_shared<RecordingConsumer>();
    viewer->m_fileUrl = failing(500);
    viewer->m_fileCloudPath = "/docs/broken.bin";
    push(viewer);
    ASSERT_TRUE(waitFor([&] { return !viewer->failures.empty(); }));
    // The exact code is left open; it only has to differ from 0. Nothing may remain at the cache
    // path, since a later launch would show it as the kept copy.
    EXPECT_NE(viewer->failures[0], 0);
    EXPECT_TRUE(viewer->shown.empty());
    EXPECT_FALSE(std::filesystem::exists(cachePath("/docs/broken.bin")));
}

// The progress is read every poll period while the download runs, and no
// more once the viewer has left.
TEST_F(FileConsumerTest, ProgressIsPolledEveryPeriodUntilTheViewerLeaves) {
    // Sets the poll period to 40 ms: the push gives the first text, 39 ms add none, and one more
    // millisecond brings the second.
    useCloud(40);
    auto viewer = std::make_shared<RecordingConsumer>();
    // A download that sends part of its body and then waits.
    viewer->m_fileUrl = sStandIn->base("/download/slow") + "?size=100000&stall=1000";
    viewer->m_fileCloudPath = "/docs/slow.bin";
    push(viewer);
    auto polls = viewer->progress.size();
    ASSERT_EQ(polls, 1u);
    shell->clock->advance(std::chrono::milliseconds(39));
    kit::settle();
    EXPECT_EQ(viewer->progress.size(), 1u);
    shell->clock->advance(std::chrono::milliseconds(1));
    kit::settle();
    EXPECT_EQ(viewer->progress.size(), 2u);
    viewer->onExitBtnClicked();
    kit::advance(std::chrono::milliseconds(500));
    auto after = viewer->progress.size();
    // Ten more periods pass after the exit, and a timer still running would add texts here.
    kit::advance(std::chrono::milliseconds(400));
    EXPECT_EQ(viewer->progress.size(), after);
    EXPECT_EQ(viewer->m_downloadTaskId, -1);
}
