/*
 * Runs the application's window and the screens shown in it: loading their views, presenting and
 * stacking them, turning them with the device, and bringing the window to the front. Controllers
 * reach the window through one shared pointer, and a shared count tells whether a screen is
 * sliding. A push, pop or modal change sends the will-calls, moves the views, then sends the
 * did-calls from the animation's completion, or at once when unanimated. Presenting and dismissing
 * end by asking the window to match the device's orientation, which the topmost screen decides.
 * Controllers must be held by shared_ptr, as callbacks that may outlive them hold weak pointers.
 */
#include "ui/kit/Controller.h"

#include "platform/Device.h"
#include "platform/Log.h"
#include "ui/kit/StartupNotice.h"
#include "ui/kit/WindowActivation.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/NotificationCenter.h"

namespace kit {

namespace {

// Set by the first Window built, replaced by setMain and cleared when that window is destroyed, so
// it can be null and callers test it.
Window* gMain = nullptr;
// Screens sliding in or out now.
int gTransitions = 0;

// Ctrl+R turns the device a quarter to the left (portrait, landscape
// right, upside down, landscape left), Ctrl+Shift+R to the right.
class TurnKeys : public QObject {
public:
    TurnKeys(QObject* parent, Window* window) : QObject(parent), mWindow(window) {}
    // Takes the key press by returning true when it turns the device; other events go on to the
    // base filter. Both R and Ctrl must be there, and Shift only picks the direction.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_R || !(key->modifiers() & Qt::ControlModifier)) {
            return QObject::eventFilter(watched, event);
        }
        using O = InterfaceOrientation;
        // Each entry is a quarter turn to the left of the one before, and the last leads round to
        // the first. The order carries the meaning, not the enum's values, which run differently.
        static constexpr O kLeftward[] = {O::Portrait, O::LandscapeRight, O::PortraitUpsideDown,
                                          O::LandscapeLeft};
        int at = 0;
        for (int i = 0; i < 4; ++i) {
            if (kLeftward[i] == mWindow->deviceOrientation()) {
                at = i;
            }
        }
        // Three quarters to the left equal one to the right: from Portrait (0) a plain press gives
        // 1, LandscapeRight, and with Shift (0 + 3) % 4 gives 3, LandscapeLeft.
        int step = (key->modifiers() & Qt::ShiftModifier) ? 3 : 1;
        mWindow->setDeviceOrientation(kLeftward[(at + step) % 4]);
        return true;
    }

private:
    Window* mWindow;
};

}  // namespace

ViewController::ViewController() = default;

// The view may have been deleted already with the view tree it stood in; the QPointer is then null
// and nothing is deleted twice.
ViewController::~ViewController() {
    if (mView) {
        delete mView.data();
    }
}

// Loads on first use. An override of loadView that sets no view gets a plain one, so viewDidLoad
// can count on a view. It runs after the pointer is set, which lets it call view() without loading
// again. Code that must not cause a load asks isViewLoaded() first.
View* ViewController::view() {
    if (!mView) {
        loadView();
        if (!mView) {
            setView(new View(QRectF(0, 0, 320, 460)));
        }
        viewDidLoad();
    }
    return mView;
}

// Changes the pointer alone: a view set earlier is not deleted here.
void ViewController::setView(View* view) {
    mView = view;
}

// The pointer is null by the time viewDidUnload runs, so an override that calls view() there would
// load a new view. Without a loaded view nothing is called.
void ViewController::unloadView() {
    if (mView) {
        delete mView.data();
        mView = nullptr;
        viewDidUnload();
    }
}

void ViewController::loadView() {
    setView(new View(QRectF(0, 0, 320, 460)));
}

Window* ViewController::window() {
    return gMain;
}

InterfaceOrientation ViewController::interfaceOrientation() const {
    return gMain ? gMain->interfaceOrientation() : InterfaceOrientation::Portrait;
}

