/*
 * Opens the picture viewer on local paths, cloud listings and timeline entries, and checks paging,
 * deleting, downloading and the choice between a cached copy and a new fetch. Cases that show the
 * viewer go through open(), which completes it and pushes it; those about cached copies alone
 * build it without a push and read getLocalPathList(), so no page is shown that could start a
 * download. Cases that use the cache call useCloud() before they ask for a cachePath() or build a
 * viewer. The fixture holds the current viewer in a member, which its helpers act on and TearDown
 * releases first.
 */
#include "ui/viewer/PhotoConsumer.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <future>

#include "cloud/BpFile.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/scheduler/BpThread.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/ks_common.h"
#include "peer/TpRerave.h"
#include "peer/task/TpTaskManager.h"
#include "platform/NotificationCenter.h"
#include "services/ServiceNotifications.h"
#include "support/OwnNetwork.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/viewer/PhotoViewer.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;
namespace fs = std::filesystem;

namespace {

// Encodes a plain picture in memory, so that the same bytes can be written to disk, served, or
// compared by size and content id. Different dimensions make different files.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    // The buffer writes straight into out, which therefore has to live as long as the buffer does.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// Folder and name together form the cloud path, so "sea.png" is cached under
// cachePath("/photos/sea.png"). Size and content id are not set here; cases that compare copies
// fill them in.
std::shared_ptr<BpFile> cloudFile(const std::string& name, const std::string& url) {
    auto file = std::make_shared<BpFile>();
    file->mPath = "/photos/";
    file->mFileName = name;
    file->mType = 1;
    file->mDownloadUrl = url;
    return file;
}

// Counts the notifications of one name while it lives.
struct Heard {
    explicit Heard(const char* name) {
        // The observer keeps a pointer to this object, so a Heard must stay where it was made and
        // not be copied or moved.
        id = platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const platform::Notification& note) {
                ++count;
                // The pointer form of any_cast gives null for another type instead of throwing. A
                // notification without a string is thus counted but adds nothing to objects.
                if (auto* path = std::any_cast<std::string>(&note.object)) {
                    objects.push_back(*path);
                }
            });
    }
    ~Heard() { platform::NotificationCenter::defaultCenter().removeObserver(id); }
    platform::NotificationCenter::Id id;
    int count = 0;
    std::vector<std::string> objects;
};

}  // namespace

// Fixture for the picture viewer: open() shows a viewer, title() and confirmDelete() act on the
// one shown last.
class PhotoConsumerTest : public ViewerFixture {
protected:
    void SetUp() override {
        // Stands before everything else, so that a skipped case has not built a window or a server
        // yet.
        SKIP_WITHOUT_OWN_NETWORK();
        ViewerFixture::SetUp();
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    }
    void TearDown() override {
        // Lets go of the viewer and of work still pending for it while the fixture's window and
        // services exist; only then are those taken down.
        viewer.reset();
        kit::settle();
        ViewerFixture::TearDown();
    }
    // Writes p0.png, p1.png and so on, 40, 41, ... pixels wide, so no two are alike. A second call
    // in the same case writes the same names again and so brings deleted files back.
    std::vector<std::string> pictures(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            auto path = dir / ("p" + std::to_string(i) + ".png");
            writeFile(path, pngBytes(40 + i, 30));
            out.push_back(path.string());
        }
        return out;
    }
    void open(std::shared_ptr<PhotoConsumer> screen) {
        viewer = std::move(screen);
        // Set before the push, because the viewer may need it as soon as its view comes up.
        viewer->mRerave = rerave;
        push(viewer);
        kit::advance(std::chrono::milliseconds(50));
    }
    QString title() const { return viewer->m_titleLabel->text(); }
    // Taps delete, checks the question and answers yes. A failed ASSERT in here ends only this
    // helper, so the calling case goes on.
    void confirmDelete() {
        uitest::tap(*shell->window, viewer->_delBtn->frameInWindow().center());
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("删除提示"));
        EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("确定要删除这1项吗？"));
        // Answers through the viewer's own handler and not by a tap, which is why the alert is
        // hidden by hand on the next line.
        viewer->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kConfirmIndex);
        shown[0]->hidden();
        kit::advance(std::chrono::milliseconds(500));
    }
    testing_support::TempDir dir;
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<PhotoConsumer> viewer;
};

