#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/View.h"

using namespace kit;
using namespace std::chrono_literals;

namespace {

using O = InterfaceOrientation;

// A screen that records the rotation calls it hears, agrees to the
// orientations it is given and lays a panel out for the new size inside
// the rotation's animation.
class Screen : public ViewController {
public:
    Screen(std::string name, std::vector<O> allowed, std::vector<std::string>& log)
        : mName(std::move(name)), mAllowed(std::move(allowed)), mLog(log) {}
    // As high as the area below the status strip.
    void loadView() override { setView(new View(QRectF(0, 0, 320, 548))); }
    void viewDidLoad() override {
        panel = new View(QRectF(0, 0, 320, 44));
        view()->addSubview(panel);
    }
    bool shouldAutorotateToInterfaceOrientation(O o) override {
        return std::find(mAllowed.begin(), mAllowed.end(), o) != mAllowed.end();
    }
    void willRotateToInterfaceOrientation(O o, double duration) override {
        mLog.push_back(mName + " will " + std::to_string(int(o)) + " " + std::to_string(duration));
        EXPECT_NE(interfaceOrientation(), o) << "not turned yet";
    }
    void willAnimateRotationToInterfaceOrientation(O o, double duration) override {
        mLog.push_back(mName + " animate " + std::to_string(int(o)) + " " +
                       std::to_string(duration));
        EXPECT_EQ(interfaceOrientation(), o);
        panel->setFrame(QRectF(0, 0, view()->frame().width(), isLandscape(o) ? 31 : 44));
    }
    void didRotateFromInterfaceOrientation(O from) override {
        mLog.push_back(mName + " did " + std::to_string(int(from)));
    }
    View* panel = nullptr;

private:
    std::string mName;
    std::vector<O> mAllowed;
    std::vector<std::string>& mLog;
};

class OrientationTest : public uitest::KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        root = std::make_shared<Screen>("root", std::vector<O>{O::Portrait}, log);
        nav = std::make_shared<NavigationController>(root);
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        window->addSubview(nav->view());
        window->setRootViewController(nav);
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        nav.reset();
        root.reset();
        KitFixture::TearDown();
    }
    void turnKey(bool right = false) {
        QTest::keyClick(window->graphicsView(), Qt::Key_R,
                        right ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        kit::settle();
    }
    std::vector<std::string> log;
    std::shared_ptr<Screen> root;
    std::shared_ptr<NavigationController> nav;
};

