/*
 * Loads pictures through two views that shrink a large file strip by strip to a memory budget, and
 * checks the result, the reports and the log. Loading starts when a view is placed in a superview
 * and stops when it is taken out, so the tests place a view, wait on its state and then settle the
 * kit before counting reports. The fixture lowers the budget so that quickly written PNG files
 * count as large. Expected sizes come from the downsizer's own plan, and the last test checks the
 * zoomable scroll view alone.
 */
#include "ui/viewer/BoxLargeImageView.h"

#include <QImage>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/BoxLargeImageDownsizer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/viewer/BoxImageScrollView.h"
#include "ui/viewer/BoxLargeImageView2.h"
#include "ui/viewer/ViewerFixture.h"

using namespace viewer_testing;
namespace fs = std::filesystem;

namespace {

// Keeps the size of each finished picture, so one vector shows both how often a view reported and
// with what.
struct Reports : BoxLargeImageView2Delegate {
    std::vector<QSize> sizes;
    void boxLargeImageView(BoxLargeImageView2&, const QImage& image) override {
        sizes.push_back(image.size());
    }
};

// The budget is 1 MB (262144 pixels) here, so that small files are large.
class BoxLargeImageViewTest : public ViewerFixture {
protected:
    // Writes a plain PNG of the given size into the test's temporary directory. Only the pixel
    // count matters: 400 by 300 is 120000 and within the budget, 1000 by 1300 is 1300000 and
    // beyond it.
    std::string picture(const std::string& name, int width, int height) {
        const auto path = dir / name;
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        return path.string();
    }
    void SetUp() override {
        ViewerFixture::SetUp();
        // The settings are changed after the base fixture is up and put back before it goes down;
        // the optional lets the override end in TearDown() and not only with the test object.
        budget.emplace([](platform::Settings& s) { s.codec.largeImageBudgetMB = 1; });
    }
    void TearDown() override {
        budget.reset();
        ViewerFixture::TearDown();
    }
    testing_support::TempDir dir;
    std::optional<testing_support::ScopedSettings> budget;
    Reports reports;
};

// Placed in a superview the view loads: a picture within the budget whole,
// a larger one downsized to the budget; each reported once. A file that is
// no picture is reported never.
TEST_F(BoxLargeImageViewTest, TheFinishedPictureIsReportedOnceAtTheBudgetsSize) {
    const auto large = platform::BoxLargeImageDownsizer::plan(1000, 1300, 1);
    struct Case {
        std::string path;
        std::vector<QSize> reported;
        const char* logged;
    } cases[] = {
        {picture("small.png", 400, 300), {QSize(400, 300)}, "source file isn't a large image"},
        {picture("large.png", 1000, 1300), {QSize(large.destWidth, large.destHeight)}, "iteration 1 of"},
        {(dir / "text.png").string(), {}, "input image not found!"},
    };
    // Written before the loop opens it, and closed at the end of this statement. The file exists,
    // so the logged message comes from content that cannot be read as an image.
    std::ofstream(dir / "text.png") << "not a picture";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing_support::LogCapture log;
        reports.sizes.clear();
        auto* view = new BoxLargeImageView2(QRectF(0, 0, 320, 460), c.path);
        view->delegate = &reports;
        // Making the view starts nothing; the load begins once it has a superview.
        EXPECT_FALSE(view->isLoading());
        root->view()->addSubview(view);
        ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
        // The end of loading and the delivery of the report are separate, so pending work is run
        // before the reports are compared.
        kit::settle();
        EXPECT_EQ(reports.sizes, c.reported);
        // A failed load leaves the destination as empty as a default QImage.
        EXPECT_EQ(view->destImage.size(), c.reported.empty() ? QImage().size() : c.reported[0]);
        EXPECT_TRUE(log.contains(c.logged));
        delete view;
    }
}