// Parents come before what they present, and a chain of modal screens is followed to its end.
// Window::rotate calls the screens in this order.
void ViewController::collectShown(std::vector<ViewController*>& out) {
    out.push_back(this);
    if (mPresented) {
        mPresented->collectShown(out);
    }
}

// Without a window or a controller this returns without calling the completion. Otherwise this
// screen takes shared ownership of the new one, and the new one keeps a plain pointer back for
// dismissing.
void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
    Window* w = window();
    if (!w || !controller) {
        return;
    }
    mPresented = controller;
    controller->mPresenter = this;
    // Loads the view before viewWillAppear, so that the screen has its views when it hears the
    // call.
    View* v = controller->view();
    QRectF end(0, 0, w->size().width(), w->size().height());
    controller->viewWillAppear(animated);
    // Goes into the window's root view rather than the presenter's, so the modal screen can cover
    // a navigation bar as well.
    w->addSubview(v);
    if (!animated) {
        v->setFrame(end);
        controller->viewDidAppear(false);
        // Asked after the screen has become the topmost one, since its answer now decides the
        // orientation.
        w->attemptRotationToDeviceOrientation();
        if (completion) {
            completion();
        }
        return;
    }
    // Starts one window height down: in a window 480 high the view slides from y = 480 to 0.
    v->setFrame(end.translated(0, end.height()));
    // The completion may run after the screen has been dismissed and freed; viewDidAppear is then
    // skipped, while the count, the rotation and the caller's completion still follow.
    std::weak_ptr<ViewController> weak = controller;
    ++gTransitions;
    View::animate(
        0.3, [v, end] { v->setFrame(end); },
        [weak, completion](bool) {
            --gTransitions;
            if (auto c = weak.lock()) {
                c->viewDidAppear(true);
            }
            if (Window* main = window()) {
                main->attemptRotationToDeviceOrientation();
            }
            if (completion) {
                completion();
            }
        });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // Called on the presented screen or on its presenter.
    ViewController* presenter = mPresented ? this : mPresenter;
    // A screen that presents another dismisses that one, even if it is itself presented; a screen
    // that presents nothing dismisses itself through its presenter. With neither, the completion
    // is not called.
    if (!presenter || !presenter->mPresented) {
        return;
    }
    // Holds the screen once its presenter lets go on the next line. The copy in finish then keeps
    // it and its view alive until the slide has ended.
    auto shown = presenter->mPresented;
    // Let go before the slide, so that topmostController already passes over the leaving screen
    // and the rotation asked for in finish is decided by the screen beneath.
    presenter->mPresented.reset();
    shown->mPresenter = nullptr;
    shown->viewWillDisappear(animated);
    View* v = shown->view();
    // Shared by both paths. The view is off the window and the rotation has been asked for before
    // the caller's completion runs, so that completion may present the next screen.
    auto finish = [shown, completion](bool) {
        shown->view()->removeFromSuperview();
        shown->viewDidDisappear(true);
        if (Window* main = window()) {
            main->attemptRotationToDeviceOrientation();
        }
        if (completion) {
            completion();
        }
    };
    if (!animated) {
        finish(true);
        return;
    }
    QRectF f = v->frame();
    ++gTransitions;
    View::animate(
        0.3, [v, f] { v->setFrame(f.translated(0, f.height())); },
        [finish](bool finished) {
            --gTransitions;
            finish(finished);
        });
}

// A count rather than a flag, because slides can overlap: a pop begun during a push makes it 2,
// and it is back at 0 when both have ended.
bool ViewController::inTransition() {
    return gTransitions > 0;
}

// A null root leaves the stack empty, which topViewController reports as null.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        root->mNavigation = this;
        mStack.push_back(std::move(root));
    }
}

// The screens may be held elsewhere and outlive the stack, so their plain back pointers are
// cleared.
NavigationController::~NavigationController() {
    for (auto& c : mStack) {
        c->mNavigation = nullptr;
    }
}