TEST_F(PhotoConsumerTest, GifsAreLeftOutOfALocalList) {
    auto paths = pictures(2);
    auto gif = dir / "a.gif";
    // The GIF is put first in the list: the requested picture is third there, but second once the
    // GIF is left out, hence index 1 and "2/2".
    writeFile(gif, "GIF89a");
    open(std::make_shared<PhotoConsumer>(std::vector<std::string>{gif.string(), paths[0], paths[1]},
                                         paths[1]));
    EXPECT_EQ(viewer->imageCount, 2);
    EXPECT_EQ(title(), "2/2");
    EXPECT_EQ(viewer->currentIndex, 1);
    auto* page = viewer->mImageAlbum->imageCellAtIndex(1);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isSuccessLoadImage());
    EXPECT_EQ(viewer->_activity->superview(), nullptr) << "a shown page stops the wait";
}

TEST_F(PhotoConsumerTest, TapHidesAndShowsBothBars) {
    // An empty current path matches no picture; the viewer then starts at the first one.
    open(std::make_shared<PhotoConsumer>(pictures(1), ""));
    EXPECT_EQ(title(), "1/1");
    // The first tap hides the bars and the second shows them again. Both bars have to follow each
    // time, so they cannot get out of step.
    for (bool hidden : {true, false}) {
        uitest::tap(*shell->window, {160, 250});
        kit::advance(std::chrono::milliseconds(400));
        EXPECT_EQ(viewer->m_titleView->isHidden(), hidden);
        EXPECT_EQ(viewer->mBottomView->isHidden(), hidden);
    }
}

TEST_F(PhotoConsumerTest, DeletingAPageKeepsTheRestInOrder) {
    // After a deletion the page before it is shown: of five pictures at index 2, index 1 is shown
    // next with the title "2/4". At index 0 there is none before it, so the new first page is
    // shown as "1/2".
    struct Case {
        int count, current;
        int shownAfter;  // index shown after the deletion
    } cases[] = {{5, 2, 1}, {3, 0, 0}};
    for (const auto& c : cases) {
        auto paths = pictures(c.count);
        // Made anew in each round, so that the single notification expected below belongs to this
        // round's deletion.
        Heard deleted(kDeleteLocalImageNotification);
        open(std::make_shared<PhotoConsumer>(paths, paths[std::size_t(c.current)]));
        confirmDelete();
        // The file itself has to be gone, not only its page in the album.
        EXPECT_FALSE(fs::exists(paths[std::size_t(c.current)]));
        EXPECT_EQ(viewer->imageCount, c.count - 1);
        EXPECT_EQ(viewer->currentIndex, c.shownAfter);
        EXPECT_EQ(title(), QString::asprintf("%d/%d", c.shownAfter + 1, c.count - 1));
        ASSERT_EQ(deleted.objects.size(), 1u);
        EXPECT_EQ(deleted.objects[0], paths[std::size_t(c.current)]);
        // Takes the viewer off the stack, so the next round opens on the plain list again.
        nav->popViewController(false);
        kit::settle();
    }
}

// With no picture left there is no page to move to: the viewer leaves, only the root stays on the
// stack, and the timeline is told once.
TEST_F(PhotoConsumerTest, DeletingTheOnlyPictureClosesAndRefreshesTheTimeline) {
    Heard refresh(kTimelineRefreshNotification);
    open(std::make_shared<PhotoConsumer>(pictures(1), ""));
    confirmDelete();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(refresh.count, 1);
}

TEST_F(PhotoConsumerTest, SendOrDeleteOfAMissingFileSaysSo) {
    auto paths = pictures(2);
    open(std::make_shared<PhotoConsumer>(paths, paths[0]));
    // Removed after the viewer has taken up its list, so the viewer has to look at the disk again
    // when a button is tapped.
    fs::remove(paths[0]);
    // The first alert is hidden before the second button is tapped, so exactly one alert is
    // expected in each round.
    for (auto* button : {viewer->_transferBtn, viewer->_delBtn}) {
        uitest::tap(*shell->window, button->frameInWindow().center());
        auto shown = KSAlertView::showing();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("文件不存在"));
        shown[0]->hidden();
        kit::settle();
    }
    // The neighbour must survive: a delete that finds its file missing must not fall through to
    // the next picture.
    EXPECT_TRUE(fs::exists(paths[1]));
}

