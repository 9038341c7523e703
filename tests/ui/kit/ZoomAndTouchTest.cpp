/*
 * Sends touch, wheel and mouse input to a shown window and checks how scroll views, recognizers
 * and plain views respond. The fixture turns steps written per finger into Qt touch events and
 * moves the manual clock between them, so speeds and durations come out the same on each run.
 * Scroll views are tested for zooming, paging and flings, with a delegate that logs what it is
 * told. The gesture tests cover swipe against pan, several fingers on one view, and mouse and
 * touch giving the same result. Bounces, animations and flings progress only through kit::advance.
 */
#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "ui/UiTest.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/ScrollView.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

// The device is made on the first call and shared by the tests that follow, since it is held in a
// static.
QPointingDevice* touchScreen() {
    static QPointingDevice* device =
        QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Real touch and wheel events on a shown window (touch needs its native
// window).
class TouchFixture : public uitest::KitFixture {
protected:
    // The base class has to run first, because window is used right after it.
    void SetUp() override {
        KitFixture::SetUp();
        window->show();
    }
    QWidget* viewport() const { return window->graphicsView()->viewport(); }
    // The result has whole coordinates, so positions between the steps of a pinch can lose their
    // fractions. Checks of exact scales therefore use the last step, whose points are whole.
    QPoint at(QPointF p) const { return uitest::at(*window, p); }

    // One touch sequence: points not named in a step stay where they are.
    struct Fingers {
        // The last argument turns off automatic commits. Points gather in the sequence until
        // commit() sends them as one event, which is what lets several fingers change together.
        explicit Fingers(TouchFixture& f)
            : fixture(f), seq(QTest::touchEvent(f.viewport(), touchScreen(), false)) {}
        // The other fingers are named as stationary first, so the event carries all the points
        // that are down. The new id joins held in commit().
        Fingers& down(int id, QPointF p) {
            stay(id);
            seq.press(id, fixture.at(p), fixture.viewport());
            return commit(id);
        }
        Fingers& move(int id, QPointF p) {
            stay(id);
            seq.move(id, fixture.at(p), fixture.viewport());
            return commit(id);
        }
        Fingers& up(int id, QPointF p) {
            stay(id);
            seq.release(id, fixture.at(p), fixture.viewport());
            commit(id);
            // The id is taken out only after the commit, because commit() adds an id it doesn't
            // find in held. The other order would leave a lifted finger listed as down.
            held.erase(std::remove(held.begin(), held.end(), id), held.end());
            return *this;
        }
        // Several fingers changing in one event.
        Fingers& moveAll(const std::vector<std::pair<int, QPointF>>& moves) {
            // Fingers that are down but not named here are not added as stationary, so callers
            // name them all. Nothing is settled either; pinch() does that after its last step.
            for (const auto& [id, p] : moves) {
                seq.move(id, fixture.at(p), fixture.viewport());
            }
            seq.commit();
            return *this;
        }
        Fingers& downAll(const std::vector<std::pair<int, QPointF>>& presses) {
            for (const auto& [id, p] : presses) {
                seq.press(id, fixture.at(p), fixture.viewport());
                held.push_back(id);
            }
            seq.commit();
            return *this;
        }
        Fingers& upAll(const std::vector<std::pair<int, QPointF>>& releases) {
            for (const auto& [id, p] : releases) {
                seq.release(id, fixture.at(p), fixture.viewport());
            }
            // All ids are dropped, whichever were named, so this is for lifting every finger that
            // is still down.
            held.clear();
            seq.commit();
            kit::settle();
            return *this;
        }

    private:
        void stay(int except) {
            for (int id : held) {
                if (id != except) {
                    seq.stationary(id);
                }
            }
        }
        Fingers& commit(int id) {
            seq.commit();
            if (std::find(held.begin(), held.end(), id) == held.end()) {
                held.push_back(id);
            }
            kit::settle();
            return *this;
        }
        TouchFixture& fixture;
        QTest::QTouchEventWidgetSequence seq;
        // Ids of the fingers now down. stay() reads it to complete each single-finger event, so it
        // has to match the points the sequence knows.
        std::vector<int> held;
    };

    // Two fingers on a line through `centre`, `from` apart, moving in steps
    // 8 ms apart to `to` apart about `centreTo`; lifted at the end unless
    // asked not to.
    static std::pair<QPointF, QPointF> ends(QPointF c, double d) {
        // Centre (160, 200) and distance 100 give (110, 200) and (210, 200): the fingers lie on a
        // level line, and distance changes only x.
        return {c - QPointF(d / 2, 0), c + QPointF(d / 2, 0)};
    }
    void pinch(Fingers& fingers, QPointF centre, double from, QPointF centreTo, double to,
               bool lift = true, int steps = 8) {
        auto [a, b] = ends(centre, from);
        fingers.downAll({{0, a}, {1, b}});
        // t reaches exactly 1 in the last step, so the fingers end at centreTo, `to` apart,
        // whatever the number of steps. From 100 to 200 in eight steps the distances are 112.5,
        // 125 and so on. When lift is false the caller must lift the same Fingers object later.
        for (int i = 1; i <= steps; ++i) {
            kit::advance(8ms);
            double t = double(i) / steps;
            std::tie(a, b) = ends(centre + (centreTo - centre) * t, from + (to - from) * t);
            fingers.moveAll({{0, a}, {1, b}});
        }
        if (lift) {
            fingers.upAll({{0, a}, {1, b}});
        }
        kit::settle();
    }

    void wheel(QPointF p, int notches, Qt::KeyboardModifiers modifiers) {
        // Qt counts 120 units of angle for one notch of a common wheel, and a negative count turns
        // it the other way. The pixel delta is left empty, so the receiver has only the angle to
        // go by.
        QPoint pos = at(p);
        QWheelEvent event(pos, viewport()->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &event);
        kit::settle();
    }
};

// What a zooming page's delegate is told, runs of scrolls and zoom steps
// counted once.
struct Zooms : ScrollViewDelegate {
    // The view offered for zooming. While it is null the scroll view has nothing to zoom and keeps
    // its scale.
    View* image = nullptr;
    std::vector<std::string> calls;
    int decelerationsEnded = 0;
    void note(const std::string& call) { calls.push_back(call); }
    View* viewForZoomingInScrollView(ScrollView&) override { return image; }
    void scrollViewWillBeginZooming(ScrollView&, View* v) override {
        note(v == image ? "will" : "will (other view)");
    }
    void scrollViewDidZoom(ScrollView&) override { note("zoom"); }
    void scrollViewDidEndZooming(ScrollView&, View* v, double scale) override {
        // QString::number gives six significant digits, so a scale of 2 is logged as "end 2" and
        // tiny rounding errors don't change the text. A wrong view is spelled out in the log and
        // makes the comparison fail.
        note((v == image ? "end " : "end (other view) ") + QString::number(scale).toStdString());
    }
    // The zoom calls, a run of steps counted once.
    std::vector<std::string> zoomCalls() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c != "scroll" && !(c == "zoom" && !out.empty() && out.back() == "zoom")) {
                out.push_back(c);
            }
        }
        return out;
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++decelerationsEnded; }
    void scrollViewDidScroll(ScrollView&) override { note("scroll"); }
};