// Takes the window's present size, or 320 by 480 when there is no window. The view must be set
// before view() is called on the next line, or that call would load again.
void NavigationController::loadView() {
    Window* w = window();
    double width = w ? w->size().width() : 320;
    double height = w ? w->size().height() : 480;
    setView(new View(QRectF(0, 0, width, height)));
    view()->setClipsToBounds(true);
}

void NavigationController::viewDidLoad() {
    mBar = new View(QRectF(0, 0, view()->frame().width(), kBarHeight));
    mBar->setBackgroundColor(QColor(247, 247, 247));
    mBar->setAutoresizingMask(FlexibleWidth);
    mBar->setHidden(mBarHidden);
    view()->addSubview(mBar);
    // Screens pushed before the view was loaded were only recorded, as show() returns early then.
    // The top one is put in place here, without a slide and with no screen leaving.
    if (auto* top = topViewController()) {
        show(top, nullptr, false, true);
    }
}

// With a view of 320 by 480 and the bar shown, this is 320 by 436 at y = 44; with the bar hidden,
// the whole view. It reads mView directly, so asking does not load the view.
QRectF NavigationController::contentFrame() const {
    QRectF all = mView ? mView->bounds() : QRectF();
    return mBarHidden ? all : all.adjusted(0, kBarHeight, 0, 0);
}

