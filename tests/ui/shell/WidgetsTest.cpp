/*
 * Checks the shell's smaller parts one at a time: dashed lines, photo turning, text field insets,
 * the pull-to-refresh header, the download panel, sounds, the image and camera pickers and cache
 * clearing. Widgets are driven by calls or by touches in a test window, and delegates are small
 * recorders that keep what they were told. Several parts reach the outside through replaceable
 * static hooks, such as the download tasks and the camera. A test that replaces those puts them
 * back or clears them before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/BpFileManager.h"
#include "platform/FileUtil.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/shell/CameraPicker.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KsFileManager.h"
#include "ui/shell/RefreshView.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/shell/TextFields.h"
#include "ui/shell/WQPlaySound.h"

using namespace std::chrono_literals;

namespace {

TEST(DottedLine, DashesAreCutAtTheEnd) {
    using Segs = std::vector<std::pair<double, double>>;
    // Dashes of 8 and gaps of 6 start every 14 points. The second would reach 22 and is cut at 20;
    // with a length of 14 it would start right at the end and is left out.
    EXPECT_EQ(DottedLine::segments(20, 8, 6), (Segs{{0, 8}, {14, 20}}));
    EXPECT_EQ(DottedLine::segments(14, 8, 6), (Segs{{0, 8}}));
    EXPECT_EQ(DottedLine::segments(0, 8, 6), Segs{});
    // A dash and gap of 0 would not move forward at all; stepping by 1 gives starts at 0, 1 and 2
    // and then ends.
    EXPECT_EQ(DottedLine::segments(3, 0, 0).size(), 3u);  // a step of at least 1
}

TEST(DottedLine, PaintsAlongItsTopOrLeftEdge) {
    struct Case {
        int direction;
        QSize size;
        QPoint inked, clear;
    };
    // Direction 0 runs along the top edge, 1 down the left one. Either way offset 2 has to fall in
    // the first dash and offset 10 in a gap.
    const Case cases[] = {{0, {20, 4}, {2, 0}, {10, 0}}, {1, {4, 20}, {0, 2}, {0, 10}}};
    for (const auto& c : cases) {
        DottedLine line(QRectF(QPointF(0, 0), QSizeF(c.size)), c.direction);
        line.mRealLineColor = Qt::black;
        QImage image(c.size, QImage::Format_ARGB32);
        // Starting from full transparency lets alpha alone tell ink from gap.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        line.draw(painter);
        // The painter has to let go of the image before its pixels are read.
        painter.end();
        EXPECT_GT(qAlpha(image.pixel(c.inked)), 200) << c.direction;
        EXPECT_EQ(qAlpha(image.pixel(c.clear)), 0) << c.direction;
    }
}

TEST(Drawing, PhotosAreTurnedUpright) {
    QImage up(8, 4, QImage::Format_RGB32);
    // Equal cache keys mean the same pixel data: an upright photo is handed back without being
    // redrawn.
    EXPECT_EQ(fixOrientation(up, ImageOrientation::Up).cacheKey(), up.cacheKey());
    QImage photo(3264, 2448, QImage::Format_RGB32);
    // On white, the one red pixel shows where the stored corner ends up.
    photo.fill(Qt::white);
    photo.setPixel(0, 0, qRgb(255, 0, 0));  // the stored top-left corner
    QImage upright = fixOrientation(photo, ImageOrientation::Right);
    // A quarter turn swaps the sides, so the stored corner (0, 0) lands at x = 2448 - 1.
    EXPECT_EQ(upright.size(), QSize(2448, 3264));
    EXPECT_EQ(upright.pixel(2447, 0), qRgb(255, 0, 0));  // turned a quarter clockwise
    // Mirroring keeps the size and sends column 0 to column 3264 - 1 in the same row.
    EXPECT_EQ(fixOrientation(photo, ImageOrientation::UpMirrored).pixel(3263, 0), qRgb(255, 0, 0));
}

TEST(TextFields, InsetsFollowTheLeftView) {
    ShellFixture f;
    KSTextField field(QRectF(0, 0, 280, 40), "guide_btn");
    QRectF b(0, 0, 280, 40);
    // Without a left view the text is set in by 3 points.
    EXPECT_EQ(field.editingRectForBounds(b).x(), 3);
    EXPECT_EQ(field.placeholderRectForBounds(b).x(), 3);
    EXPECT_EQ(field.leftViewRectForBounds(b), QRectF());
    field.setLeftView(new kit::Label(QRectF(0, 5, 60, 30), "caption"));
    // The left view keeps its own y and size and moves 14 points in from the edge.
    EXPECT_EQ(field.leftViewRectForBounds(b), QRectF(14, 5, 60, 30));
    // Text starts 10 points after the left view: 14 + 60 + 10 = 84, which leaves 280 - 84 = 196.
    EXPECT_EQ(field.editingRectForBounds(b), QRectF(84, 0, 196, 40));
    EXPECT_EQ(field.textRectForBounds(b), field.editingRectForBounds(b));
    // The placeholder starts at the same x but keeps the full width of the bounds, unlike the
    // text.
    EXPECT_EQ(field.placeholderRectForBounds(b), QRectF(84, 0, 280, 40));
}

TEST(TextFields, BackdropShowsItsHoverOnlyThroughSetSelected) {
    uitest::app();
    TxtFieldBcakgrountView early(QRectF(0, 0, 200, 40));
    // Selected before its views exist: the state has to be remembered and applied when
    // makeUIWithIcon() builds the hover view.
    early.setSelected(true);
    early.makeUIWithIcon();
    EXPECT_FALSE(early.mHoverView->isHidden());
    TxtFieldBcakgrountView later(QRectF(0, 0, 200, 40));
    later.makeUIWithLabel();
    // This setter leaves the hover view hidden; setSelected() below is the one that shows it.
    later.setIsSelected(true);
    EXPECT_TRUE(later.mHoverView->isHidden());
    later.setSelected(true);
    EXPECT_FALSE(later.mHoverView->isHidden());
    EXPECT_EQ(later.mLabelView->textColor(), QColor(174, 174, 174));
    EXPECT_FALSE(later.isUserInteractionEnabled());
}

// Owner of both the list and the header callbacks. The list reports its scrolling here and this
// passes it on, so header must be set before the list gets this delegate; it counts the reloads
// the header asks for.
struct Reloads : RefreshViewDelegate, kit::ScrollViewDelegate {
    RefreshView* header = nullptr;
    int calls = 0;
    void refreshViewDidCallBack() override { ++calls; }
    void scrollViewWillBeginDragging(kit::ScrollView& s) override {
        header->scrollViewWillBeginDragging(s);
    }
    void scrollViewDidScroll(kit::ScrollView& s) override { header->scrollViewDidScroll(s); }
    void scrollViewDidEndDragging(kit::ScrollView& s, bool d) override {
        header->scrollViewDidEndDragging(s, d);
    }
};

TEST(RefreshView, ReloadsOnlyBeyondFiftyPoints) {
    ShellFixture f;
    auto* list = new kit::ScrollView(QRectF(0, 0, 320, 400));
    list->setContentSize(QSizeF(320, 1000));
    f.window->addSubview(list);
    Reloads owner;
    owner.header = new RefreshView();
    owner.header->setupWithOwner(list, &owner);
    list->addSubview(owner.header);
    // Installed last, when owner.header is in place, since each scroll callback goes through that
    // pointer.
    list->setDelegate(&owner);
    // The header sits just above the content, so it comes into sight only when the list is pulled
    // past its top.
    EXPECT_EQ(owner.header->frame(), QRectF(0, -50, 320, 50));
    // Pulled 100 points shows 50 (half pace past the edge): exactly the
    // threshold, no reload; 101 points: 50.5, a reload.
    uitest::drag(*f.window, {100, 100}, {100, 200}, 10);
    EXPECT_EQ(owner.calls, 0);
    uitest::press(*f.window, {100, 100});
    // Ten moves of 10.1 points make the 101, with the finger still down, so picture and arrow can
    // be checked before the release.
    for (int i = 1; i <= 10; ++i) {
        kit::advance(20ms);
        uitest::move(*f.window, {100, 100 + 10.1 * i});
    }
    EXPECT_EQ(owner.header->refreshStatusImageView->imageName(), "pulldown_refresh_release.png");
    // The arrow is turned by the literal 3.14, not by a finer value of pi, which this comparison
    // would reject.
    EXPECT_DOUBLE_EQ(owner.header->refreshArrowImageView->rotation(), 3.14);
    uitest::release(*f.window, {100, 201});
    EXPECT_EQ(owner.calls, 1);

    owner.header->startLoading();
    // A second start must not add the header's height again: the inset below is 50, not 100.
    owner.header->startLoading();
    EXPECT_TRUE(owner.header->refreshArrowImageView->isHidden());
    EXPECT_EQ(owner.header->refreshStatusImageView->imageName(), "pulldown_refreshing.png");
    // Scrolling to -30 while loading must not shrink the inset to the part in view.
    list->setContentOffset(QPointF(0, -30));
    EXPECT_EQ(list->contentInset().top(), 50);
    // While loading a further pull changes nothing and letting go calls no one.
    uitest::drag(*f.window, {100, 100}, {100, 300}, 10);
    EXPECT_EQ(owner.calls, 1);
    owner.header->stopLoading();
    EXPECT_TRUE(owner.header->refreshLastUpdatedTimeLabel->text().startsWith(
        QString::fromUtf8("上次更新时间：")));
    // The time is shown without a UTC offset such as a raw date description carries.
    EXPECT_FALSE(owner.header->refreshLastUpdatedTimeLabel->text().contains("+0000"));
    // The inset goes back through an animation, so it is read only after the clock has passed its
    // end.
    kit::advance(400ms);
    EXPECT_EQ(list->contentInset(), QMarginsF());
}

TEST(RefreshView, StopBeforeAnyDragLeavesTheLabelEmpty) {
    uitest::app();
    RefreshView header;
    header.stopLoading();  // idle: nothing
    // Starting and stopping alone write no update time; in the test above, drags came first.
    header.startLoading();
    header.stopLoading();
    EXPECT_TRUE(header.refreshLastUpdatedTimeLabel->text().isEmpty());
}

// Keeps the outcomes in order, so a report made twice or not at all shows up in the list.
struct Opener : DownloadViewDelegate {
    std::vector<std::pair<bool, std::string>> results;
    void DownloadCallBackWithStatus(bool ok, const std::string& path) override {
        results.push_back({ok, path});
    }
};

TEST(DownloadView, ProgressCancelAndCompletion) {
    ShellFixture f;
    int progress = 37;
    bool gone = false;
    std::vector<std::string> calls;
    std::uint32_t next = 1;
    // A reference to the shared hooks: the assignments below replace them for every panel until
    // the last line of this test.
    auto& tasks = DownloadView::tasks();
    tasks.start = [&](const std::string& url, const std::string&, const std::string&,
                      DownloadView*) {
        calls.push_back("start " + url);
        return next++;
    };
    // An empty answer plays a task the service no longer knows.
    tasks.info = [&](std::uint32_t) -> std::optional<DownloadView::Progress> {
        if (gone) {
            return std::nullopt;
        }
        return DownloadView::Progress{progress, "/cache/a.doc"};
    };
    tasks.stop = [&](std::uint32_t id) { calls.push_back("stop " + std::to_string(id)); };
    Opener opener;
    // The panel deletes itself when it is done; the QPointer then turns null, which is how the
    // test sees it go.
    QPointer<DownloadView> panel = new DownloadView("http://h/a.doc", "/docs/a.doc");
    panel->setMDelegate(&opener);
    f.window->addSubview(panel);
    // The full bar is 259.5 wide: 37 percent gives 96.015, and 50 percent gives 129.75 below.
    EXPECT_NEAR(panel->mProgressView->frame().width(), 96.015, 1e-9);
    progress = 50;
    // The panel learns of progress by polling, so the new figure shows once the clock has passed
    // the next poll.
    kit::advance(310ms);
    EXPECT_NEAR(panel->mProgressView->frame().width(), 129.75, 1e-9);
    // Drops the entry for the start, so the comparison sees what cancelling alone does.
    calls.clear();
    uitest::tap(*f.window, {160, 260});  // the cancel button
    EXPECT_EQ(calls, std::vector<std::string>{"stop 1"});
    EXPECT_FALSE(panel);
    // Cancelling stops the task without telling the delegate.
    EXPECT_TRUE(opener.results.empty());

    panel = new DownloadView("http://h/b.doc", "/docs/b.doc");
    panel->setMDelegate(&opener);
    f.window->addSubview(panel);
    panel->onDownloadCompleted(0);  // between two polls
    // Runs past the next poll, which must not report the same download a second time.
    kit::advance(400ms);
    // The path comes from the task's info and not from the panel's arguments, hence a.doc for the
    // download of b.doc.
    EXPECT_EQ(opener.results, (std::vector<std::pair<bool, std::string>>{{true, "/cache/a.doc"}}));
    EXPECT_FALSE(panel);

    panel = new DownloadView("http://h/c.doc", "/docs/c.doc");
    panel->setMDelegate(&opener);
    f.window->addSubview(panel);
    gone = true;
    panel->onDownloadCompleted(0);  // the task's info is already gone: a failure
    ASSERT_EQ(KSAlertView::showing().size(), 1u);
    EXPECT_EQ(KSAlertView::showing()[0]->mMsg, QString::fromUtf8("下载失败"));
    uitest::tap(*f.window, {18.5 + 76.75 + 60, 150 + 75 + 18});
    EXPECT_EQ(opener.results.back(), (std::pair<bool, std::string>{false, ""}));
    // The hooks capture locals of this test by reference, so they must be replaced before those go
    // out of scope.
    DownloadView::tasks() = DownloadView::cloudTasks();
}

TEST(Sounds, AMissingSoundPlaysNothingAndVibrationIsLogged) {
    auto missing = WQPlaySound::initForPlayingSystemSoundEffectWith("NoSuchSound", "aiff");
    EXPECT_EQ(missing->soundID(), 0u);
    // The counters are shared and keep running from test to test, so the checks compare with a
    // value taken beforehand.
    int plays = WQPlaySound::playCount();
    missing->play();
    EXPECT_EQ(WQPlaySound::playCount(), plays);
    auto tock = WQPlaySound::initForPlayingSystemSoundEffectWith("Tock", "aiff");
    EXPECT_NE(tock->soundID(), 0u);
    tock->play();
    EXPECT_EQ(WQPlaySound::playCount(), plays + 1);
    int vibrations = WQPlaySound::vibrateCount();
    WQPlaySound::initForPlayingVibrate()->play();
    EXPECT_EQ(WQPlaySound::vibrateCount(), vibrations + 1);
}

TEST(ImagePicker, PresentAndDismissAreAnnouncedOnceInOrder) {
    ShellFixture f;
    std::vector<std::string> heard;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto a = center.addObserver("TAKEPHOTO_WILL_PRESENT_NOTIFICATION", nullptr,
                                [&](const auto& n) { heard.push_back(n.name); });
    auto b = center.addObserver("TAKEPHOTO_DID_END_NOTIFICATION", nullptr,
                                [&](const auto& n) { heard.push_back(n.name); });
    kit::ViewController screen;
    auto picker = std::make_shared<ImagePickerController>();
    presentImagePickerController(screen, picker, false);
    EXPECT_EQ(screen.presentedViewController(), picker.get());
    dismissImagePickerControllerAnimated(*picker, true);
    EXPECT_EQ(heard, (std::vector<std::string>{"TAKEPHOTO_WILL_PRESENT_NOTIFICATION",
                                               "TAKEPHOTO_DID_END_NOTIFICATION"}));
    // The screen presents any controller, but the notices belong to image pickers alone.
    presentImagePickerController(screen, std::make_shared<kit::ViewController>(), false);
    EXPECT_EQ(heard.size(), 2u);  // not a picker: no notice
    // Both observers write into a local vector and must be gone before it is.
    center.removeObserver(a);
    center.removeObserver(b);
}

struct Cleaner : KsCleanerListener {
    std::vector<int> statuses;
    void onCompletedWithStatus(int status) override { statuses.push_back(status); }
};

TEST(CacheManager, NoticeComesBeforeTheClearingAndBothCachesGo) {
    SKIP_WITHOUT_OWN_NETWORK();
    testing_support::TempHome home;
    auto cache = BpFileManager::manager()->rootDir();
    std::filesystem::create_directories(cache);
    std::ofstream(std::filesystem::path(cache) / "thumb.jpg") << "x";
    bool existedAtNotice = false;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kCleanCacheFinishedNotification, nullptr, [&](const auto&) {
            // Looks at the disk while the notice is being delivered: the file must still be there
            // at that moment.
            existedAtNotice = std::filesystem::exists(std::filesystem::path(cache) / "thumb.jpg");
        });
    auto listener = std::make_shared<Cleaner>();
    KsFileManager::clearCacheWithListener(listener);
    // Checked before the run loop turns, so the notice has to arrive within the call itself; the
    // listener may hear later.
    EXPECT_TRUE(existedAtNotice);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !listener->statuses.empty(); },
                                                   std::chrono::seconds(20)));
    // One status and no more, 0 for success.
    EXPECT_EQ(listener->statuses, std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cache) / "thumb.jpg"));
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

}  // namespace

TEST(ImagePicker, TheCameraPickerHandsOverTheCamerasShots) {
    ShellFixture f;
    auto& window = f.window;
    testing_support::TempDir folder;
    ASSERT_TRUE(platform::writeFileAtomically(folder / "1.jpg", "photo"));
    ASSERT_TRUE(platform::writeFileAtomically(folder / "2.mov", "movie"));
    // The folder acts as the camera: the files put into it are the shots it hands out, and their
    // kinds decide which media types are offered.
    platform::Camera::install(std::make_shared<platform::Camera>(folder.path()));
    EXPECT_TRUE(CameraPickerController::isCameraAvailable());
    EXPECT_EQ(
        CameraPickerController::availableMediaTypes(),
        (std::vector<platform::MediaKind>{platform::MediaKind::Photo, platform::MediaKind::Movie}));

    kit::ViewController screen;
    std::vector<std::string> notes;
    auto& centre = platform::NotificationCenter::defaultCenter();
    // Its address marks both observers as belonging together, so one call at the end removes the
    // two.
    auto token = std::make_shared<int>();
    for (const char* name :
         {"TAKEPHOTO_WILL_PRESENT_NOTIFICATION", "TAKEPHOTO_DID_END_NOTIFICATION"}) {
        // The name is copied because the loop variable changes; notes is shared and must outlive
        // the observers.
        centre.addObserver(
            name, nullptr, [&notes, name](const auto&) { notes.push_back(name); }, token.get());
    }
    auto picker = std::make_shared<CameraPickerController>();
    // With movies alone allowed, the shutter has to pass over 1.jpg and deliver 2.mov.
    picker->mediaTypes = {platform::MediaKind::Movie};
    std::vector<platform::CameraShot> shots;
    int cancels = 0;
    picker->onFinishPicking = [&](CameraPickerController& p, const platform::CameraShot& shot) {
        shots.push_back(shot);
        // The callback takes the picker down itself, and that call is what announces the end.
        dismissImagePickerControllerAnimated(p, false);
    };
    picker->onCancel = [&](CameraPickerController& p) {
        ++cancels;
        dismissImagePickerControllerAnimated(p, false);
    };
    presentImagePickerController(screen, picker, false);
    // Gives a view's centre in scene coordinates, the ones taps are sent in.
    auto at = [](kit::View* v) { return v->mapToScene(v->boundingRect().center()); };
    uitest::tap(*window, at(picker->shutterButton()));
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].kind, platform::MediaKind::Movie);
    EXPECT_EQ(platform::readFile(shots[0].file), "movie");
    EXPECT_EQ(screen.presentedViewController(), nullptr);

    // The same picker is presented again after a shot, so it has to be reusable.
    presentImagePickerController(screen, picker, false);
    uitest::tap(*window, at(picker->cancelButton()));
    EXPECT_EQ(cancels, 1);
    // Each showing gives one pair of notices, whether it ends in a shot or in a cancel.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "TAKEPHOTO_WILL_PRESENT_NOTIFICATION", "TAKEPHOTO_DID_END_NOTIFICATION",
                         "TAKEPHOTO_WILL_PRESENT_NOTIFICATION", "TAKEPHOTO_DID_END_NOTIFICATION"}));
    centre.removeObserversOf(token.get());

    platform::Camera::install(std::make_shared<platform::Camera>(""));
    EXPECT_FALSE(CameraPickerController::isCameraAvailable());
    // The camera is installed for the whole process, so none is left behind for later tests.
    platform::Camera::install(nullptr);
}
