#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/KitNotifications.h"
#include "ui/kit/View.h"

class QGraphicsScene;
class QGraphicsView;
class QImage;

namespace kit {

class NavigationController;
class Window;

// How the interface stands: the home button below (portrait), above,
// on the right (landscape right) or on the left (landscape left).
enum class InterfaceOrientation {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeRight = 3,
    LandscapeLeft = 4,
};

inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeRight || o == InterfaceOrientation::LandscapeLeft;
}

// Owns one screen's view, made on first use by loadView and viewDidLoad.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();

    View* view();
    bool isViewLoaded() const { return mView != nullptr; }
    // Drops the view (a memory warning); the next view() loads it again.
    void unloadView();

    NavigationController* navigationController() const { return mNavigation; }
    ViewController* presentedViewController() const { return mPresented.get(); }
    // Modal screens cover the window, sliding up from the bottom when animated.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    void dismissViewController(bool animated, std::function<void()> completion = {});

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }

    // Rotation. The window asks the screen on top whether it turns with
    // the device (by default only to portrait); when it does, every screen
    // shown hears will-rotate, then will-animate-rotation inside the
    // rotation's animation block (frames set there animate), then
    // did-rotate-from with the orientation it left.
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
        return orientation == InterfaceOrientation::Portrait;
    }
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation orientation,
                                                  double duration) {
        (void)orientation;
        (void)duration;
    }
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation,
                                                           double duration) {
        (void)orientation;
        (void)duration;
    }
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from) { (void)from; }
    // The orientation the interface stands in now.
    InterfaceOrientation interfaceOrientation() const;

    // The window screens are shown in (the application's).
    static Window* window();
    // Whether a screen slides in or out now: a push, a pop, or a modal
    // screen presented or dismissed.
    static bool inTransition();

protected:
    void setView(View* view);

private:
    friend class NavigationController;
    friend class Window;
    // This screen and those it shows (a navigation stack's top, presented
    // screens), in that order.
    virtual void collectShown(std::vector<ViewController*>& out);
    QPointer<View> mView;
    NavigationController* mNavigation = nullptr;
    std::shared_ptr<ViewController> mPresented;
    ViewController* mPresenter = nullptr;
};

// One stack of screens; the top one fills the controller's view below the
// bar (the bar may be hidden). Pushes slide in from the right.
class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    std::shared_ptr<ViewController> popViewController(bool animated);
    void popToRootViewController(bool animated);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return mStack; }
    ViewController* topViewController() const {
        return mStack.empty() ? nullptr : mStack.back().get();
    }
    bool isNavigationBarHidden() const { return mBarHidden; }
    void setNavigationBarHidden(bool hidden);
    View* navigationBar() const { return mBar; }
    static constexpr double kBarHeight = 44;
    static constexpr double kPushDuration = 0.35;

    void loadView() override;
    void viewDidLoad() override;
    // Asks the screen on top.
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) override;
    // The area below the bar the screens stand in.
    QSizeF contentSize() const;
    // Lays the stack's screens out again for the view's present size.
    void layoutStack(const QSizeF& oldContentSize);

private:
    void collectShown(std::vector<ViewController*>& out) override;
    QRectF contentFrame() const;
    void show(ViewController* incoming, ViewController* outgoing, bool animated, bool forward);
    std::vector<std::shared_ptr<ViewController>> mStack;
    // Screens still sliding out, kept until they have.
    std::vector<std::shared_ptr<ViewController>> mLeaving;
    View* mBar = nullptr;
    bool mBarHidden = false;
};

// The application's window: one scene, shown by one graphics view of the
// window's size in points.
class Window {
public:
    Window(double width, double height);
    ~Window();

    View* rootView() const { return mRoot; }
    void addSubview(View* view) { mRoot->addSubview(view); }
    QGraphicsScene* scene() const { return mScene; }
    QGraphicsView* graphicsView() const { return mView; }
    QSizeF size() const { return mSize; }
    void show();
    // Whether a window asked to come to the front stands there (shown, on
    // the desktop the person is on, and active), and if not, why in words.
    using FrontVerdict = std::function<void(bool inFront, const std::string& why)>;
    // Brings the window to the front for a new start of the program: shown
    // again when hidden, restored when minimised, raised and made active
    // with the start's activation token (Wayland) or startup id (X11) where
    // it has one; on X11 it also comes to the desktop the person is on. What
    // it shows stays as it is. The verdict comes on the main loop once the
    // window is in front, or when it is not after the time given (5 s when
    // none); a second request while the first is watched ends both with the
    // second's verdict.
    void bringToFront(const std::string& activationToken, const std::string& startupId,
                      std::chrono::milliseconds within = {}, FrontVerdict verdict = {});
    // The whole window painted at the device pixel ratio.
    QImage grab(double pixelRatio = 2) const;
    bool saveScreenshot(const QString& path, double pixelRatio = 2) const;
    // The window that view controllers are shown in.
    static Window* main();
    static void setMain(Window* window);

    // The screen that fills the window and decides on rotation.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    ViewController* rootViewController() const { return mRootController.get(); }

    // The interface's orientation (the status bar's): landscape swaps the
    // window's width and height.
    InterfaceOrientation interfaceOrientation() const { return mOrientation; }
    // How the device is held. Turning it rotates the interface when the
    // screen on top agrees (animated unless told otherwise).
    InterfaceOrientation deviceOrientation() const { return mDeviceOrientation; }
    void setDeviceOrientation(InterfaceOrientation orientation, bool animated = true);
    // Turns the interface to the device's orientation when the screen on
    // top now agrees (after a screen that refused has gone), or back to
    // portrait when that screen takes neither the device's orientation nor
    // the present one. Presenting and dismissing a screen ask this.
    void attemptRotationToDeviceOrientation();
    // Turns the interface whatever the screens answer: they still hear
    // the rotation calls and the window swaps its sides.
    void setInterfaceOrientation(InterfaceOrientation orientation, bool animated = true);
    // Only the status bar turns: no screen hears it and the window keeps
    // its size (a screen that does this turns its own view).
    void setStatusBarOrientation(InterfaceOrientation orientation) { mOrientation = orientation; }
    // How long a quarter turn takes; a half turn takes twice as long.
    static constexpr double kRotationDuration = 0.4;
    // The window's size in portrait.
    QSizeF portraitSize() const { return mPortrait; }

private:
    void rotate(InterfaceOrientation orientation, bool animated);
    ViewController* topmostController() const;
    // Asks for the window to be made active (on X11 with the time given)
    // and watches until it is in front or the time has passed.
    void watchFront(unsigned long time, std::chrono::milliseconds within);
    void tellFront(bool inFront, const std::string& why);
    QGraphicsScene* mScene = nullptr;
    QGraphicsView* mView = nullptr;
    View* mRoot = nullptr;
    QSizeF mSize;
    QSizeF mPortrait;
    InterfaceOrientation mOrientation = InterfaceOrientation::Portrait;
    InterfaceOrientation mDeviceOrientation = InterfaceOrientation::Portrait;
    std::shared_ptr<ViewController> mRootController;
    class QObject* mKeys = nullptr;
    class QTimer* mActivation = nullptr;  // looks for the window in front; owned by the view
    std::vector<FrontVerdict> mFrontVerdicts;
};

}  // namespace kit