// An empty stack answers as a plain screen does, which takes portrait alone.
bool NavigationController::shouldAutorotateToInterfaceOrientation(
    InterfaceOrientation orientation) {
    auto* top = topViewController();
    return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
               : ViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

// Lists the stack itself, its top screen with what that presents, then what the stack presents.
// Screens covered in the stack are left out and hear no rotation calls, though layoutStack still
// resizes them.
void NavigationController::collectShown(std::vector<ViewController*>& out) {
    out.push_back(this);
    if (auto* top = topViewController()) {
        top->collectShown(out);
    }
    if (presentedViewController()) {
        presentedViewController()->collectShown(out);
    }
}

QSizeF NavigationController::contentSize() const {
    return contentFrame().size();
}

// Needs the content size from before the view was resized. Turning 320 by 480 to 480 by 320 with
// the bar shown takes the area from 436 to 276 high: a screen 436 high becomes 276, one 600 high
// stays 600, and both become 480 wide. Covered screens are laid out too, so they fit when a pop
// shows them.
void NavigationController::layoutStack(const QSizeF& oldContentSize) {
    if (!isViewLoaded()) {
        return;
    }
    QRectF frame = contentFrame();
    for (auto& c : mStack) {
        if (!c->isViewLoaded()) {
            continue;
        }
        View* v = c->view();
        // A screen as high as the area follows it; one whose height is its
        // own keeps it.
        double h = std::abs(v->frame().height() - oldContentSize.height()) < 0.5
                       ? frame.height()
                       : v->frame().height();
        v->setFrame(QRectF(frame.topLeft(), QSizeF(frame.width(), h)));
    }
}

// Before the view is loaded the choice is just kept, and viewDidLoad applies it. Screens already
// placed keep their frames; the changed area counts from the next show or layoutStack.
void NavigationController::setNavigationBarHidden(bool hidden) {
    mBarHidden = hidden;
    if (mBar) {
        mBar->setHidden(hidden);
    }
}

// The common path of push, pop and first load. The caller has already changed the stack and the
// navigation pointers, which the completion reads to decide what to do with the outgoing view.
// Does nothing until the stack's own view is loaded.
void NavigationController::show(ViewController* incoming, ViewController* outgoing, bool animated,
                                bool forward) {
    if (!isViewLoaded()) {
        return;
    }
    View* host = view();
    // Loading the incoming screen may turn the window (a screen that stands
    // only in landscape): the area is read after it.
    View* in = incoming ? incoming->view() : nullptr;
    QRectF frame = contentFrame();
    // Held by QPointer because the view can be deleted during the slide. An outgoing screen whose
    // view is not loaded counts as having none, rather than being loaded just to leave.
    QPointer<View> out = outgoing && outgoing->isViewLoaded() ? outgoing->view() : nullptr;
    if (incoming) {
        incoming->viewWillAppear(animated);
    }
    if (outgoing) {
        outgoing->viewWillDisappear(animated);
    }
    if (in) {
        host->addSubview(in);
        // The screen was added last and would lie over the bar.
        host->bringSubviewToFront(mBar);
    }
    std::weak_ptr<ViewController> inWeak =
        incoming ? incoming->weak_from_this() : std::weak_ptr<ViewController>();
    std::weak_ptr<ViewController> outWeak =
        outgoing ? outgoing->weak_from_this() : std::weak_ptr<ViewController>();
    // Takes the outgoing view away if its screen has left the stack or is covered in it. If a pop
    // during a push has made that screen the top again, its view stays. Comparing with out passes
    // over a view that was unloaded and loaded anew meanwhile, and testing isViewLoaded first
    // keeps view() from loading one.
    auto done = [inWeak, outWeak, out, animated](bool) {
        auto o = outWeak.lock();
        if (o && o->isViewLoaded() && out == o->view() && o->navigationController() == nullptr) {
            out->removeFromSuperview();
        } else if (o && o->isViewLoaded() && out == o->view() &&
                   o->navigationController()->topViewController() != o.get()) {
            out->removeFromSuperview();
        }
        if (o) {
            o->viewDidDisappear(animated);
        }
        if (auto i = inWeak.lock()) {
            i->viewDidAppear(animated);
        }
    };
    // Here the screen takes the area's place and width but keeps its own height, as at the end of
    // a slide, and the did-calls come before show() returns.
    if (!animated || !in) {
        if (in) {
            in->setFrame(QRectF(frame.topLeft(), in->frame().size()));
            in->setFrame(QRectF(frame.topLeft(), QSizeF(frame.width(), in->frame().height())));
        }
        done(true);
        return;
    }
    double w = frame.width();
    QRectF inEnd(frame.topLeft(), QSizeF(w, in->frame().height()));
    // In an area 320 wide a pushed screen comes from x = 320 and a popped-to one from x = -320;
    // both end at 0.
    in->setFrame(inEnd.translated(forward ? w : -w, 0));
    // On a pop the leaving screen slides away over the one it uncovers, so it is raised above it,
    // and the bar above both.
    if (!forward && out) {
        host->bringSubviewToFront(out);
        host->bringSubviewToFront(mBar);
    }
    // A popped screen that nobody else keeps stays, drawn, until it has slid
    // out: freed at once, it would leave the window's black where it was.
    // The navigation keeps it, so that it goes with the navigation at the
    // latest.
    if (auto leaving = outWeak.lock()) {
        mLeaving.push_back(std::move(leaving));
    }
    // The slide may outlast the navigation; its list of leaving screens is then gone and needs no
    // tidying.
    std::weak_ptr<ViewController> navWeak = weak_from_this();
    ++gTransitions;
    View::animate(
        kPushDuration,
        [in, out, inEnd, forward, w] {
            in->setFrame(inEnd);
            if (out) {
                // On a push the covered screen moves a third as far as the new one, to about x =
                // -107 in an area 320 wide; on a pop it moves the full width out to the right.
                out->setFrame(out->frame().translated(forward ? -w / 3 : w, 0));
            }
        },
        [done, out = QPointer<View>(out), outWeak, navWeak, forward, w](bool finished) {
            --gTransitions;
            if (out && forward) {
                // Back in place for when it shows again, unless a pop before
                // the end of this push has brought it back already.
                auto o = outWeak.lock();
                const bool shown = o && o->navigationController() &&
                                   o->navigationController()->topViewController() == o.get();
                if (!shown) {
                    out->setFrame(out->frame().translated(w / 3, 0));
                }
            } else if (out) {
                // Undoes the slide, so the view has its resting place again before done() takes it
                // off.
                out->setFrame(out->frame().translated(-w, 0));
            }
            done(finished);
            if (auto nav = std::static_pointer_cast<NavigationController>(navWeak.lock())) {
                auto& leaving = nav->mLeaving;
                // One entry goes for each slide that ends. A screen may be listed twice when a
                // push and a pop overlap, and the second entry then keeps it until the later slide
                // is over. Dropping the last hold frees the screen and its view.
                auto it = std::find_if(leaving.begin(), leaving.end(), [&](const auto& c) {
                    return c == outWeak.lock();
                });
                if (it != leaving.end()) {
                    leaving.erase(it);
                }
            }
        });
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
    if (!controller) {
        return;
    }
    // Read before the new screen is added, as it would otherwise find the new one. The navigation
    // pointer is set before show() too, so the screen can use it while it loads.
    ViewController* outgoing = topViewController();
    controller->mNavigation = this;
    mStack.push_back(controller);
    show(controller.get(), outgoing, animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    // The root screen stays: with fewer than two screens nothing is popped and null is returned.
    if (mStack.size() < 2) {
        return nullptr;
    }
    auto leaving = mStack.back();
    mStack.pop_back();
    // Cleared before show(), because its completion takes a null navigation to mean that the view
    // can be removed. The local pointer holds the screen meanwhile and is handed to the caller.
    leaving->mNavigation = nullptr;
    show(topViewController(), leaving.get(), animated, false);
    return leaving;
}

// With A, B, C and D stacked, B and C are taken off at once without appearance calls, and D alone
// slides out over A. D is held by the local pointer when the stack is cut to one screen.
void NavigationController::popToRootViewController(bool animated) {
    if (mStack.size() < 2) {
        return;
    }
    auto leaving = mStack.back();
    for (size_t i = 1; i < mStack.size(); ++i) {
        mStack[i]->mNavigation = nullptr;
        if (mStack[i] != leaving && mStack[i]->isViewLoaded()) {
            mStack[i]->view()->removeFromSuperview();
        }
    }
    mStack.resize(1);
    show(topViewController(), leaving.get(), animated, false);
}

Window::Window(double width, double height) : mSize(width, height), mPortrait(width, height) {
    mScene = new QGraphicsScene(0, 0, width, height);
    // Qt then keeps no search tree of the items, which would have to be updated whenever something
    // moves.
    mScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    mRoot = new View(QRectF(0, 0, width, height));
    mRoot->setBackgroundColor(Qt::black);
    // The scene owns the root view from here on and deletes it with itself.
    mScene->addItem(mRoot);
    mView = new QGraphicsView(mScene);
    mView->setFrameStyle(0);
    mView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mView->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                          QPainter::TextAntialiasing);
    mView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    mView->setFixedSize(static_cast<int>(width), static_cast<int>(height));
    mView->setSceneRect(0, 0, width, height);
    mView->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // A child of the graphics view, so the filter goes with it.
    mKeys = new TurnKeys(mView, this);
    mView->installEventFilter(mKeys);
    if (!gMain) {
        gMain = this;
    }
}

Window::~Window() {
    // Cleared before the screens go, so a screen that asks for the window while it is being
    // destroyed gets null.
    if (gMain == this) {
        gMain = nullptr;
    }
    // The screens go before the view tree, as they would leave the window:
    // a screen may still speak to its views as it goes.
    mRootController.reset();
    // Takes the timer of watchFront with it, so no look runs on a destroyed window. Verdicts still
    // waiting are dropped without being called.
    delete mView;
    delete mScene;
}

void Window::show() {
    mView->show();
}

void Window::bringToFront(const std::string& activationToken, const std::string& startupId,
                          std::chrono::milliseconds within, FrontVerdict verdict) {
    QWidget* top = mView->window();
    // Qt's Wayland platform hands the token to the compositor when the
    // window asks to be made active, and takes it out of the environment.
    if (!activationToken.empty() && QGuiApplication::platformName().startsWith("wayland")) {
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
    }
    const bool x11 = WindowActivation::onX11();
    // Moved before it is restored: a manager restores a minimised window
    // only on the desktop the person is on, and elsewhere leaves it
    // minimised and marked as wanting attention.
    if (x11) {
        WindowActivation::toCurrentDesktop(top->winId());
    }
    // Clears the minimised bit alone, so a maximised or full-screen window comes back as it was.
    top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    top->show();
    top->raise();
    // Stored before the watch starts and added to those of an earlier request, so that one outcome
    // answers them all.
    if (verdict) {
        mFrontVerdicts.push_back(std::move(verdict));
    }
    unsigned long time = 0;
    if (!x11) {
        top->activateWindow();
    } else {
        // Not Qt's own activation on X11: Qt holds back activating a window
        // the manager has not mapped, and asks with the time of the last
        // event it saw, so that the manager may keep the focus on a window
        // the person picked meanwhile.
        const WId id = top->winId();
        if (!startupId.empty()) {
            StartupNotice::complete(id, startupId);
        }
        // A launch without a time (a launcher that gives "_TIME0", or none
        // at all) is the person's request all the same: it stands on the
        // server's time now.
        time = StartupNotice::timeOf(startupId);
        if (time == 0) {
            time = WindowActivation::serverTime();
        }
    }
    watchFront(time, within);
}

// Asks once at the start if a window manager has the window, then looks every 20 ms until the
// window is in front or the time is up. One timer serves all requests.
void Window::watchFront(unsigned long time, std::chrono::milliseconds within) {
    constexpr int kLookEveryMs = 20;
    constexpr std::chrono::milliseconds kDefaultWithin = std::chrono::seconds(5);
    if (mActivation == nullptr) {
        mActivation = new QTimer(mView);
        mActivation->setInterval(kLookEveryMs);
    }
    // Ends the earlier watch along with its deadline; otherwise both would report from the same
    // timer.
    mActivation->disconnect();
    QWidget* top = mView->window();
    const WId id = top->winId();
    const bool x11 = WindowActivation::onX11();
    const bool managed = x11 && WindowActivation::isManaged(id);
    if (managed) {
        // Whatever the window's map state: showing it is the manager's
        // part, and under "show desktop" it maps no window until one is
        // made active.
        WindowActivation::activate(id, time);
    }
    // Zero or less means the default: 300 ms gives 300 ms, an empty value 5 s. The steady clock
    // keeps the deadline from moving when the system time is set.
    const auto until = std::chrono::steady_clock::now() + (within.count() > 0 ? within
                                                                               : kDefaultWithin);
    QObject::connect(
        mActivation, &QTimer::timeout, mView,
        [this, top, id, time, until, x11, managed, askedMapped = false]() mutable {
            // Past its time (a main loop busy elsewhere comes late) the
            // window only looks: the start it was asked for may have ended,
            // and nothing is done for a start that ended.
            const bool late = std::chrono::steady_clock::now() >= until;
            const bool shown =
                x11 ? WindowActivation::isViewable(id)
                    : top->windowHandle() != nullptr && top->windowHandle()->isExposed();
            // At most one further request per watch, made on the first timely look that finds the
            // window mapped, so the focus is not asked for again at each look.
            if (x11 && shown && !askedMapped && !late) {
                askedMapped = true;
                // A manager may pass over a request made before it mapped
                // the window; with none, only a mapped window takes the focus.
                if (!WindowActivation::isActive(id, managed)) {
                    if (managed) {
                        WindowActivation::activate(id, time);
                    } else {
                        WindowActivation::focus(id, time);
                    }
                }
            }
            const bool active =
                x11 ? WindowActivation::isActive(id, managed) : top->isActiveWindow();
            // A minimised window does not count even if the system calls it shown and active. The
            // test comes before the deadline, so a window found in front on a late look still
            // succeeds.
            const bool inFront = shown && active && !(top->windowState() & Qt::WindowMinimized);
            if (!inFront && !late) {
                return;
            }
            // Stopped before the verdicts are told: one of them may call bringToFront, and a later
            // stop would end the new watch.
            mActivation->stop();
            std::string why;
            // Not being shown is given first, since a window that is not shown could not have
            // become active.
            if (!inFront && !shown) {
                why = managed ? "the window manager did not show it" : "it was not shown";
            } else if (!inFront) {
                why = managed ? "the window manager did not make it active"
                              : "it did not get the keyboard's focus";
            }
            tellFront(inFront, why);
        });
    mActivation->start();
}

void Window::tellFront(bool inFront, const std::string& why) {
    if (!inFront) {
        platform::logf("the window did not come to the front: %s", why.c_str());
    }
    // The list is emptied before any verdict runs, so one that asks again adds to a fresh list and
    // does not disturb this loop.
    auto verdicts = std::exchange(mFrontVerdicts, {});
    for (auto& verdict : verdicts) {
        verdict(inFront, why);
    }
}

QImage Window::grab(double pixelRatio) const {
    // A window of 320 by 480 at a ratio of 2 gives 640 by 960 pixels.
    QImage image((mSize * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        // The painter ends with this block, before the image is changed again and returned.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        mScene->render(&painter, QRectF(QPointF(0, 0), mSize * pixelRatio),
                       QRectF(QPointF(0, 0), mSize));
    }
    // Set after painting: the target rectangle is already in pixels, and with the ratio set
    // earlier the painter would scale it a second time.
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

// Returns false when the image could not be written.
bool Window::saveScreenshot(const QString& path, double pixelRatio) const {
    return grab(pixelRatio).save(path, "PNG");
}

Window* Window::main() {
    return gMain;
}

void Window::setMain(Window* window) {
    gMain = window;
}

// Takes hold of the screen and no more: its view is neither loaded nor added to the window here,
// and no appearance calls are sent.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    mRootController = std::move(controller);
}

// For a navigation stack whose top A presents B, the result is B. When neither the stack nor its
// top presents anything it is the stack, which passes the rotation question on to its top. Null
// without a root.
ViewController* Window::topmostController() const {
    // The last screen presented, from the root or from a stack's top.
    ViewController* c = mRootController.get();
    while (c) {
        if (c->presentedViewController()) {
            c = c->presentedViewController();
            continue;
        }
        auto* nav = dynamic_cast<NavigationController*>(c);
        auto* top = nav ? nav->topViewController() : nullptr;
        if (top && top->presentedViewController()) {
            c = top->presentedViewController();
            continue;
        }
        break;
    }
    return c;
}

// The device's orientation is stored before the screen is asked, so a refused turn can be made up
// later by attemptRotationToDeviceOrientation. The notification follows any rotation, and is
// posted when the screen refuses but not when the orientation is the same as before.
void Window::setDeviceOrientation(InterfaceOrientation orientation, bool animated) {
    const bool turned = orientation != mDeviceOrientation;
    mDeviceOrientation = orientation;
    platform::device::setOrientation(static_cast<int>(orientation));
    ViewController* top = topmostController();
    if (!top || top->shouldAutorotateToInterfaceOrientation(orientation)) {
        rotate(orientation, animated);
    }
    if (turned) {
        platform::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    }
}

void Window::attemptRotationToDeviceOrientation() {
    ViewController* top = topmostController();
    // If device and interface both stand in landscape and a dismissal uncovers a portrait-only
    // screen, the first test fails as the two are equal, and the second turns the interface
    // upright.
    if (mDeviceOrientation != mOrientation &&
        (!top || top->shouldAutorotateToInterfaceOrientation(mDeviceOrientation))) {
        rotate(mDeviceOrientation, true);
    } else if (top && !top->shouldAutorotateToInterfaceOrientation(mOrientation)) {
        // A screen that takes no orientation at all stands upright.
        rotate(InterfaceOrientation::Portrait, true);
    }
}

void Window::setInterfaceOrientation(InterfaceOrientation orientation, bool animated) {
    rotate(orientation, animated);
}

// The screens hear will-rotate, then the window and its views take the new size, then will-animate
// and did-rotate follow. An orientation already in place does nothing.
void Window::rotate(InterfaceOrientation orientation, bool animated) {
    const InterfaceOrientation from = mOrientation;
    if (orientation == from) {
        return;
    }
    // Gathered once, so the same screens hear the whole sequence. The pointers are weak because a
    // screen may be freed by one of the calls or during the animation.
    std::vector<std::weak_ptr<ViewController>> shown;
    if (mRootController) {
        std::vector<ViewController*> list;
        mRootController->collectShown(list);
        for (auto* c : list) {
            shown.push_back(c->weak_from_this());
        }
    }
    // Holds its own copy of the list, since the animation's completion uses it after this method
    // has returned.
    auto each = [shown](const std::function<void(ViewController&)>& fn) {
        for (auto& weak : shown) {
            if (auto c = weak.lock()) {
                fn(*c);
            }
        }
    };
    // The two orientations differ here, so both being landscape or both upright means a half turn,
    // which takes 0.8 s instead of 0.4.
    const bool halfTurn = isLandscape(orientation) == isLandscape(from);
    const double duration = animated ? kRotationDuration * (halfTurn ? 2 : 1) : 0;
    // Sent before the orientation changes, so interfaceOrientation() still gives the old one in
    // these calls.
    each([&](ViewController& c) { c.willRotateToInterfaceOrientation(orientation, duration); });
    mOrientation = orientation;

    // Landscape swaps width and height; screens follow the window.
    QSizeF size = isLandscape(orientation) ? mPortrait.transposed() : mPortrait;
    // Sizes are compared rather than orientations: a half turn leaves the size alone, and
    // setStatusBarOrientation may have changed the orientation without the window's sides.
    if (size != mSize) {
        std::vector<std::pair<NavigationController*, QSizeF>> stacks;
        // The old content sizes must be read before any frame changes, as layoutStack compares the
        // screens' heights with them.
        each([&](ViewController& c) {
            if (auto* nav = dynamic_cast<NavigationController*>(&c)) {
                stacks.emplace_back(nav, nav->contentSize());
            }
        });
        mSize = size;
        mScene->setSceneRect(0, 0, size.width(), size.height());
        mView->setFixedSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
        mView->setSceneRect(0, 0, size.width(), size.height());
        mRoot->setFrame(QRectF(QPointF(0, 0), size));
        each([&](ViewController& c) {
            // Screens in a stack are left to layoutStack below, and a view not yet loaded has
            // nothing to resize.
            if (!c.isViewLoaded() || c.navigationController()) {
                return;
            }
            View* v = c.view();
            if (&c == mRootController.get()) {
                // It keeps its place (below a status strip) and fills the rest.
                QPointF at = v->frame().topLeft();
                // A root view at y = 20 in a window turned to 480 by 320 becomes 480 by 300.
                v->setFrame(QRectF(at, QSizeF(size.width() - at.x(), size.height() - at.y())));
            } else if (v->superview() == mRoot) {
                // Presented screens cover the window.
                v->setFrame(QRectF(QPointF(0, 0), size));
            }
        });
        // Comes after the stacks' own views have their new frames, from which the new content area
        // is worked out.
        for (auto& [nav, old] : stacks) {
            nav->layoutStack(old);
        }
    }
    // Without animation the screens hear the same calls in the same order, with a duration of 0.
    if (!animated) {
        each([&](ViewController& c) {
            c.willAnimateRotationToInterfaceOrientation(orientation, 0);
        });
        each([&](ViewController& c) { c.didRotateFromInterfaceOrientation(from); });
        return;
    }
    // The first block refers to this method's locals and so has to run before the method returns;
    // the completion comes later and holds copies. A rotation is not counted in gTransitions.
    View::animate(
        duration,
        [&] {
            each([&](ViewController& c) {
                c.willAnimateRotationToInterfaceOrientation(orientation, duration);
            });
        },
        [each, from](bool) {
            each([&](ViewController& c) { c.didRotateFromInterfaceOrientation(from); });
        });
}

}  // namespace kit