// Taken out of its superview the run stops: no finished picture, no report;
// placed again, it starts over from the first strip.
TEST_F(BoxLargeImageViewTest, TakenAwayMidwayItReportsNothingAndPlacedAgainStartsOver) {
    const auto path = picture("large.png", 1200, 1600);
    // With at least five strips there is work left when the first partial picture appears, so the
    // removal below falls in the middle of a run.
    ASSERT_GE(platform::BoxLargeImageDownsizer::plan(1200, 1600, 1).strips, 5);
    testing_support::LogCapture log;
    auto* view = new BoxLargeImageView2(QRectF(0, 0, 320, 460), path);
    view->delegate = &reports;
    root->view()->addSubview(view);
    // A non-null image here is a partial one, shown before the run has finished.
    ASSERT_TRUE(waitFor([&] { return !view->image().isNull(); }));
    view->removeFromSuperview();
    EXPECT_FALSE(view->isLoading());
    // Gives a report that was already queued the chance to arrive, which would make the next check
    // fail.
    kit::settle();
    EXPECT_TRUE(reports.sizes.empty());
    EXPECT_TRUE(log.contains("cancelLoadLargeImage"));
    root->view()->addSubview(view);
    ASSERT_TRUE(waitFor([&] { return !reports.sizes.empty(); }));
    EXPECT_EQ(reports.sizes.size(), 1u);
    // One first strip per run: a run that resumed where it had stopped would log this only once.
    EXPECT_EQ(log.count("iteration 1 of"), 2u);
    delete view;
}

// The earlier view shows the picture so far in its progress view, then the
// finished picture in a zoomable scroll view over the whole view, of the
// form its type and zoom limits ask for.
TEST_F(BoxLargeImageViewTest, TheEarlierViewEndsInAZoomableScrollView) {
    const auto path = picture("large.png", 1000, 1300);
    const auto plan = platform::BoxLargeImageDownsizer::plan(1000, 1300, 1);
    struct Case {
        int type;
        double maximum, minimum;
        double scale, maximumZoom, minimumZoom;
    } cases[] = {
        {BoxLargeImageView::kDefaultShowType, 0, 0,
         std::min({460.0 / plan.destHeight, 320.0 / plan.destWidth, 1.0}), 5.0, 0.25},
        {BoxImageScrollView::kFitWidthType, 3, 0.5, 320.0 / plan.destWidth, 3, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        testing_support::LogCapture log;
        auto* view =
            new BoxLargeImageView(QRectF(0, 0, 320, 460), path, c.type, c.maximum, c.minimum);
        root->view()->addSubview(view);
        ASSERT_NE(view->progressView, nullptr);
        // The scroll view appears only with the finished picture, and the progress view is gone by
        // then.
        ASSERT_TRUE(waitFor([&] { return view->scrollView != nullptr; }));
        EXPECT_EQ(view->progressView, nullptr);
        EXPECT_GE(log.count("updateScrollView"), 1u);
        auto* scroll = view->scrollView;
        EXPECT_EQ(scroll->frame(), QRectF(0, 0, 320, 460));
        EXPECT_EQ(scroll->autoresizingMask(), unsigned(kit::FlexibleWidth | kit::FlexibleHeight));
        EXPECT_DOUBLE_EQ(scroll->imageScale, c.scale);
        EXPECT_EQ(scroll->imageView->frame().size(),
                  QSizeF(plan.destWidth * c.scale, plan.destHeight * c.scale));
        EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), c.maximumZoom);
        EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), c.minimumZoom);
        delete view;
    }
}

TEST_F(BoxLargeImageViewTest, AScrollViewFitsFillsTheWidthOrFillsTheHeight) {
    QImage landscape(640, 480, QImage::Format_RGB32);
    landscape.fill(Qt::red);
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QRectF frame(0, 0, 320, 460);
    struct Case {
        const char* name;
        // Each scroll view is made inside the loop and owned there, so a case leaves nothing
        // behind for the next.
        std::function<BoxImageScrollView*()> make;
        QRectF shown;
        double maximum, minimum;
        bool bounces;
    } cases[] = {
        {"fit", [&] { return new BoxImageScrollView(frame, landscape); },
         QRectF(0, 110, 320, 240), 5.0, 0.25, false},
        {"fit small", [&] { return new BoxImageScrollView(frame, small); },
         QRectF(110, 205, 100, 50), 9.2, 0.25, false},
        {"fill width",
         [&] { return new BoxImageScrollView(frame, landscape, BoxImageScrollView::kFitWidthType, 3, 0.5); },
         QRectF(0, 110, 320, 240), 3, 0.5, true},
        {"fill height",
         [&] { return new BoxImageScrollView(frame, landscape, BoxImageScrollView::kFitHeightType, 3, 0.5); },
         QRectF(0, 0, 640 * 460.0 / 480, 460), 3, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BoxImageScrollView> scroll(c.make());
        EXPECT_EQ(scroll->imageView->frame(), c.shown);
        EXPECT_EQ(scroll->contentSize(), c.shown.size());
        EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), c.maximum);
        EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), c.minimum);
        EXPECT_EQ(scroll->bouncesZoom(), c.bounces);
        EXPECT_FALSE(scroll->showsVerticalScrollIndicator());
    }
}

}  // namespace