// A zoomable page as the image pages build it: the image view keeps its
// size and stands centred on each axis where it is smaller than the page.
class Page : public ScrollView {
public:
    explicit Page(const QRectF& frame) : ScrollView(frame) {
        image = new View(bounds());
        image->setBackgroundColor(Qt::gray);
        addSubview(image);
        setContentSize(bounds().size());
        setMinimumZoomScale(0.5);
        setMaximumZoomScale(2);
        zooms.image = image;
        // The delegate is a member of the page, and its image is set just before, so it can answer
        // from the first call on.
        setDelegate(&zooms);
    }
    // The base class lays out first and the image is placed afterwards. At scale 0.5 the image
    // measures 160 x 230 in a page of 320 x 460 and goes to (80, 115). On an axis where it fills
    // the page it starts at 0, and the content offset alone decides which part is seen.
    void layoutSubviews() override {
        ScrollView::layoutSubviews();
        QRectF f = image->frame();
        QSizeF b = bounds().size();
        f.moveLeft(f.width() < b.width() ? (b.width() - f.width()) / 2 : 0);
        f.moveTop(f.height() < b.height() ? (b.height() - f.height()) / 2 : 0);
        image->setFrame(f);
    }
    View* image;
    Zooms zooms;
};

void expectPoint(QPointF actual, QPointF expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
}

using ZoomTest = TouchFixture;