// useCloud() is deliberately not called: without a signed-in member the list cannot be had, and
// the alert's cancel button closes the page.
TEST_F(PhotoConsumerTest, SignedOutCloudListSaysSoAndCloses) {
    open(std::make_shared<PhotoConsumer>("http://127.0.0.1:1/x", "/photos/a.png"));
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("您还没登录"));
    viewer->KSAlertViewClickedButtonAtIndex(*shown[0], KSAlertView::kCancelIndex);
    shown[0]->hidden();
    kit::advance(std::chrono::milliseconds(500));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// A picture whose download finds no room in the cache: the viewer's
// "下载失败" says the system's reason below it, and no part of it stays.
TEST_F(PhotoConsumerTest, ADownloadIntoAFullCacheSaysTheSystemsReason) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    useCloud();
    // The bytes are no picture, which does not matter here: 200000 of them do not fit on the disk
    // of 65536, so the download fails before anything is decoded.
    auto big = cloudFile("big.png", serve(std::string(200000, 'p')));
    const fs::path folder = cachePath("/photos/big.png").parent_path();
    // Covers just the cache folder of this picture, so running out of room there leaves the rest
    // of the test's files alone.
    testing_support::SmallDisk disk(folder, 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    open(std::make_shared<PhotoConsumer>(std::vector<std::shared_ptr<BpFile>>{big}, big));
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    auto shown = KSAlertView::showing();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("下载失败"));
    EXPECT_EQ(shown[0]->mMsg, QString::fromUtf8("No space left on device"));
    EXPECT_EQ(shown[0]->tag(), PhotoConsumer::kDownloadFailedAlertTag);
    shown[0]->hidden();
    kit::settle();
    // What had been written before the disk was full must be removed again, or it could pass for a
    // cached copy.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A cloud page is downloaded when it comes into view; a failed download
// leaves it empty with its alert, and coming back to it tries again.
TEST_F(PhotoConsumerTest, CloudPagesAreDownloadedFirstAndAFailureIsReported) {
    useCloud();
    auto good = cloudFile("sea.png", serve(pngBytes(64, 48)));
    auto bad = cloudFile("sky.png", failing(500));
    std::vector<std::shared_ptr<BpFile>> list{good, bad};
    open(std::make_shared<PhotoConsumer>(list, good));
    EXPECT_EQ(title(), "1/2");
    // The first page's download runs, unless on a fast loopback it has
    // already ended while the page opened.
    if (viewer->_downloadIndex != -1) {
        EXPECT_GT(viewer->m_downloadTaskId, 0);
        EXPECT_EQ(viewer->_downloadIndex, 0);
        EXPECT_NE(viewer->_activity->superview(), nullptr);
    }
    // An index of -1 means that no page is being fetched; it is set on success and on failure
    // alike, so the file and the page are checked separately.
    ASSERT_TRUE(waitFor([&] { return viewer->_downloadIndex == -1; }));
    EXPECT_TRUE(fs::exists(cachePath("/photos/sea.png")));
    auto* page = viewer->mImageAlbum->imageCellAtIndex(0);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isSuccessLoadImage());
    // The page can be ready a little before the wait indicator has left the view, hence the short
    // advance.
    kit::advance(std::chrono::milliseconds(150));
    EXPECT_EQ(viewer->_activity->superview(), nullptr);

    // The second page's download fails.
    uitest::drag(*shell->window, {260, 250}, {60, 250});
    // Time for the page to slide in; its download starts when it comes into view.
    kit::advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(title(), "2/2");
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    auto shown = KSAlertView::showing();
    EXPECT_EQ(shown[0]->mTitle, QString::fromUtf8("下载失败"));
    EXPECT_EQ(shown[0]->tag(), PhotoConsumer::kDownloadFailedAlertTag);
    shown[0]->hidden();
    kit::settle();
    EXPECT_EQ(viewer->_activity->superview(), nullptr);
    // The failed page stays in the album without a picture, and no file lies in the cache, so
    // coming back to it has to start from nothing.
    EXPECT_FALSE(viewer->mImageAlbum->imageCellAtIndex(1)->isSuccessLoadImage());
    EXPECT_FALSE(fs::exists(cachePath("/photos/sky.png")));

    // Back to the first page (cached: no download) and again to the second.
    auto before = sStandIn->requests().size();
    uitest::drag(*shell->window, {60, 250}, {260, 250});
    kit::advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(title(), "1/2");
    // The first page comes from the cache, so paging back to it sends no request at all.
    EXPECT_EQ(sStandIn->requests().size(), before);
    uitest::drag(*shell->window, {260, 250}, {60, 250});
    kit::advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(viewer->_downloadIndex, 1) << "the failed page is fetched again";
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
}

