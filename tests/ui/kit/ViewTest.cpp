/*
 * Exercises the view toolkit from layout to navigation, for the most part in the fixture's window
 * and on a clock that moves only when a test calls kit::advance. An animation sets the frame or
 * alpha of a view at once, while the presentation values follow the clock, so many tests read
 * both. Taps, presses and drags go in through the uitest helpers and are judged by what buttons
 * and recognizers report. The last test stands apart: it puts the real clock in place and lets
 * Qt's event loop finish the work.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "ui/UiTest.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/View.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

using KitTest = uitest::KitFixture;

// The change in the parent's size is shared in proportion to the old sizes of the parts that may
// flex. Across, the parts are 10 (left), 30 (width) and 60 (right). With both margins flexible the
// left one gets 10/70 of the 100 points gained; with all three flexible it gets 10 and the width
// 30. Down, height 40 and bottom margin 40 share the 50 points gained equally, which makes the
// height 65.
TEST_F(KitTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    struct Case {
        unsigned mask;
        QRectF expected;
    };
    // Parent 100 x 100 grows to 200 x 150; child at (10, 20, 30, 40).
    const Case cases[] = {
        {AutoresizeNone, {10, 20, 30, 40}},
        {FlexibleWidth, {10, 20, 130, 40}},
        {FlexibleLeftMargin, {110, 20, 30, 40}},
        {FlexibleLeftMargin | FlexibleRightMargin, {10 + 100 * 10.0 / 70, 20, 30, 40}},
        {FlexibleHeight | FlexibleBottomMargin, {10, 20, 30, 40 + 50 * 40.0 / 80}},
        {FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin | FlexibleHeight,
         {10 + 10, 20, 30 + 30, 90}},
    };
    for (const auto& c : cases) {
        View parent(QRectF(0, 0, 100, 100));
        auto* child = new View(QRectF(10, 20, 30, 40));
        child->setAutoresizingMask(c.mask);
        parent.addSubview(child);
        // The child must be added before the parent grows, since it is this change of frame that
        // the masks act on.
        parent.setFrame(QRectF(0, 0, 200, 150));
        EXPECT_NEAR(child->frame().x(), c.expected.x(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().y(), c.expected.y(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().width(), c.expected.width(), 1e-9) << c.mask;
        EXPECT_NEAR(child->frame().height(), c.expected.height(), 1e-9) << c.mask;
    }
}

// Frames keep fractions: 18.5 + 0.25 is 18.75 and -42.75 + 0.5 is -42.25. These values are exact
// in binary, so they can be compared without a tolerance. Opacity multiplies down the tree, 0.5 *
// 0.5 = 0.25.
TEST_F(KitTest, HalfPointFramesAndInheritedAlphaAreKept) {
    auto* parent = new View(QRectF(18.5, -42.75, 100, 100));
    auto* child = new View(QRectF(0.25, 0.5, 10, 10));
    window->addSubview(parent);
    parent->addSubview(child);
    parent->setAlpha(0.5);
    child->setAlpha(0.5);
    EXPECT_EQ(child->frameInWindow().topLeft(), QPointF(18.75, -42.25));
    EXPECT_DOUBLE_EQ(child->effectiveOpacity(), 0.25);
}

TEST_F(KitTest, BlockAnimationMovesOnTheClockAndCompletesOnce) {
    auto* v = new View(QRectF(0, 0, 100, 100));
    window->addSubview(v);
    int completions = 0;
    bool finishedFlag = false;
    // The block runs from 500 ms to 1500 ms after this call: a delay of 0.5 s, then 1 s of linear
    // movement.
    View::animate(
        1.0, [v] { v->setFrame(QRectF(100, 0, 100, 100)); },
        [&](bool finished) {
            ++completions;
            finishedFlag = finished;
        },
        0.5, Curve::Linear);
    // The model holds the end at once; what is painted waits for the delay.
    EXPECT_EQ(v->frame().x(), 100);
    kit::advance(400ms);
    EXPECT_NEAR(v->presentationFrame().x(), 0, 1e-9);
    kit::advance(600ms);
    // 1000 ms have passed, half of them moving, so the view is halfway at 50. The tolerance of 2
    // points stands for 20 ms of movement and leaves room for the steps of the frame clock.
    EXPECT_NEAR(v->presentationFrame().x(), 50, 2);
    EXPECT_EQ(completions, 0);
    // This goes past the end at 1500 ms, so the position is exact again and the completion has
    // run.
    kit::advance(600ms);
    EXPECT_EQ(v->presentationFrame().x(), 100);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finishedFlag);
}

// What is painted is not yet the frame while a block moves the view or one
// of its superviews: programs driving the window wait for it to be still.
TEST_F(KitTest, AViewIsAnimatingWhileABlockMovesItOrASuperview) {
    auto* page = new View(QRectF(0, 0, 100, 100));
    auto* button = new View(QRectF(10, 10, 20, 20));
    auto* aside = new View(QRectF(0, 200, 10, 10));
    page->addSubview(button);
    window->addSubview(page);
    window->addSubview(aside);
    EXPECT_FALSE(View::isAnimating(button));
    // Only the page's frame changes in the block. The button counts as animating because its
    // superview moves, while its sibling outside the page does not.
    View::animate(0.5, [page] { page->setFrame(QRectF(-50, 0, 100, 100)); });
    EXPECT_TRUE(View::isAnimating(page));
    EXPECT_TRUE(View::isAnimating(button));
    EXPECT_FALSE(View::isAnimating(aside));
    kit::advance(600ms);
    EXPECT_FALSE(View::isAnimating(page));
    EXPECT_FALSE(View::isAnimating(button));
    // A block interrupted by a new value lets go of the view too.
    View::animate(1.0, [button] { button->setAlpha(0); });
    EXPECT_TRUE(View::isAnimating(button));
    button->setAlpha(1);
    EXPECT_FALSE(View::isAnimating(button));
}

// Setting the same property outside a block ends the animation, and its completion is told false.
TEST_F(KitTest, AnInterruptedAnimationCompletesUnfinished) {
    auto* v = new View(QRectF(0, 0, 10, 10));
    window->addSubview(v);
    std::vector<bool> results;
    View::animate(
        1.0, [v] { v->setAlpha(0); }, [&](bool f) { results.push_back(f); });
    kit::advance(100ms);
    v->setAlpha(1);
    // Runs past the second the block would have taken, so a second completion at the planned end
    // would show up in the results.
    kit::advance(1100ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(v->presentationAlpha(), 1);
}

// A full-window button lies at the bottom and counts the touches that get through to it. The
// parent above covers (0, 0) to (100, 100), and its child button stands wholly outside that area.
TEST_F(KitTest, TouchesSkipHiddenAndDisabledViewsAndPartsOutsideTheParent) {
    auto* under = new Button(QRectF(0, 0, 320, 568));
    int underTaps = 0;
    under->addTarget([&](Button&) { ++underTaps; });
    window->addSubview(under);
    auto* parent = new View(QRectF(0, 0, 100, 100));
    window->addSubview(parent);
    auto* outside = new Button(QRectF(150, 150, 50, 50));  // stands out of its parent
    int outsideTaps = 0;
    outside->addTarget([&](Button&) { ++outsideTaps; });
    parent->addSubview(outside);

    uitest::tap(*window, {50, 50});  // the parent takes it: a plain view swallows touches
    EXPECT_EQ(underTaps, 0);
    // The point is inside the child's frame but outside the parent's bounds. The parent has to
    // contain a touch before its children can get it.
    uitest::tap(*window, {170, 170});  // seen but not touchable: falls to the button under
    EXPECT_EQ(outsideTaps, 0);
    EXPECT_EQ(underTaps, 1);
    parent->setUserInteractionEnabled(false);
    uitest::tap(*window, {50, 50});
    EXPECT_EQ(underTaps, 2);
    // Interaction goes back on before the parent is hidden, so that hiding alone is what lets the
    // next tap through.
    parent->setUserInteractionEnabled(true);
    parent->setHidden(true);
    uitest::tap(*window, {50, 50});
    EXPECT_EQ(underTaps, 3);
}

// The image follows the state of the button: highlighted from the press until the release, then
// normal. The action runs on a release over the button, so a drag that ends at (300, 500) leaves
// the count at 1.
TEST_F(KitTest, ButtonFiresOnTouchUpInsideOnlyAndShowsItsHighlightedState) {
    auto* b = new Button(QRectF(10, 10, 100, 40));
    b->setBackgroundImage("bomb_box_button_on", ControlState::Normal);
    b->setBackgroundImage("bomb_box_button_hover", ControlState::Highlighted);
    window->addSubview(b);
    int taps = 0;
    b->addTarget([&](Button&) { ++taps; });
    uitest::press(*window, {20, 20});
    EXPECT_EQ(b->currentBackgroundImage(), "bomb_box_button_hover");
    uitest::release(*window, {20, 20});
    EXPECT_EQ(b->currentBackgroundImage(), "bomb_box_button_on");
    EXPECT_EQ(taps, 1);
    // Dragged far away before letting go: no action.
    uitest::drag(*window, {20, 20}, {300, 500});
    EXPECT_EQ(taps, 1);
    // A selected button without a selected title shows its normal one.
    b->setTitle("A");
    b->setSelected(true);
    EXPECT_EQ(b->currentTitle(), "A");
}

TEST_F(KitTest, RecognizersTellTapsSwipesAndPansApart) {
    auto* v = new View(QRectF(0, 0, 320, 568));
    window->addSubview(v);
    int taps = 0, rights = 0, lefts = 0, panEnds = 0;
    QPointF panTranslation;
    v->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](auto&) { ++taps; }));
    v->addGestureRecognizer(
        std::make_shared<SwipeGestureRecognizer>(SwipeDirection::Right, [&](auto&) { ++rights; }));
    v->addGestureRecognizer(
        std::make_shared<SwipeGestureRecognizer>(SwipeDirection::Left, [&](auto&) { ++lefts; }));
    // One touch for each recognizer, then one that suits none. The sideways drags stray by 10
    // points over 150 and still count as swipes. The downward drag is too long for a tap and has
    // no sideways part.
    uitest::tap(*window, {100, 100});
    uitest::drag(*window, {50, 300}, {200, 310});
    uitest::drag(*window, {250, 300}, {100, 290});
    uitest::drag(*window, {100, 100}, {100, 300});  // downwards: none of them
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(rights, 1);
    EXPECT_EQ(lefts, 1);

    // The new view covers the first one, so its pan recognizer gets the drag and the counts above
    // stay as they are.
    auto* p = new View(QRectF(0, 0, 320, 568));
    window->addSubview(p);
    p->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizer::State::Ended) {
            ++panEnds;
            panTranslation = static_cast<PanGestureRecognizer&>(g).translation();
        }
    }));
    uitest::drag(*window, {10, 10}, {60, 90});
    EXPECT_EQ(panEnds, 1);
    // The translation is measured from the point of the press, (60 - 10, 90 - 10), with nothing
    // taken off for the distance needed to recognize the pan.
    EXPECT_EQ(panTranslation, QPointF(50, 80));
}

// The recognizer begins without a move or a release, once the clock has passed a limit between 400
// and 600 ms.
TEST_F(KitTest, LongPressWaitsForItsTimeOnTheClock) {
    auto* v = new View(QRectF(0, 0, 320, 568));
    window->addSubview(v);
    int began = 0;
    v->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>([&](auto& g) {
        if (g.state() == GestureRecognizer::State::Began) {
            ++began;
        }
    }));
    uitest::press(*window, {10, 10});
    kit::advance(400ms);
    EXPECT_EQ(began, 0);
    kit::advance(200ms);
    EXPECT_EQ(began, 1);
    uitest::release(*window, {10, 10});
}

TEST_F(KitTest, LabelShrinksToFitAndTruncates) {
    Label label(QRectF(0, 0, 60, 20), "a rather long title");
    label.setFont(Fonts::system(18));
    EXPECT_DOUBLE_EQ(label.drawnFontSize(), 18);
    // The font shrinks from 18 points until the text fits the width of 60, but not below 10; what
    // still doesn't fit is cut.
    label.setAdjustsFontSizeToFitWidth(true, 10);
    EXPECT_LT(label.drawnFontSize(), 18);
    EXPECT_GE(label.drawnFontSize(), 10);
    Label two(QRectF(0, 0, 80, 100), "one two three four five six seven eight nine ten");
    two.setNumberOfLines(2);
    // Ten words need more than two lines at this width, so the limit of two lines decides the
    // height.
    QSizeF s = two.sizeThatFits(QSizeF(80, 0));
    EXPECT_LE(s.width(), 80);
    EXPECT_NEAR(s.height(), 2 * QFontMetricsF(two.font()).height(), 1);
}

TEST_F(KitTest, NavigationPushAndPopWithAndWithoutAnimation) {
    auto root = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(root);
    nav->setNavigationBarHidden(true);
    window->addSubview(nav->view());
    EXPECT_TRUE(root->view()->isDescendantOf(nav->view()));
    auto second = std::make_shared<ViewController>();
    nav->pushViewController(second, false);
    EXPECT_EQ(nav->topViewController(), second.get());
    EXPECT_FALSE(root->view()->isDescendantOf(nav->view()));
    EXPECT_EQ(second->view()->frame().x(), 0);
    // The controller stack changes at once, while the leaving view stays in the tree until its
    // slide is over. Code that looks for the top screen must therefore not go by which views are
    // still attached.
    nav->popViewController(true);
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_TRUE(second->view()->isDescendantOf(nav->view()));  // still sliding out
    kit::advance(500ms);
    EXPECT_FALSE(second->view()->isDescendantOf(nav->view()));
    EXPECT_EQ(root->view()->presentationFrame().x(), 0);
    auto third = std::make_shared<ViewController>();
    nav->pushViewController(third, true);
    // At 100 ms the new screen is still to the right of its place; at 500 ms it has reached 0.
    kit::advance(100ms);
    EXPECT_GT(third->view()->presentationFrame().x(), 0);
    kit::advance(400ms);
    EXPECT_EQ(third->view()->presentationFrame().x(), 0);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->popViewController(false), third);
    // Popping the last controller does nothing and returns null, so the navigation keeps a root.
    EXPECT_EQ(nav->popViewController(false), nullptr);  // the root stays
}

TEST_F(KitTest, AScreenPoppedWithAnimationThatNobodyKeepsSlidesOutWhole) {
    auto root = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(root);
    window->addSubview(nav->view());
    auto leaving = std::make_shared<ViewController>();
    leaving->view()->setBackgroundColor(Qt::red);
    nav->pushViewController(leaving, false);
    // A weak pointer watches the screen without keeping it alive. Once the test drops its own
    // reference, how long the screen lives is up to the navigation.
    const std::weak_ptr<ViewController> kept = leaving;
    leaving.reset();
    // Nobody keeps the leaving screen: partway, it still covers the
    // window's right edge, where the window's own black would show.
    nav->popViewController(true);
    kit::advance(100ms);
    const QImage partway = window->grab(1);
    // The pixel is in the last column, halfway down, which the red screen leaves last as it moves
    // right.
    EXPECT_EQ(partway.pixel(partway.width() - 1, partway.height() / 2), QColor(Qt::red).rgb());
    kit::advance(400ms);
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(nav->topViewController(), root.get());
    EXPECT_EQ(root->view()->presentationFrame().x(), 0);
}

// The navigation keeps a popped screen while it slides out, no longer than
// the navigation itself lives.
TEST_F(KitTest, AScreenStillSlidingOutGoesWithItsNavigation) {
    auto root = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(root);
    window->addSubview(nav->view());
    nav->pushViewController(std::make_shared<ViewController>(), false);
    // The returned shared pointer goes straight into a weak one, so the test holds no reference of
    // its own to the popped screen.
    const std::weak_ptr<ViewController> kept = nav->popViewController(true);
    kit::advance(100ms);
    ASSERT_FALSE(kept.expired());
    nav.reset();
    EXPECT_TRUE(kept.expired());
    // Lets the rest of the slide's time pass after the navigation is gone: whatever was still due
    // on the clock must cope without it.
    kit::advance(600ms);
}

// The push is still moving the root when the pop starts moving it back. The end of the first slide
// must not leave the root where the push would have put it.
TEST_F(KitTest, APopDuringAPushLeavesTheScreenBelowInPlace) {
    auto root = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(root);
    window->addSubview(nav->view());
    nav->pushViewController(std::make_shared<ViewController>(), true);
    kit::advance(100ms);
    nav->popViewController(true);
    kit::advance(600ms);
    EXPECT_EQ(root->view()->frame().x(), 0);
    EXPECT_EQ(root->view()->presentationFrame().x(), 0);
}

TEST_F(KitTest, DepthTransformProjects) {
    auto* v = new View(QRectF(100, 100, 100, 100));
    window->addSubview(v);
    QMatrix4x4 m;
    // This entry makes the divisor 1 - z/500, so points nearer the viewer grow. rotate()
    // multiplies from the right, which means a point is turned first and then projected; the
    // reverse order would give no such depth.
    m(3, 2) = -1.0 / 500;
    m.rotate(45, 0, 1, 0);
    v->setTransform3D(m);
    QRectF painted = v->sceneBoundingRect();
    // Turned about the vertical axis: narrower, and one edge taller.
    EXPECT_LT(painted.width(), 100);
    EXPECT_GT(painted.height(), 100);
}

TEST_F(KitTest, TimersRunOnTheManualClock) {
    Timer timer;
    int fired = 0;
    timer.start(1000ms, true, [&] { ++fired; });
    kit::advance(2500ms);
    // A repeating timer of 1000 ms fires at 1000 and at 2000 within these 2500 ms. Both are caught
    // up in a single advance.
    EXPECT_EQ(fired, 2);
    timer.invalidate();
    kit::advance(2000ms);
    EXPECT_EQ(fired, 2);
}

}  // namespace

// More posts than one serving takes (each posts the next): the rest are
// served at the next turn of the event loop on the real clock.
TEST(KitRuntime, PostsLeftAfterOneServingAreServedNext) {
    // This test has no fixture, so it asks for the application itself. The scoped clock replaces
    // the current one until the test returns.
    uitest::app();
    platform::ScopedClock real(std::make_shared<platform::RealClock>());
    int left = 200;
    // Each run counts down and posts the next one, except the run that reaches 0. That takes 200
    // runs, and there is never more than one of them waiting.
    std::function<void()> step = [&] {
        if (--left > 0) {
            platform::RunLoop::main().post(step);
        }
    };
    platform::RunLoop::main().post(step);
    kit::Runtime::instance()->serveRunLoop();
    // The loop stops at the last run or after ten seconds, so a post that is never served fails
    // the test instead of hanging it.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (left > 0 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(left, 0);
}
