#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "ui/kit/View.h"

class QGraphicsScene;
class QGraphicsView;
class QImage;

namespace kit {

class NavigationController;
class Window;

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

    // The window screens are shown in (the application's).
    static Window* window();

protected:
    void setView(View* view);

private:
    friend class NavigationController;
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

private:
    QRectF contentFrame() const;
    void show(ViewController* incoming, ViewController* outgoing, bool animated, bool forward);
    std::vector<std::shared_ptr<ViewController>> mStack;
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
    // The whole window painted at the device pixel ratio.
    QImage grab(double pixelRatio = 2) const;
    bool saveScreenshot(const QString& path, double pixelRatio = 2) const;
    // The window that view controllers are shown in.
    static Window* main();
    static void setMain(Window* window);

private:
    QGraphicsScene* mScene = nullptr;
    QGraphicsView* mView = nullptr;
    View* mRoot = nullptr;
    QSizeF mSize;
};

}  // namespace kit