TEST_F(PhotoConsumerTest, GridPathsMarkCloudPagesNotYetDownloaded) {
    useCloud();
    writeFile(cachePath("/photos/a.png"), pngBytes(10, 10));
    std::vector<std::shared_ptr<BpFile>> list{cloudFile("a.png", serve(pngBytes(10, 10))),
                                              cloudFile("b.png", failing(404))};
    // Never pushed: no page is shown, so nothing is downloaded and b.png has to stay marked. The
    // list keeps one entry per picture, with "download_later" in place of a missing path.
    auto screen = std::make_shared<PhotoConsumer>(list, list[0]);
    EXPECT_EQ(screen->getLocalPathList(),
              (std::vector<std::string>{cachePath("/photos/a.png").string(), "download_later"}));
}

// A cached copy that the listing shows to hold another file's bytes (its
// size or its content id differs) is fetched again; one that the listing
// agrees with, or cannot tell apart, is shown.
TEST_F(PhotoConsumerTest, CachedCopiesOfOtherFilesAreFetchedAgain) {
    useCloud();
    const std::string bytes = pngBytes(10, 10);
    writeFile(dir / "copy.png", bytes);
    std::string cid = testing_support::runCommand("sha1sum < " + (dir / "copy.png").string());
    // sha1sum prints 40 hex digits followed by a file mark; only the digits are kept.
    cid.resize(40);
    std::transform(cid.begin(), cid.end(), cid.begin(), ::toupper);
    struct Case {
        const char* name;
        std::uint64_t size;
        Text cid;
        bool shown;
    };
    // A copy is refused only when something contradicts it: one byte more in the size, or another
    // id. An id in small letters counts as the same, and a missing id contradicts nothing.
    const Case cases[] = {
        {"same.png", bytes.size(), cid, true},
        {"lower.png", bytes.size(),
         testing_support::runCommand("printf %s " + cid + " | tr A-F a-f"), true},
        {"nocid.png", bytes.size(), std::nullopt, true},
        {"bigger.png", bytes.size() + 1, std::nullopt, false},
        {"other.png", bytes.size(), std::string(40, 'A'), false},
    };
    std::vector<std::shared_ptr<BpFile>> list;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Every case gets the same bytes on disk, so only what the listing says about them can
        // change the outcome.
        writeFile(cachePath(std::string("/photos/") + c.name), bytes);
        auto file = cloudFile(c.name, serve(bytes));
        file->mFileSize = c.size;
        file->mCid = c.cid;
        list.push_back(file);
        expected.push_back(c.shown ? cachePath(std::string("/photos/") + c.name).string()
                                   : "download_later");
    }
    auto screen = std::make_shared<PhotoConsumer>(list, list[0]);
    EXPECT_EQ(screen->getLocalPathList(), expected);
}

