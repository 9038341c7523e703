/*
 * Checks how an album page loads, draws, zooms and discards one picture, working on real files
 * written to disk and on views attached to a live window. Tests that load a file build a cell,
 * hand it a shared path object with a size, then read the cell's state back. Ordinary pictures are
 * checked as soon as the load call returns, while downsizing and GIF decoding are waited for
 * before their results are read. A recorder set as the cell's delegate counts zoom and GIF
 * callbacks. Expected frames are worked out by hand for a page of 320 by 460.
 */
#include "ui/viewer/BFImageAlbumCell.h"

#include <QImage>

#include <algorithm>
#include <filesystem>

#include "platform/BoxLargeImageDownsizer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;
namespace fs = std::filesystem;

namespace {

// A picture file written by Qt's own encoder.
void writePicture(const fs::path& path, int width, int height, const char* format = "PNG") {
    // Saving does not create missing folders, so the parent has to exist before the encoder runs.
    fs::create_directories(path.parent_path());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    // A fatal assertion leaves only this helper, so after a failed save the calling test is marked
    // failed but carries on.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format));
}

// Each call makes a new shared object, even for equal text. The reload test depends on that,
// because the cell tells paths apart by object.
std::shared_ptr<const std::string> pathOf(const fs::path& path) {
    return std::make_shared<const std::string>(path.string());
}

bool haveConvert() {
    int status = 0;
    testing_support::runCommand("command -v convert >/dev/null 2>&1", &status);
    return status == 0;
}

// The counts only grow. Each test gets a fresh fixture and so starts at zero; within a test, take
// a snapshot or reset a count before relying on it again.
struct ZoomRecorder : BFImageAlbumCellDelegate {
    int began = 0;
    int ended = 0;
    int gifBegan = 0;
    int gifEnded = 0;
    void imageCellWillBeginZooming(BFImageAlbumCell&) override { ++began; }
    void imageCellDidEndZooming(BFImageAlbumCell&) override { ++ended; }
    void beginDecodeGif() override { ++gifBegan; }
    void endDecodeGif() override { ++gifEnded; }
};

class BFImageAlbumCellTest : public ViewerFixture {
protected:
    BFImageAlbumCell* makeCell() {
        // Tests pass this same size to displayImagePath and repeat 320 and 460 in their expected
        // values, so a change here has to be carried through to them.
        auto* cell = new BFImageAlbumCell(QRectF(0, 0, 320, 460));
        cell->imageDelegate = &recorder;
        root->view()->addSubview(cell);
        return cell;
    }
    testing_support::TempDir dir;
    ZoomRecorder recorder;
};

// A picture that fits keeps its size and is centred: 200 by 100 leaves margins of 60 and 180. A
// larger one shrinks by the tighter ratio: 300 by 1200 is limited by 460 / 1200, giving 115 by 460
// at x 102.5.
TEST_F(BFImageAlbumCellTest, PicturesAreDrawnUnscaledOrFittedInside) {
    struct Case {
        QSizeF image;
        QRectF drawn;
    } cases[] = {
        {{200, 100}, {60, 180, 200, 100}}, {{1000, 1000}, {0, 70, 320, 320}},
        {{640, 800}, {0, 30, 320, 400}},   {{300, 1200}, {102.5, 0, 115, 460}},
        {{320, 100}, {0, 180, 320, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowImageView::drawRect({320, 460}, c.image), c.drawn) << c.image.width();
    }
}

TEST_F(BFImageAlbumCellTest, RenderedOnceThenThePictureIsLetGo) {
    auto* view = new ShowImageView(QRectF(0, 0, 320, 460));
    root->view()->addSubview(view);
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    view->setImageToShow(picture);
    // The picture is released by being rendered, so this grab has to come before the checks that
    // it is gone.
    QImage shot = shell->window->grab(1);
    EXPECT_TRUE(view->imageToShow().isNull());
    EXPECT_TRUE(view->hasRendered());
    EXPECT_EQ(view->drawnRect(), QRectF(60, 180, 200, 100));
    // A later repaint still shows it.
    QImage again = shell->window->grab(1);
    // The point (160, 230) is the centre of the drawn rectangle, while (20, 20) lies outside it
    // and has to keep its background colour.
    EXPECT_EQ(QColor(again.pixel(160, 230)), QColor(Qt::green));
    EXPECT_EQ(QColor(again.pixel(20, 20)), QColor(shot.pixel(20, 20)));
}

TEST_F(BFImageAlbumCellTest, ZoomStaysWithinItsLimitsAndTellsTheAlbum) {
    auto file = dir.path() / "p.png";
    writePicture(file, 300, 200);
    auto* cell = makeCell();
    cell->displayImagePath(pathOf(file), {320, 460});
    ASSERT_TRUE(cell->isSuccessLoadImage());
    struct Case {
        QPointF a1, b1, a2, b2;
        double settled;
    } cases[] = {
        // Spread to four times the distance: held at the maximum.
        {{140, 230}, {180, 230}, {80, 230}, {240, 230}, 2.0},
        // Pinch to a quarter: held at the minimum.
        {{80, 230}, {240, 230}, {140, 230}, {180, 230}, 0.5},
    };
    for (const auto& c : cases) {
        // The cell is shared by both cases and the first leaves it at 2.0. Starting again from 1
        // makes the second pinch ask for 0.25, which is below the minimum.
        cell->setZoomScale(1);
        int began = recorder.began;
        auto* pinch = cell->pinchGestureRecognizer();
        pinch->setTouchPoints(c.a1, c.b1, false);
        // The fingers pass through the halfway points first. In the first case the distance goes
        // from 40 to 100 to 160, so the scale asked for rises to 2.5 and then 4.
        pinch->setTouchPoints((c.a1 + c.a2) / 2, (c.b1 + c.b2) / 2, false);
        pinch->setTouchPoints(c.a2, c.b2, false);
        pinch->setTouchPoints(c.a2, c.b2, true);
        kit::advance(std::chrono::milliseconds(1000));
        EXPECT_DOUBLE_EQ(cell->zoomScale(), c.settled);
        EXPECT_GT(recorder.began, began);
        // Both totals run across the cases, so equality means that no zoom is left open once the
        // clock has advanced.
        EXPECT_EQ(recorder.began, recorder.ended);
    }
    EXPECT_DOUBLE_EQ(cell->maximumZoomScale(), 2.0);
    EXPECT_DOUBLE_EQ(cell->minimumZoomScale(), 0.5);
}

TEST_F(BFImageAlbumCellTest, SamePathObjectReloadsOnlyForANewSize) {
    auto file = dir.path() / "p.png";
    writePicture(file, 100, 80);
    auto* cell = makeCell();
    auto path = pathOf(file);
    cell->displayImagePath(path, {320, 460});
    // The image view's address stands for the load: the same pointer means nothing was rebuilt, a
    // different one means the picture was loaded again.
    auto* first = cell->imageView;
    ASSERT_NE(first, nullptr);
    cell->displayImagePath(path, {320, 460});
    EXPECT_EQ(cell->imageView, first) << "same object, same size: left alone";
    cell->displayImagePath(path, {480, 300});
    EXPECT_NE(cell->imageView, first) << "same object, new size: reloaded";
    auto* second = cell->imageView;
    cell->displayImagePath(pathOf(file), {480, 300});
    EXPECT_NE(cell->imageView, second) << "equal text, new object: reloaded";
}

// Which files a page deletes when they yield no picture: only those in the
// download cache that cannot be decoded at all, never through a link.
TEST_F(BFImageAlbumCellTest, OnlyUndecodableDownloadsAreDeleted) {
    signIn();
    fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    writeFile(outside / "received.jpg", "not a picture");
    writeFile(outside / "target.jpg", "not a picture either");
    fs::path linkedFolder = dir.path() / "elsewhere";
    fs::create_directories(linkedFolder);
    writeFile(linkedFolder / "inner.jpg", "garbage");

    fs::path cache = cachePath("/photos/x.jpg").parent_path();
    // The links are created before any file is written to the cache, and creating a link fails if
    // its folder does not exist.
    fs::create_directories(cache);
    fs::create_symlink(outside / "target.jpg", cache / "link.jpg");
    fs::create_symlink(linkedFolder, cache / "linked");

    struct Case {
        fs::path file;
        std::string bytes;  // written first unless empty and makeEmpty is false
        // This flag alone decides whether the file is written, so empty.png is created with zero
        // bytes while the entries set up earlier are left as they are.
        bool write;
        bool deleted;
        fs::path stillThere;  // what must survive besides the file
    } cases[] = {
        {cachePath("/photos/bad.jpg"), "garbage bytes", true, true, {}},
        {cachePath("/photos/empty.png"), "", true, true, {}},
        {outside / "received.jpg", "", false, false, {}},
        {cache / "link.jpg", "", false, false, outside / "target.jpg"},
        {cache / "linked" / "inner.jpg", "", false, false, linkedFolder / "inner.jpg"},
    };
    for (const auto& c : cases) {
        if (c.write) {
            writeFile(c.file, c.bytes);
        }
        auto* cell = makeCell();
        cell->displayImagePath(pathOf(c.file), {320, 460});
        EXPECT_FALSE(cell->isSuccessLoadImage()) << c.file;
        std::error_code ec;
        // The status is taken without following a final link. Otherwise a link whose target had
        // been deleted would count as deleted itself.
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.file, ec)), c.deleted) << c.file;
        if (!c.stillThere.empty()) {
            EXPECT_TRUE(fs::exists(c.stillThere)) << c.stillThere;
        }
    }
}