TEST_F(OrientationTest, TheScreenOnTopDecidesAndEveryShownScreenHearsTheTurn) {
    int turns = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, nullptr,
        [&](const platform::Notification&) { ++turns; }, this);
    // The root screen stays upright: the device turns, the interface not.
    turnKey();
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(window->deviceOrientation(), O::LandscapeRight);
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    EXPECT_EQ(window->size(), QSizeF(320, 568));
    EXPECT_TRUE(log.empty());

    // A viewer that turns every way comes on top; the interface follows the
    // device once asked.
    auto viewer = std::make_shared<Screen>(
        "viewer", std::vector<O>{O::Portrait, O::PortraitUpsideDown, O::LandscapeRight,
                                 O::LandscapeLeft},
        log);
    nav->pushViewController(viewer, false);
    window->attemptRotationToDeviceOrientation();
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeRight);
    EXPECT_EQ(viewer->interfaceOrientation(), O::LandscapeRight);
    // Width and height swap; the stack is laid out again, below the strip.
    EXPECT_EQ(window->size(), QSizeF(568, 320));
    EXPECT_EQ(window->graphicsView()->size(), QSize(568, 320));
    EXPECT_EQ(window->scene()->sceneRect(), QRectF(0, 0, 568, 320));
    EXPECT_EQ(nav->view()->frame(), QRectF(0, 20, 568, 300));
    EXPECT_EQ(viewer->view()->frame(), QRectF(0, 0, 568, 300));
    EXPECT_EQ(root->view()->frame(), QRectF(0, 0, 568, 300));
    // Frames set in will-animate move over the turn's 0.4 s.
    EXPECT_EQ(viewer->panel->frame(), QRectF(0, 0, 568, 31));
    kit::advance(200ms);
    EXPECT_GT(viewer->panel->presentationFrame().height(), 31.5);
    EXPECT_LT(viewer->panel->presentationFrame().height(), 43.5);
    kit::advance(300ms);
    EXPECT_EQ(viewer->panel->presentationFrame(), QRectF(0, 0, 568, 31));
    // The stack's root is not shown under the viewer: only the viewer hears it.
    EXPECT_EQ(log, (std::vector<std::string>{"viewer will 3 0.400000",
                                             "viewer animate 3 0.400000", "viewer did 1"}));

    // Turned on to upside down (a quarter), then back to portrait: a half
    // turn takes twice as long.
    log.clear();
    turnKey();
    EXPECT_EQ(window->interfaceOrientation(), O::PortraitUpsideDown);
    EXPECT_EQ(window->size(), QSizeF(320, 568));
    EXPECT_EQ(viewer->view()->frame(), QRectF(0, 0, 320, 548));
    kit::advance(500ms);
    log.clear();
    window->setDeviceOrientation(O::Portrait);
    kit::advance(900ms);
    EXPECT_EQ(log, (std::vector<std::string>{"viewer will 1 0.800000", "viewer animate 1 0.800000",
                                             "viewer did 2"}));

    // Ctrl+Shift+R turns the other way: landscape left.
    log.clear();
    turnKey(true);
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeLeft);
    kit::advance(500ms);
    // Back to the upright root screen: the window stays turned until the
    // device is turned again (then the root refuses anything but portrait).
    nav->popViewController(false);
    turnKey(true);
    EXPECT_EQ(window->deviceOrientation(), O::PortraitUpsideDown);
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeLeft);
    window->setDeviceOrientation(O::Portrait, false);
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    EXPECT_EQ(root->view()->frame(), QRectF(0, 0, 320, 548));
    EXPECT_EQ(log.back(), "root did 4");
    EXPECT_EQ(turns, 6);
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(OrientationTest, APresentedScreenDecidesAndStillCoversTheWindow) {
    auto cover = std::make_shared<Screen>(
        "cover", std::vector<O>{O::Portrait, O::LandscapeLeft}, log);
    root->presentViewController(cover, false);
    EXPECT_EQ(cover->view()->frame(), QRectF(0, 0, 320, 568));
    window->setDeviceOrientation(O::LandscapeRight, false);  // refused
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    window->setDeviceOrientation(O::LandscapeLeft, false);
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeLeft);
    EXPECT_EQ(cover->view()->frame(), QRectF(0, 0, 568, 320));
    // The stack under it and the cover both hear it, without animation.
    EXPECT_EQ(log, (std::vector<std::string>{"root will 4 0.000000", "cover will 4 0.000000",
                                             "root animate 4 0.000000",
                                             "cover animate 4 0.000000", "root did 1",
                                             "cover did 1"}));
    // Gone, it leaves the upright root on top: dismissing turns the
    // interface back although the device stays turned.
    root->dismissViewController(false);
    kit::advance(500ms);
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    EXPECT_EQ(window->deviceOrientation(), O::LandscapeLeft);
    EXPECT_EQ(root->view()->frame(), QRectF(0, 0, 320, 548));
    EXPECT_EQ(log.back(), "root did 4");
}

// A screen that takes no orientation brings the interface upright by
// presenting and at once dismissing an empty screen; only the status bar
// turned by a screen moves nothing else.
TEST_F(OrientationTest, PresentAndDismissBringAScreenThatTakesNoneUpright) {
    auto grid = std::make_shared<Screen>("grid", std::vector<O>{}, log);
    auto viewer = std::make_shared<Screen>(
        "viewer", std::vector<O>{O::Portrait, O::LandscapeRight}, log);
    nav->pushViewController(viewer, false);
    window->setDeviceOrientation(O::LandscapeRight, false);
    ASSERT_EQ(window->size(), QSizeF(568, 320));
    nav->pushViewController(grid, false);
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeRight);
    auto empty = std::make_shared<ViewController>();
    grid->presentViewController(empty, false);
    grid->dismissViewController(false);
    kit::advance(500ms);
    EXPECT_EQ(window->interfaceOrientation(), O::Portrait);
    EXPECT_EQ(window->size(), QSizeF(320, 568));
    EXPECT_EQ(grid->view()->frame(), QRectF(0, 0, 320, 548));

    window->setStatusBarOrientation(O::LandscapeRight);
    EXPECT_EQ(window->interfaceOrientation(), O::LandscapeRight);
    EXPECT_EQ(window->size(), QSizeF(320, 568));
    EXPECT_EQ(log.back(), "grid did 3");
}

}  // namespace