// A timeline entry's picture is held against the entry as a drive
// listing's is: its size and content id against the copy, its gcid and
// revision against what the copy's fetch recorded; one without either is
// not taken for current.
TEST_F(PhotoConsumerTest, TimelinePicturesWhoseCopyIsStaleAreFetchedAgain) {
    useCloud();
    const std::string bytes = pngBytes(10, 10);
    writeFile(dir / "copy.png", bytes);
    // value() throws when no id could be computed, so the case stops here instead of comparing
    // against an empty id.
    const std::string cid = ks_common::getCidWithFilePath((dir / "copy.png").string()).value();
    struct Case {
        const char* name;
        std::string cid;
        std::string gcid;      // the entry's
        std::string recorded;  // what the copy's fetch recorded; none: no record
        bool shown;
    };
    const Case cases[] = {
        // An entry with neither a gcid nor a revision cannot tell a copy of
        // an older version of its path apart: fetched again each time.
        {"noids.png", cid, "", "", false},
        {"other.png", std::string(40, 'A'), "", "", false},
        {"fetched.png", cid, "G1", "G1", true},
        {"replaced.png", cid, "G2", "G1", false},
        {"unrecorded.png", cid, "G1", "", false},
    };
    std::vector<std::shared_ptr<FileRecord>> list;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string cloudPath = std::string("/photos/") + c.name;
        writeFile(cachePath(cloudPath), bytes);
        auto record = std::make_shared<FileRecord>();
        record->mPath = cloudPath;
        record->mURL = serve(bytes);
        record->mSize = std::to_string(bytes.size());
        record->mCID = c.cid;
        // A gcid and a revision are set together or not at all, so that the entries without a gcid
        // have nothing at all to be held against a record.
        if (!c.gcid.empty()) {
            record->mGCID = c.gcid;
            record->mRevision = "1";
        }
        if (!c.recorded.empty()) {
            // Acts out the earlier fetch: a copy of the entry with the gcid it had then. For
            // "replaced.png" the record says G1 while the entry now says G2, so the copy is stale
            // although size and content id agree.
            FileRecord fetched = *record;
            fetched.mGCID = c.recorded;
            // The record is kept for this user and cloud path, separately from the file itself;
            // "unrecorded.png" therefore has the right bytes and is still fetched again.
            ASSERT_TRUE(BpCachedCopy::remember(BpCachedCopy::Listing::of(fetched), kUserId,
                                               cloudPath));
        }
        list.push_back(record);
        expected.push_back(c.shown ? cachePath(cloudPath).string() : "download_later");
    }
    auto screen = std::make_shared<PhotoConsumer>(list, list[0]);
    EXPECT_EQ(screen->getLocalPathList(), expected);
}

// The grid shows the copies as checks on the cloud worker thread found
// them: while the worker is busy the interface goes on and the grid waits.
TEST_F(PhotoConsumerTest, TheGridWaitsForChecksMadeAwayFromTheInterface) {
    useCloud();
    const std::string bytes = pngBytes(10, 10);
    std::vector<std::shared_ptr<BpFile>> list;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        writeFile(cachePath(std::string("/photos/") + name), bytes);
        auto file = cloudFile(name, serve(bytes));
        file->mFileSize = bytes.size();
        // All three files hold the same bytes, so the id computed from a.png is right for each of
        // them.
        file->mCid = ks_common::getCidWithFilePath(cachePath("/photos/a.png").string());
        list.push_back(file);
    }
    // Gives c.png an id that its bytes do not have, so the finished grid must mark it as
    // "download_later".
    list[2]->mCid = std::string(40, 'A');
    // Kept under its own type because the grid is reached through PhotoViewer, while the fixture's
    // member holds it as a PhotoConsumer.
    auto screen = std::make_shared<PhotoViewer>(list, list[0]);
    open(screen);
    std::promise<void> release;
    // A shared future can be copied into the task, which then waits on its own copy and not on a
    // variable of this case.
    auto held = release.get_future().share();
    // Frees the worker once, either by the call below or in the destructor when an assertion
    // returns early; otherwise the worker thread would wait forever. The flag is needed because a
    // promise throws when it is set twice.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!done) {
                done = true;
                promise.set_value();
            }
        }
        ~Release() { (*this)(); }
    } letGo{release};
    BpThread::instance().start();
    // Posted before the switch to the grid, so the checks queue up behind it and cannot start yet.
    BpThread::instance().post([held] { held.wait(); });
    screen->switchToSmallPhotoView();
    kit::advance(std::chrono::milliseconds(300));
    // The grid is held weakly: expired means that none has been made. That this line is reached at
    // all shows that the interface did not wait for the worker.
    EXPECT_TRUE(screen->mGrid.expired());
    EXPECT_EQ(nav->topViewController(), screen.get());
    letGo();
    ASSERT_TRUE(waitFor([&] { return !screen->mGrid.expired(); }));
    // The grid gets the results of the checks, not a first guess: two copies are accepted and the
    // one with the wrong id is marked.
    EXPECT_EQ(screen->mGrid.lock()->_pathList,
              (std::vector<std::string>{cachePath("/photos/a.png").string(),
                                        cachePath("/photos/b.png").string(), "download_later"}));
    nav->popViewController(false);
    kit::settle();
}

