/*
 * Checks how view controllers are presented modally over the main window, and how a pinch turns
 * two touch points into a scale. The modal test runs the same steps animated and at once: the
 * model state changes straight away in both, while the end of the slide and its callbacks wait for
 * the fixture's clock when animated. The pinch test feeds touch points straight to the recognizer
 * and reads what its handler was told.
 */
#include <gtest/gtest.h>

#include "ui/UiTest.h"
#include "ui/kit/Gesture.h"

using namespace kit;

namespace {

class ModalTest : public uitest::KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // The presenter is given no window of its own; the modal view is expected in the main one,
        // so the fixture's window is made that.
        Window::setMain(window.get());
    }
    void TearDown() override {
        // Cleared before the base tears down, so the main window doesn't go on pointing at this
        // test's window.
        Window::setMain(nullptr);
        KitFixture::TearDown();
    }
};

// Counts what the kit tells a screen.
class Screen : public ViewController {
public:
    void viewWillAppear(bool) override { ++willAppear; }
    void viewDidAppear(bool) override { ++didAppear; }
    void viewWillDisappear(bool) override { ++willDisappear; }
    void viewDidDisappear(bool) override { ++didDisappear; }
    int willAppear = 0, didAppear = 0, willDisappear = 0, didDisappear = 0;
};

TEST_F(ModalTest, ModalScreensSlideUpAndDownOnTheClockOrAtOnce) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        Screen presenter;
        auto modal = std::make_shared<Screen>();
        int presented = 0, dismissed = 0;
        presenter.presentViewController(modal, animated, [&] { ++presented; });
        EXPECT_EQ(presenter.presentedViewController(), modal.get());
        EXPECT_EQ(modal->view()->superview(), window->rootView());
        EXPECT_EQ(modal->view()->frame(), QRectF(0, 0, 320, 568));  // the model value
        if (animated) {
            EXPECT_EQ(modal->didAppear, 0);
            // 150 ms falls within the slide, so the view is between the bottom edge and its place.
            // Another 200 ms takes it past the end, and just then didAppear and the completion
            // count.
            advance(std::chrono::milliseconds(150));
            double y = modal->view()->presentationFrame().y();
            EXPECT_GT(y, 0);
            EXPECT_LT(y, 568);
            advance(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(modal->view()->presentationFrame().y(), 0);
        EXPECT_EQ(modal->willAppear, 1);
        EXPECT_EQ(modal->didAppear, 1);
        EXPECT_EQ(presented, 1);

        // Dismissed from the modal screen itself.
        modal->dismissViewController(animated, [&] { ++dismissed; });
        EXPECT_EQ(presenter.presentedViewController(), nullptr);
        EXPECT_EQ(modal->willDisappear, 1);
        if (animated) {
            // The presenter has let go already, but the view must stay in the window until it has
            // slid out.
            EXPECT_EQ(modal->view()->superview(), window->rootView());
            advance(std::chrono::milliseconds(350));
        }
        EXPECT_EQ(modal->view()->superview(), nullptr);
        EXPECT_EQ(modal->didDisappear, 1);
        EXPECT_EQ(dismissed, 1);
        // A second dismissal has nothing to do.
        presenter.dismissViewController(false, [&] { ++dismissed; });
        EXPECT_EQ(dismissed, 1);
    }
}

TEST_F(ModalTest, PinchScaleIsTheDistanceOverTheStartingDistance) {
    std::vector<std::pair<GestureRecognizer::State, double>> seen;
    auto pinch = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& g) {
        // The handler gets the base type; the cast holds because it is given to this pinch
        // recognizer alone.
        seen.emplace_back(g.state(), static_cast<PinchGestureRecognizer&>(g).scale());
    });
    auto* v = new View(QRectF(0, 0, 320, 400));
    window->addSubview(v);
    v->addGestureRecognizer(pinch);
    // The first call sets the starting distance of 100. Then 200 gives 2.0 and 50 gives 0.5,
    // measured from the start and not from the previous call; true ends the gesture.
    pinch->setTouchPoints({100, 100}, {200, 100}, false);
    pinch->setTouchPoints({50, 100}, {250, 100}, false);
    pinch->setTouchPoints({125, 100}, {175, 100}, true);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(GestureRecognizer::State::Began, 1.0));
    EXPECT_EQ(seen[1], std::make_pair(GestureRecognizer::State::Changed, 2.0));
    EXPECT_EQ(seen[2], std::make_pair(GestureRecognizer::State::Ended, 0.5));
    EXPECT_EQ(pinch->state(), GestureRecognizer::State::Possible);  // ready for the next
}

}  // namespace