// A picture refused for its size is downsized strip by strip, each strip
// shown as it lands, and kept; the page then fits itself to the finished
// picture: at the scale that fits it (a tall one fills the width and
// scrolls), zoomed from there up to at least five times.
TEST_F(BFImageAlbumCellTest, PictureRefusedForItsSizeIsShownStripByStripThenFitted) {
    signIn();
    // Our pixel cap below the picture's size: it cannot be decoded whole.
    testing_support::ScopedSettings cap([](platform::Settings& s) {
        // The cap is 10,000 pixels, and even the smallest case, 300 by 1000, has 300,000.
        s.codec.imageMaxPixels = 100 * 100;
        // The same budget is passed to plan below. The two have to change together, or the
        // expected strips and sizes no longer match what the cell produces.
        s.codec.largeImageBudgetMB = 1;
    });
    struct Case {
        const char* name;
        const char* format;
        int width, height;
        bool tall;
    } cases[] = {
        {"wide.png", "PNG", 900, 700, false},
        {"wide.jpg", "JPEG", 900, 700, false},
        {"tall.png", "PNG", 300, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = cachePath(std::string("/photos/") + c.name);
        writePicture(file, c.width, c.height, c.format);
        // A new capture for each case, opened before loading starts, keeps one picture's update
        // lines out of the next one's count.
        testing_support::LogCapture log;
        auto* cell = makeCell();
        cell->displayImagePath(pathOf(file), {320, 460});
        EXPECT_TRUE(cell->isDownsizing());
        ASSERT_NE(dynamic_cast<BoxLargeImageView2*>(cell->imageView), nullptr);
        // The ordinary picture in the zoom test has a minimum of 0.5, so a minimum of 1.0 shows
        // that the final fitting has been applied, not just that the strips are finished.
        ASSERT_TRUE(
            waitFor([&] { return cell->minimumZoomScale() == 1.0 && !cell->isDownsizing(); }));
        EXPECT_TRUE(fs::exists(file));
        // Every strip but the last was shown on its own (a JPEG's decoding
        // scale may bring it within one strip).
        const auto plan = platform::BoxLargeImageDownsizer::plan(c.width, c.height, 1);
        const auto lines = log.lines();
        const auto updates = std::count(lines.begin(), lines.end(), "update");
        if (std::string_view(c.format) == "PNG") {
            EXPECT_EQ(updates, plan.strips - 1);
            // With a single strip the check above would pass at zero updates, so this one makes
            // sure the picture really was split.
            EXPECT_GE(updates, 1);
        }
        const double wr = 320.0 / plan.destWidth;
        const double hr = 460.0 / plan.destHeight;
        // A 640 by 500 result would give wr 0.5 and hr 0.92, so it is shown at 0.5 as 320 by 250.
        // A tall 300 by 1000 result ignores hr and stays at 1.0, running past the page's 460.
        const double scale = c.tall ? std::min(wr, 1.0) : std::min({hr, wr, 1.0});
        const QSizeF fitted(plan.destWidth * scale, plan.destHeight * scale);
        EXPECT_DOUBLE_EQ(cell->imageScale, scale);
        EXPECT_EQ(cell->contentSize(), fitted);
        // The picture is centred on each axis where it is smaller than the page. Where it is
        // larger the margin is held at zero, so a tall picture starts at the top.
        EXPECT_EQ(cell->imageView->frame(),
                  QRectF(std::max(0.0, (320 - fitted.width()) / 2),
                         std::max(0.0, (460 - fitted.height()) / 2), fitted.width(),
                         fitted.height()));
        EXPECT_DOUBLE_EQ(cell->maximumZoomScale(), std::max(5.0, std::max(hr, wr) / scale));
        EXPECT_EQ(cell->showsVerticalScrollIndicator(), c.tall);
    }
}

TEST_F(BFImageAlbumCellTest, DownsizingStopsWhenThePageGoes) {
    signIn();
    testing_support::ScopedSettings cap([](platform::Settings& s) {
        s.codec.imageMaxPixels = 100 * 100;
        s.codec.largeImageBudgetMB = 1;
    });
    auto file = dir.path() / "big.png";
    writePicture(file, 3000, 3000);
    auto* cell = makeCell();
    cell->displayImagePath(pathOf(file), {320, 460});
    EXPECT_TRUE(cell->isDownsizing());
    // The cell is destroyed while downsizing is still under way. Settling afterwards gives
    // leftover work a chance to run with the page already gone.
    delete cell;
    kit::settle();
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(BFImageAlbumCellTest, GifPlaysItsFramesOrShowsItsIcon) {
    // The skip returns from the function it is written in, so it has to stay in the test body and
    // not move into a helper.
    if (!haveConvert()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
    }
    auto gif = dir.path() / "two.gif";
    int status = 0;
    auto out = testing_support::runCommand(
        "convert -delay 10 -size 40x30 xc:red -delay 10 xc:lime '" + gif.string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    auto* cell = makeCell();
    cell->displayImagePath(pathOf(gif), {320, 460});
    ASSERT_TRUE(waitFor([&] { return recorder.gifEnded > 0; }));
    EXPECT_EQ(recorder.gifBegan, 1);
    ASSERT_EQ(cell->gifFrames().size(), 2u);
    ASSERT_NE(cell->gifView, nullptr);
    EXPECT_EQ(cell->gifView->frame(), QRectF(140, 215, 40, 30));
    EXPECT_EQ(cell->gifFrameIndex(), 0);
    // A delay of 10 means 100 milliseconds per frame, so 110 passes the first frame but not the
    // second.
    kit::advance(std::chrono::milliseconds(110));
    EXPECT_EQ(cell->gifFrameIndex(), 1);

    // A canvas beyond the bound is refused: the page shows the GIF icon.
    testing_support::ScopedSettings bound(
        [](platform::Settings& s) { s.codec.gifMaxCanvasPixels = 100; });
    auto* refused = makeCell();
    // The first cell already raised this count. Without the reset the wait below would succeed at
    // once, before the second cell had finished.
    recorder.gifEnded = 0;
    refused->displayImagePath(pathOf(gif), {320, 460});
    // The end callback arrives for a refused GIF too, so the same wait serves both outcomes. The
    // canvas here is 40 by 30, or 1200 pixels against a bound of 100.
    ASSERT_TRUE(waitFor([&] { return recorder.gifEnded > 0; }));
    EXPECT_TRUE(refused->gifFrames().empty());
    ASSERT_NE(refused->gifView, nullptr);
    EXPECT_EQ(refused->gifView->imageName(), BFImageAlbumCell::kGifIcon);
    EXPECT_TRUE(fs::exists(gif));
}

}  // namespace