TEST_F(PhotoConsumerTest, LandscapeLowersTheBarsAndLaysTheAlbumOutAgain) {
    auto paths = pictures(3);
    open(std::make_shared<PhotoConsumer>(paths, paths[1]));
    // The stack fills the window and turns with it.
    nav->view()->removeFromSuperview();
    shell->window->setRootViewController(nav);
    kit::settle();
    shell->window->setDeviceOrientation(kit::InterfaceOrientation::LandscapeRight, false);
    kit::advance(std::chrono::milliseconds(600));
    QSizeF size = viewer->view()->bounds().size();
    // Stops here if the turn did not take place, since all frames below are meant for landscape.
    ASSERT_GT(size.width(), size.height());
    EXPECT_EQ(viewer->m_titleView->frame().height(), 31);
    // The bar keeps to the lower edge with a height of 39: in a view 320 points high it starts at
    // 281.
    EXPECT_EQ(viewer->mBottomView->frame(), QRectF(0, size.height() - 39, size.width(), 39));
    EXPECT_EQ(viewer->_transferBtn->frame(), QRectF(108, 7, 25, 25));
    EXPECT_EQ(viewer->m_backbtn->frame().size(), QSizeF(40, 22));
    EXPECT_EQ(viewer->mImageAlbum->view()->frame().size(), size);
    // The album keeps its page through the turn. Only index 1 may be visible, so neither neighbour
    // shows at the new width.
    EXPECT_EQ(viewer->mImageAlbum->visibleIndexes(), std::vector<unsigned>{1});
    EXPECT_EQ(viewer->mImageAlbum->imageCellAtIndex(1)->frame().size(), size);
    shell->window->setDeviceOrientation(kit::InterfaceOrientation::Portrait, false);
    kit::advance(std::chrono::milliseconds(600));
    // Turning back has to restore the portrait sizes and still show the same page, so neither
    // layout may build on leftovers of the other.
    EXPECT_EQ(viewer->m_titleView->frame().height(), 44);
    EXPECT_EQ(viewer->_transferBtn->frame(), QRectF(65, 8.5, 30, 30));
    EXPECT_EQ(viewer->mImageAlbum->visibleIndexes(), std::vector<unsigned>{1});
}

TEST_F(PhotoConsumerTest, MovingOnStopsTheRunningDownloadAndStartsTheNext) {
    useCloud();
    // Downloads that send a little and then wait.
    auto slow = [](const std::string& name) {
        return sStandIn->base("/download/" + name) + "?size=100000&stall=100";
    };
    std::vector<std::shared_ptr<BpFile>> list{cloudFile("one.png", slow("one")),
                                              cloudFile("two.png", slow("two"))};
    open(std::make_shared<PhotoConsumer>(list, list[0]));
    // Kept aside because the viewer's member is overwritten as soon as the next download starts.
    auto first = viewer->m_downloadTaskId;
    ASSERT_GT(first, 0);
    EXPECT_EQ(viewer->_downloadIndex, 0);
    uitest::drag(*shell->window, {260, 250}, {60, 250});
    kit::advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(viewer->_downloadIndex, 1);
    // Task ids rise, so a larger one proves that a new task was started and not the old one
    // carried on.
    EXPECT_GT(viewer->m_downloadTaskId, first);
    // A stopped task is no longer known to the manager, so asking for it gives an empty result,
    // while the new one is still found.
    EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(std::uint32_t(first)))
        << "the first download was stopped";
    EXPECT_TRUE(BpTaskManager::getDownloadTaskInfo(std::uint32_t(viewer->m_downloadTaskId)));
}

// The window's view tree may go before the screens it showed.
TEST_F(PhotoConsumerTest, ViewerOutlivingItsViewTreeGoesQuietly) {
    auto paths = pictures(3);
    open(std::make_shared<PhotoConsumer>(paths, paths[1]));
    ASSERT_FALSE(viewer->mImageAlbum->visibleIndexes().empty());
    // Deletes the views while the controllers still live, the reverse of the usual order. The
    // viewer, and then the stack, have to end afterwards without touching the views that are gone.
    delete nav->view();
    kit::settle();
    // Released here and not left to TearDown, so that the viewer's end is part of the case;
    // TearDown's own reset then finds nothing to do.
    viewer.reset();
    nav.reset();
    kit::settle();
}