TEST_F(ZoomTest, APinchZoomsAboutItsCentreWithinTheLimitsAndBouncesBackPastThem) {
    struct Case {
        const char* name;
        double startScale;
        QPointF centre, centreTo;
        double from, to;
        bool bouncesZoom;
        double whilePinching;  // scale with the fingers still down
        double settled;        // after the lift and any bounce back
        std::vector<std::string> calls;
    };
    // Past a limit the scale is the limit times the root of asked over limit. Asking for 3 gives 2
    // * sqrt(3 / 2), about 2.45; asking for 0.25 gives 0.5 * sqrt(0.25 / 0.5), about 0.35.
    const double past = 2 * std::sqrt(1.5);     // 3x asked, half the way past 2 in proportion
    const double under = 0.5 * std::sqrt(0.5);  // 0.25x asked, below 0.5
    // The scale asked for is the starting scale times `to` over `from`, so 100 to 150 gives 1.5,
    // and 100 to 200 from half size gives 1. In that last case the image spans x from 80 to 240,
    // while the second finger comes down at 250.
    const Case cases[] = {
        {"in", 1, {160, 200}, {160, 200}, 100, 150, true, 1.5, 1.5, {"will", "zoom", "end 1.5"}},
        {"in while moving",
         1,
         {100, 100},
         {150, 150},
         100,
         200,
         true,
         2,
         2,
         {"will", "zoom", "end 2"}},
        {"past the maximum",
         1,
         {160, 200},
         {160, 200},
         100,
         300,
         true,
         past,
         2,
         {"will", "zoom", "end 2"}},
        {"past the maximum, no bounce",
         1,
         {160, 200},
         {160, 200},
         100,
         300,
         false,
         2,
         2,
         {"will", "zoom", "end 2"}},
        {"below the minimum",
         1,
         {160, 230},
         {160, 230},
         200,
         50,
         true,
         under,
         0.5,
         {"will", "zoom", "end 0.5"}},
        // The second finger lands beside the shrunken image, on the page.
        {"from half, one finger off the image",
         0.5,
         {200, 230},
         {200, 230},
         100,
         200,
         true,
         1,
         1,
         {"will", "zoom", "end 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new Page(QRectF(0, 0, 320, 460));
        window->addSubview(page);
        page->setBouncesZoom(c.bouncesZoom);
        page->setZoomScale(c.startScale);
        // Setting the starting scale may already have told the delegate of a zoom, which is not
        // part of the pinch under test.
        page->zooms.calls.clear();
        // The image point under the fingers' centre stays under it.
        QPointF anchor = page->image->mapFromScene(c.centre);

        // The object lives on after pinch() returns, because the fingers stay down for the checks
        // below and are lifted from the same sequence.
        Fingers fingers(*this);
        pinch(fingers, c.centre, c.from, c.centreTo, c.to, false);
        EXPECT_NEAR(page->zoomScale(), c.whilePinching, 1e-9);
        EXPECT_TRUE(page->isZooming());
        // Below scale 1 the page centres its image, which takes precedence over keeping the anchor
        // under the fingers, so the anchor is checked only at full size and above.
        if (c.startScale == 1 && page->zoomScale() >= 1) {
            expectPoint(page->image->mapToScene(anchor), c.centreTo, 1e-3, "anchor while pinching");
        }
        // These are the points of the last step, so the lift adds no movement and the scale stays
        // as checked.
        auto [a, b] = ends(c.centreTo, c.to);
        fingers.upAll({{0, a}, {1, b}});
        EXPECT_FALSE(page->isZooming());
        // A bounce back runs on the clock; the end comes after it.
        bool bounces = std::abs(c.whilePinching - c.settled) > 1e-9;
        EXPECT_EQ(page->isZoomBouncing(), bounces);
        if (bounces) {
            // Only "will" and "zoom" have been logged so far. The end is told once the bounce is
            // over, and with the settled scale.
            EXPECT_EQ(page->zooms.zoomCalls().size(), 2u);
            kit::advance(150ms);
            // Partway through, the scale must have left its overshoot without having reached the
            // limit, which shows that the bounce takes time.
            double between = page->zoomScale();
            EXPECT_GT(std::abs(between - c.settled), 1e-3);
            EXPECT_LT(std::abs(between - c.settled), std::abs(c.whilePinching - c.settled));
        }
        kit::advance(400ms);
        EXPECT_NEAR(page->zoomScale(), c.settled, 1e-9);
        EXPECT_EQ(page->zooms.zoomCalls(), c.calls);

        // The content takes the zoomed image's size; a small image is centred.
        const double s = c.settled;
        EXPECT_NEAR(page->contentSize().width(), 320 * s, 1e-6);
        EXPECT_NEAR(page->contentSize().height(), 460 * s, 1e-6);
        // Zooming leaves the bounds of the image view alone; its frame and the content size carry
        // the scale.
        EXPECT_EQ(page->image->bounds().size(), QSizeF(320, 460));
        QRectF f = page->image->frame();
        EXPECT_NEAR(f.width(), 320 * s, 1e-6);
        EXPECT_NEAR(f.x(), s < 1 ? (320 - 320 * s) / 2 : 0, 1e-6);
        EXPECT_NEAR(f.y(), s < 1 ? (460 - 460 * s) / 2 : 0, 1e-6);
        QPointF offset = page->contentOffset();
        EXPECT_GE(offset.x(), 0);
        EXPECT_LE(offset.x(), std::max(0.0, 320 * s - 320) + 1e-6);
        EXPECT_LE(offset.y(), std::max(0.0, 460 * s - 460) + 1e-6);
        if (s >= 1) {
            // Settled about the last centre, inside the edges.
            QPointF wanted = anchor * s - c.centreTo;
            // For the plain zoom in, the anchor (160, 200) times 1.5 is (240, 300); less the
            // centre (160, 200) that gives an offset of (80, 100), inside the range of 0 to 160
            // and 0 to 230. The clamp matters where the wanted offset would show space past an
            // edge.
            expectPoint(offset,
                        QPointF(std::clamp(wanted.x(), 0.0, 320 * s - 320),
                                std::clamp(wanted.y(), 0.0, 460 * s - 460)),
                        1e-6, "offset");
        }
        delete page;
    }
}

TEST_F(ZoomTest, CtrlWheelZoomsAStepPerNotchAboutThePointer) {
    struct Case {
        const char* name;
        std::vector<int> notches;
        Qt::KeyboardModifiers modifiers;
        double scale;
        int zooms;  // whole zooms the delegate is told of
    };
    // One notch multiplies by 1.25 and one notch back divides by it, giving 0.8. Four notches go
    // 1.25, 1.5625, 1.953 and then 2 instead of 2.44, and each is a zoom of its own. Five notches
    // back in one event would give about 0.33 and stop at 0.5, told as a single zoom.
    const Case cases[] = {
        {"one notch in", {1}, Qt::ControlModifier, 1.25, 1},
        {"two notches in", {1, 1}, Qt::ControlModifier, 1.25 * 1.25, 2},
        {"two at once", {2}, Qt::ControlModifier, 1.25 * 1.25, 1},
        {"stops at the maximum", {1, 1, 1, 1}, Qt::ControlModifier, 2, 4},
        {"out", {-1}, Qt::ControlModifier, 0.8, 1},
        {"stops at the minimum", {-5}, Qt::ControlModifier, 0.5, 1},
        {"no Ctrl: no zoom", {1}, Qt::NoModifier, 1, 0},
    };
    const QPointF pointer(100, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new Page(QRectF(0, 0, 320, 460));
        window->addSubview(page);
        QPointF anchor = page->image->mapFromScene(pointer);
        for (int n : c.notches) {
            wheel(pointer, n, c.modifiers);
        }
        EXPECT_NEAR(page->zoomScale(), c.scale, 1e-9);
        int ends = 0;
        for (const auto& call : page->zooms.zoomCalls()) {
            // rfind with position 0 matches only at the start of the string, so this adds 1 for
            // each call that begins with "end ".
            ends += call.rfind("end ", 0) == 0;
        }
        EXPECT_EQ(ends, c.zooms);
        // A shrunken image is centred by the page, so the point under the pointer is held only
        // from scale 1 up.
        if (c.scale >= 1) {
            expectPoint(page->image->mapToScene(anchor), pointer, 1e-3, "under the pointer");
        }
        delete page;
    }
}

TEST_F(ZoomTest, SetZoomScaleAndZoomToRectKeepToTheLimitsAndAnimateOnTheClock) {
    auto* page = new Page(QRectF(0, 0, 320, 460));
    window->addSubview(page);
    // At once: only the zoom steps are told; about the middle of the page.
    page->setZoomScale(5);
    // The 5 is cut to the maximum of 2. The middle of the page, (160, 230), moves to (320, 460) in
    // the content, and taking off half a page leaves the offset (160, 230).
    EXPECT_EQ(page->zoomScale(), 2);
    EXPECT_EQ(page->zooms.zoomCalls(), (std::vector<std::string>{"zoom"}));
    EXPECT_EQ(page->contentSize(), QSizeF(640, 920));
    EXPECT_EQ(page->contentOffset(), QPointF(160, 230));
    EXPECT_EQ(page->image->frame(), QRectF(0, 0, 640, 920));
    page->setZoomScale(0.1);
    EXPECT_EQ(page->zoomScale(), 0.5);
    EXPECT_EQ(page->image->frame(), QRectF(80, 115, 160, 230));
    EXPECT_EQ(page->contentOffset(), QPointF(0, 0));

    // Animated (a double tap on the image's top-left quarter): begins, steps
    // on the clock and ends with the scale.
    page->setZoomScale(1);
    page->zooms.calls.clear();
    // The rectangle is half the page in each direction, so filling the page with it takes scale 2.
    // Unlike the frame in a view's animation block, zoomScale does not jump to the end value but
    // moves with the clock.
    page->zoomToRect(QRectF(0, 0, 160, 230), true);
    EXPECT_EQ(page->zoomScale(), 1);
    kit::advance(100ms);
    EXPECT_GT(page->zoomScale(), 1);
    EXPECT_LT(page->zoomScale(), 2);
    kit::advance(300ms);
    EXPECT_EQ(page->zoomScale(), 2);
    EXPECT_EQ(page->contentOffset(), QPointF(0, 0));
    EXPECT_EQ(page->zooms.zoomCalls(), (std::vector<std::string>{"will", "zoom", "end 2"}));
    // A rectangle at the far corner is scrolled to, within the content.
    page->zoomToRect(QRectF(240, 345, 80, 115), false);
    EXPECT_EQ(page->zoomScale(), 2);
    // Filling the page with this rectangle would take scale 4, so the scale stays at the limit of
    // 2. Its corner then lies at (480, 690), past the largest offset of (640 - 320, 920 - 460),
    // and the offset stops there.
    EXPECT_EQ(page->contentOffset(), QPointF(320, 460));
    // Without a view to zoom nothing zooms.
    page->zooms.image = nullptr;
    page->setZoomScale(1);
    EXPECT_EQ(page->zoomScale(), 2);
    page->zooms.image = page->image;
    delete page;
}

// Zoomable pages inside a pager: a sideways drag on a page that cannot
// scroll sideways turns the pager's page; on a zoomed page it moves the page.
TEST_F(ZoomTest, ASidewaysDragGoesToThePagerUnlessThePageIsZoomed) {
    struct Case {
        const char* name;
        double scale;
        QPointF pager;  // the pager's offset after the drag
        QPointF page;   // the first page's
    };
    // At scale 1 the content is as wide as the page, so the drag of 100 points to the left goes to
    // the pager, which turns to its second page at 320. At scale 2 the page starts at offset (160,
    // 230); the drag takes it to 260 and the fling on to its edge at 320, with the height
    // unchanged.
    const Case cases[] = {
        {"not zoomed", 1, {320, 0}, {0, 0}},
        // A flung page runs to its edge.
        {"zoomed", 2, {0, 0}, {320, 230}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pager = new ScrollView(QRectF(0, 0, 320, 460));
        pager->setPagingEnabled(true);
        pager->setContentSize(QSizeF(960, 460));
        std::vector<Page*> pages;
        for (int i = 0; i < 3; ++i) {
            auto* page = new Page(QRectF(320 * i, 0, 320, 460));
            pager->addSubview(page);
            pages.push_back(page);
        }
        window->addSubview(pager);
        pages[0]->setZoomScale(c.scale);
        uitest::drag(*window, {250, 200}, {150, 200}, 4);
        // A second is enough for the page turn or the fling to come to rest before the offsets are
        // read.
        kit::advance(1000ms);
        EXPECT_EQ(pager->contentOffset(), c.pager);
        expectPoint(pages[0]->contentOffset(), c.page, 1e-6, "page");
        delete pager;
    }
}

using DecelerationTest = TouchFixture;

// A fling keeps `rate` of its speed every millisecond: after t ms it has
// gone v (1 - rate^t) / -ln(rate), and it comes to rest v / -ln(rate) away.
TEST_F(DecelerationTest, AFlingTravelsWhatTheRateGives) {
    struct Case {
        const char* name;
        double rate;
        double step;  // points per 8 ms move
    };
    const Case cases[] = {
        {"normal", ScrollView::kDecelerationRateNormal, 16},
        {"fast", ScrollView::kDecelerationRateFast, 16},
        {"normal, slower", ScrollView::kDecelerationRateNormal, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* s = new ScrollView(QRectF(0, 0, 320, 460));
        // The content is far taller than any of these flings goes, so no edge cuts the movement
        // short.
        s->setContentSize(QSizeF(320, 100000));
        s->setDecelerationRate(c.rate);
        // The scroll view refers to this object as its delegate, so the scroll view is deleted at
        // the end of the case, before events goes out of scope.
        Zooms events;
        s->setDelegate(&events);
        window->addSubview(s);
        uitest::drag(*window, {100, 400}, {100, 400 - 4 * c.step}, 4);
        const double start = 4 * c.step;
        // The whole drag counts towards the offset, four moves of 16 points making 64; the
        // distance needed to recognize it is not lost.
        EXPECT_DOUBLE_EQ(s->contentOffset().y(), start);
        ASSERT_TRUE(s->isDecelerating());
        const double v = c.step / 8;  // points per millisecond
        // With moves of 16 points every 8 ms the speed is 2 points per millisecond. The speed
        // falls as exp(-k t), so the distance still to go from the lift is v / k.
        const double k = -std::log(c.rate);
        for (int ms : {100, 500}) {
            // advance() takes a step, not a point in time: 100 ms and then 400 ms more reach the
            // 500 ms that the formula uses.
            kit::advance(std::chrono::milliseconds(ms == 100 ? 100 : 400));
            double expected = start + v * (1 - std::pow(c.rate, ms)) / k;
            // The clock steps by 8 ms at most between two frames.
            double tolerance = v * std::pow(c.rate, ms - 8) * 8 + 0.01;
            EXPECT_NEAR(s->contentOffset().y(), expected, tolerance) << ms << " ms";
        }
        kit::advance(6000ms);
        // After 6.5 s in all, the offset must be at the computed resting place and not merely
        // close to it, and the end must have been told once.
        EXPECT_NEAR(s->contentOffset().y(), start + v / k, 1e-6);
        EXPECT_FALSE(s->isDecelerating());
        EXPECT_EQ(events.decelerationsEnded, 1);
        delete s;
    }
}

TEST_F(DecelerationTest, PagingStillSnapsToPagesAndAFingerThatRestsDoesNotFling) {
    auto* s = new ScrollView(QRectF(0, 0, 320, 460));
    s->setContentSize(QSizeF(960, 460));
    s->setPagingEnabled(true);
    s->setDecelerationRate(ScrollView::kDecelerationRateFast);
    window->addSubview(s);
    // The drag covers 60 of the 320 points of a page, less than half. The nearest page would be
    // the first one, so reaching the second shows that the flick counts.
    uitest::drag(*window, {250, 100}, {190, 100}, 3);
    kit::advance(400ms);
    EXPECT_EQ(s->contentOffset(), QPointF(320, 0));

    s->setPagingEnabled(false);
    s->setContentSize(QSizeF(320, 5000));
    s->setContentOffset(QPointF(0, 0));
    uitest::press(*window, {100, 400});
    for (int i = 1; i <= 4; ++i) {
        kit::advance(8ms);
        uitest::move(*window, {100, 400.0 - 16 * i});
    }
    // The moves before were as fast as those of the fling test. The rest of 200 ms makes their
    // speed too old to count, so the content stays at 4 * 16 = 64 points.
    kit::advance(200ms);  // held still before the lift
    uitest::release(*window, {100, 336});
    kit::settle();
    EXPECT_FALSE(s->isDecelerating());
    EXPECT_EQ(s->contentOffset(), QPointF(0, 64));
}

using GestureTest = TouchFixture;

TEST_F(GestureTest, AQuickMoveIsASwipeAndASlowOneAPan) {
    struct Case {
        const char* name;
        double distance;
        int steps;
        int stepMs;
        bool swipe;
    };
    // What decides is how soon the finger has gone 30 points. The brisk case moves 8 points per 40
    // ms and passes 30 at its fourth move, after 160 ms. The last case moves 4 points per 40 ms
    // and needs eight moves, 320 ms, which is too long. The limit lies between the two.
    const Case cases[] = {
        {"flick", 60, 3, 8, true},
        {"brisk", 40, 5, 40, true},            // 30 points after 160 ms
        {"slow", 60, 20, 50, false},           // 30 points after 500 ms
        {"just too slow", 40, 10, 40, false},  // 30 points after 320 ms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* v = new View(QRectF(0, 0, 320, 460));
        window->addSubview(v);
        int swipes = 0;
        std::vector<GestureRecognizer::State> pans;
        QPointF began;
        auto swipe = std::make_shared<SwipeGestureRecognizer>(
            SwipeDirection::Left, [&](GestureRecognizer&) { ++swipes; });
        auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
            pans.push_back(g.state());
            if (g.state() == GestureRecognizer::State::Began) {
                began = static_cast<PanGestureRecognizer&>(g).translation();
            }
        });
        // The pan holds back until the swipe has failed. Without this, a quick move could be
        // reported as both, and the check for an empty list of pans would fail.
        pan->requireToFail(swipe);
        v->addGestureRecognizer(swipe);
        v->addGestureRecognizer(pan);
        uitest::press(*window, {250, 200});
        for (int i = 1; i <= c.steps; ++i) {
            kit::advance(std::chrono::milliseconds(c.stepMs));
            uitest::move(*window, {250 - c.distance * i / c.steps, 200});
        }
        uitest::release(*window, {250 - c.distance, 200});
        kit::settle();
        EXPECT_EQ(swipes, c.swipe ? 1 : 0);
        if (c.swipe) {
            EXPECT_TRUE(pans.empty());
        } else {
            ASSERT_FALSE(pans.empty());
            EXPECT_EQ(pans.front(), GestureRecognizer::State::Began);
            EXPECT_EQ(pans.back(), GestureRecognizer::State::Ended);
            // The pan starts from where the touch began.
            EXPECT_LE(began.x(), -PanGestureRecognizer::kThreshold);
        }
        delete v;
    }
}

// Moves with one finger and scales with two, as the avatar editor's
// picture does, and keeps a log of what it was told.
class TwoFingerView : public View {
public:
    using View::View;
    // One callback as the view got it: its phase, the ids of the touches it was about, and how
    // many touches the event held in all.
    struct Call {
        std::string phase;
        std::vector<int> ids;
        int all;
    };
    std::vector<Call> calls;
    void log(const char* phase, const std::vector<Touch>& touches, const TouchEvent& event) {
        Call call{phase, {}, int(event.allTouches.size())};
        for (const auto& t : touches) {
            call.ids.push_back(t.id);
        }
        calls.push_back(call);
    }
    void touchPointsBegan(const std::vector<Touch>& t, const TouchEvent& e) override {
        log("began", t, e);
    }
    void touchPointsEnded(const std::vector<Touch>& t, const TouchEvent& e) override {
        log("ended", t, e);
    }
    void touchPointsMoved(const std::vector<Touch>& touches, const TouchEvent& event) override {
        log("moved", touches, event);
        // The fingers are taken from the event and not from the touches that moved, since a finger
        // at rest still counts for the spread when the other one moves.
        auto down = event.touchesDown();
        QTransform t = affineTransform();
        if (down.size() == 1) {
            QPointF d = down[0].locationInView(this) - down[0].previousLocationInView(this);
            // The move is measured in the view's own space, so the translation goes on the left,
            // where Qt applies it before the existing transform. A scaled view thus still follows
            // the finger.
            setAffineTransform(QTransform::fromTranslate(d.x(), d.y()) * t);
        } else if (down.size() == 2) {
            // In the parent's space: the midpoint's move, then the spread.
            QPointF a = down[0].locationInView(superview()),
                    pa = down[0].previousLocationInView(superview());
            QPointF b = down[1].locationInView(superview()),
                    pb = down[1].previousLocationInView(superview());
            // The spread now over the spread before is the change in scale for this one event. The
            // steps multiply up, as each is applied to the scale already reached.
            double s = QLineF(a, b).length() / QLineF(pa, pb).length();
            QPointF d = (a + b) / 2 - (pa + pb) / 2;
            // The midpoint's move is in the parent's space, so it is added to dx and dy without
            // being scaled. The zeros keep the view free of rotation and shear.
            setAffineTransform(
                QTransform(t.m11() * s, 0, 0, t.m22() * s, t.dx() + d.x(), t.dy() + d.y()));
        }
    }
};

TEST_F(GestureTest, EveryFingerReachesAViewThatTakesSeveralTouches) {
    for (bool multiple : {true, false}) {
        SCOPED_TRACE(multiple ? "multiple touch" : "first touch only");
        auto* parent = new View(QRectF(0, 0, 320, 460));
        auto* v = new TwoFingerView(QRectF(60, 60, 200, 200));
        v->setMultipleTouchEnabled(multiple);
        parent->addSubview(v);
        window->addSubview(parent);
        // One finger moves the picture by 20 points; a second comes down,
        // and both move at once: 80 apart become 150, the midpoint moves by
        // (-15, 10).
        Fingers fingers(*this);
        fingers.down(0, {110, 160}).move(0, {130, 160}).down(1, {210, 160});
        fingers.moveAll({{0, {80, 170}}, {1, {230, 170}}});
        fingers.up(1, {230, 170}).up(0, {80, 170});
        std::vector<std::string> phases;
        for (const auto& call : v->calls) {
            // Each entry reads as the touches in the call over the touches in the event, so "began
            // 1/2" is one new finger while two are down. A finger being lifted still counts in its
            // own event, which gives "ended 1/2" and then "ended 1/1".
            phases.push_back(call.phase + " " + std::to_string(call.ids.size()) + "/" +
                             std::to_string(call.all));
        }
        if (multiple) {
            EXPECT_EQ(phases, (std::vector<std::string>{"began 1/1", "moved 1/1", "began 1/2",
                                                        "moved 2/2", "ended 1/2", "ended 1/1"}));
            QTransform t = v->affineTransform();
            EXPECT_DOUBLE_EQ(t.m11(), 150.0 / 80);
            EXPECT_DOUBLE_EQ(t.m22(), 150.0 / 80);
            // The first finger's move gives 20. Then the midpoint goes from x 170 to 155, which
            // takes off 15; the scale adds nothing to dx.
            EXPECT_DOUBLE_EQ(t.dx(), 20 - 15);
            EXPECT_DOUBLE_EQ(t.dy(), 10);
        } else {
            EXPECT_EQ(phases, (std::vector<std::string>{"began 1/1", "moved 1/1", "moved 1/1",
                                                        "ended 1/1"}));
            // The second finger is ignored, so the view follows the first from (110, 160) to (80,
            // 170), by way of x 130. The event that moves both fingers reaches the view as one
            // touch.
            EXPECT_EQ(v->affineTransform(), QTransform::fromTranslate(-30, 10));
        }
        // The frame is the box the transform makes of the bounds.
        QTransform t = v->affineTransform();
        QRectF f = v->frame();
        EXPECT_NEAR(f.width(), 200 * t.m11(), 1e-9);
        // The transform works about the centre of the view, at 60 + 100 = 160. Scaling therefore
        // leaves the centre in place and only the translation moves it.
        EXPECT_NEAR(f.center().x(), 160 + t.dx(), 1e-9);
        EXPECT_EQ(v->bounds().size(), QSizeF(200, 200));
        delete parent;
    }
}

TEST_F(GestureTest, TouchAndMouseFeedTheSamePointsToViewsAndRecognizers) {
    auto* v = new TwoFingerView(QRectF(0, 0, 320, 460));
    window->addSubview(v);
    // The mouse is one touch with locations and previous locations.
    uitest::press(*window, {100, 100});
    uitest::move(*window, {110, 105});
    uitest::release(*window, {110, 105});
    // A press, a move and a release make one call each, as with a single finger.
    ASSERT_EQ(v->calls.size(), 3u);
    EXPECT_EQ(v->affineTransform(), QTransform::fromTranslate(10, 5));

    // An old-style button answers a finger as it answers the mouse.
    auto* button = new Button(QRectF(10, 400, 100, 40));
    int taps = 0;
    button->addTarget([&](Button&) { ++taps; });
    window->addSubview(button);
    {
        Fingers finger(*this);
        // The id is 3 and not 0, so the button must take the touch whatever number the finger has.
        finger.down(3, {50, 420}).up(3, {50, 420});
    }
    EXPECT_EQ(taps, 1);

    // The pinch recognizer takes its two points from the touch screen.
    std::vector<std::pair<GestureRecognizer::State, double>> seen;
    auto pinchRecognizer = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& g) {
        seen.emplace_back(g.state(), static_cast<PinchGestureRecognizer&>(g).scale());
    });
    // This view covers the earlier one where the pinch takes place, so the touches go to it and
    // its recognizer.
    auto* target = new View(QRectF(0, 0, 320, 380));
    target->addGestureRecognizer(pinchRecognizer);
    window->addSubview(target);
    Fingers fingers(*this);
    pinch(fingers, {160, 200}, 100, {160, 200}, 50, true, 5);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().first, GestureRecognizer::State::Began);
    // The distance goes from 100 to 50 and the scale is relative to the start, so the last report
    // is exactly 0.5, given together with the end.
    EXPECT_EQ(seen.back(), std::make_pair(GestureRecognizer::State::Ended, 0.5));
    // After the end the recognizer is back in its waiting state, ready for another pinch.
    EXPECT_EQ(pinchRecognizer->state(), GestureRecognizer::State::Possible);
}

}  // namespace
