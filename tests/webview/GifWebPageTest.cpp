// The image page's web view of a GIF, on the real engine: the file's bytes
// shown as a GIF in a web view of the picture's size, centred in the page.
#include "ui/viewer/BFImageAlbumCell.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>

#include <fstream>
#include <memory>

#include "platform/Clock.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/WebView.h"

namespace {

// The limit for each wait in real milliseconds, not on the manual clock. A wait ends as soon as
// its condition holds.
constexpr int kGifPageBoundMs = 20000;

// Counts both outcomes, so that a failed load ends the wait at once instead of running into the
// time limit.
struct GifPageEnds : kit::WebViewDelegate {
    void webViewDidFinishLoad(kit::WebView&) override { ++finished; }
    void webViewDidFailLoadWithError(kit::WebView&, const kit::WebError&) override { ++failed; }
    int finished = 0;
    int failed = 0;
};

// Most of the picture's middle is (nearly) red.
bool gifPageMostlyRed(const QImage& image) {
    // Samples every third pixel of the middle half in both directions, which keeps the edges out
    // of the count. A 200 by 150 image gives 34 * 25 = 850 samples.
    int hits = 0, total = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 3) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 3) {
            const QRgb p = image.pixel(x, y);
            hits += qRed(p) > 220 && qGreen(p) < 40 && qBlue(p) < 40;
            ++total;
        }
    }
    // At least nine in ten, in whole numbers: 850 samples need 765 hits. An image too small to
    // give a sample counts as not red.
    return total > 0 && hits * 10 >= total * 9;
}

class GifWebPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt WebEngine has to be set up before the application object exists, so this comes before
        // uitest::app().
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        window = std::make_unique<kit::Window>(320, 568);
        window->show();
        kit::settle();
    }
    void TearDown() override {
        window.reset();
        kit::settle();
        platform::Clock::installReal();
    }
    // Adds a page 320 by 460 to the window. The test deletes it itself at the end of each case.
    BFImageAlbumCell* page() {
        auto* cell = new BFImageAlbumCell(QRectF(0, 0, 320, 460));
        window->addSubview(cell);
        return cell;
    }
    std::string gif(const std::string& name, const std::string& drawing) {
        const auto path = dir / name;
        int status = 0;
        // The path is quoted but the drawing is not, because it holds several arguments for the
        // shell to split.
        testing_support::runCommand("convert " + drawing + " '" + path.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << name;
        return path.string();
    }
    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
    testing_support::TempDir dir;
};

TEST_F(GifWebPageTest, TheBytesShowAsAGifInAWebViewOfThePicturesSize) {
    int status = 0;
    testing_support::runCommand("command -v convert >/dev/null 2>&1", &status);
    if (status != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
    }
    std::ofstream(dir / "text.gif") << "not a picture";
    // The frame is centred across the 320 wide page: a width of 200 gives x = 60, and 1000 gives
    // -340, as width is not cut. Height stops at 460, so the 600 high picture starts at y = 0. The
    // text file, which has no picture size, gets 100 by 100.
    struct Case {
        std::string path;
        QRectF frame;
        bool red;
    } cases[] = {
        {gif("small.gif", "-size 200x150 xc:red"), QRectF(60, 155, 200, 150), true},
        {gif("tall.gif", "-size 300x600 xc:red"), QRectF(10, 0, 300, 460), true},
        {(dir / "text.gif").string(), QRectF(110, 190, 100, 100), false},
        // More than the engine takes inline: shown from the file.
        {gif("noise.gif", "-size 1000x1000 xc: +noise Random"), QRectF(-340, 0, 1000, 460),
         false},
    };
    // Makes sure the noise really is over the inline limit; otherwise the last case would take the
    // same way as the others.
    ASSERT_GT(std::filesystem::file_size(cases[3].path), std::uintmax_t(kit::WebView::kMostDataBytes));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto* cell = page();
        GifPageEnds ends;
        cell->setupFileWithWebView(c.path);
        ASSERT_NE(cell->webView, nullptr);
        // The web view exists only after the set-up call, so the delegate is attached here, before
        // the wait lets the event loop run.
        cell->webView->setDelegate(&ends);
        EXPECT_EQ(cell->webView->frame(), c.frame);
        EXPECT_EQ(cell->webView->autoresizingMask(),
                  unsigned(kit::FlexibleWidth | kit::FlexibleHeight));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.finished + ends.failed > 0; }, kGifPageBoundMs));
        EXPECT_EQ(ends.finished, 1);
        if (c.red) {
            // A finished load need not be painted yet, so the picture is grabbed again until it
            // turns red.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return gifPageMostlyRed(cell->webView->pageWidget()->grab().toImage()); }, kGifPageBoundMs));
        }
        // A second GIF replaces the first; a missing file changes nothing.
        cell->webView->setDelegate(nullptr);
        auto* shown = cell->webView;
        cell->setupFileWithWebView((dir / "missing.gif").string());
        // The same pointer shows that the old web view was kept, not replaced by a new one.
        EXPECT_EQ(cell->webView, shown);
        // Takes the page out of the window, so that the next case starts with an empty one.
        delete cell;
        kit::settle();
    }
}

}  // namespace
