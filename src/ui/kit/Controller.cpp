#include "ui/kit/Controller.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>

namespace kit {

namespace {

Window* gMain = nullptr;

}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
    if (mView) {
        delete mView.data();
    }
}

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

void ViewController::setView(View* view) {
    mView = view;
}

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

void ViewController::presentViewController(std::shared_ptr<ViewController> controller,
                                           bool animated, std::function<void()> completion) {
    Window* w = window();
    if (!w || !controller) {
        return;
    }
    mPresented = controller;
    controller->mPresenter = this;
    View* v = controller->view();
    QRectF end(0, 0, w->size().width(), w->size().height());
    controller->viewWillAppear(animated);
    w->addSubview(v);
    if (!animated) {
        v->setFrame(end);
        controller->viewDidAppear(false);
        if (completion) {
            completion();
        }
        return;
    }
    v->setFrame(end.translated(0, end.height()));
    std::weak_ptr<ViewController> weak = controller;
    View::animate(
        0.3, [v, end] { v->setFrame(end); },
        [weak, completion](bool) {
            if (auto c = weak.lock()) {
                c->viewDidAppear(true);
            }
            if (completion) {
                completion();
            }
        });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // Called on the presented screen or on its presenter.
    ViewController* presenter = mPresented ? this : mPresenter;
    if (!presenter || !presenter->mPresented) {
        return;
    }
    auto shown = presenter->mPresented;
    presenter->mPresented.reset();
    shown->mPresenter = nullptr;
    shown->viewWillDisappear(animated);
    View* v = shown->view();
    auto finish = [shown, completion](bool) {
        shown->view()->removeFromSuperview();
        shown->viewDidDisappear(true);
        if (completion) {
            completion();
        }
    };
    if (!animated) {
        finish(true);
        return;
    }
    QRectF f = v->frame();
    View::animate(
        0.3, [v, f] { v->setFrame(f.translated(0, f.height())); }, finish);
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        root->mNavigation = this;
        mStack.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() {
    for (auto& c : mStack) {
        c->mNavigation = nullptr;
    }
}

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
    if (auto* top = topViewController()) {
        show(top, nullptr, false, true);
    }
}

QRectF NavigationController::contentFrame() const {
    QRectF all = mView ? mView->bounds() : QRectF();
    return mBarHidden ? all : all.adjusted(0, kBarHeight, 0, 0);
}

void NavigationController::setNavigationBarHidden(bool hidden) {
    mBarHidden = hidden;
    if (mBar) {
        mBar->setHidden(hidden);
    }
}

void NavigationController::show(ViewController* incoming, ViewController* outgoing, bool animated,
                                bool forward) {
    if (!isViewLoaded()) {
        return;
    }
    View* host = view();
    QRectF frame = contentFrame();
    View* in = incoming ? incoming->view() : nullptr;
    // A popped screen may be released while its view still slides out.
    QPointer<View> out = outgoing && outgoing->isViewLoaded() ? outgoing->view() : nullptr;
    if (incoming) {
        incoming->viewWillAppear(animated);
    }
    if (outgoing) {
        outgoing->viewWillDisappear(animated);
    }
    if (in) {
        host->addSubview(in);
        host->bringSubviewToFront(mBar);
    }
    std::weak_ptr<ViewController> inWeak =
        incoming ? incoming->weak_from_this() : std::weak_ptr<ViewController>();
    std::weak_ptr<ViewController> outWeak =
        outgoing ? outgoing->weak_from_this() : std::weak_ptr<ViewController>();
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
    in->setFrame(inEnd.translated(forward ? w : -w, 0));
    if (!forward && out) {
        host->bringSubviewToFront(out);
        host->bringSubviewToFront(mBar);
    }
    View::animate(
        kPushDuration,
        [in, out, inEnd, forward, w] {
            in->setFrame(inEnd);
            if (out) {
                out->setFrame(out->frame().translated(forward ? -w / 3 : w, 0));
            }
        },
        // The leaving screen may be gone by the end of a pop.
        [done, out = QPointer<View>(out), inEnd, forward, w](bool finished) {
            if (out && forward) {
                // Back in place for when it shows again.
                out->setFrame(out->frame().translated(w / 3, 0));
            } else if (out) {
                out->setFrame(out->frame().translated(-w, 0));
            }
            done(finished);
        });
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
    if (!controller) {
        return;
    }
    ViewController* outgoing = topViewController();
    controller->mNavigation = this;
    mStack.push_back(controller);
    show(controller.get(), outgoing, animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (mStack.size() < 2) {
        return nullptr;
    }
    auto leaving = mStack.back();
    mStack.pop_back();
    leaving->mNavigation = nullptr;
    show(topViewController(), leaving.get(), animated, false);
    return leaving;
}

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

Window::Window(double width, double height) : mSize(width, height) {
    mScene = new QGraphicsScene(0, 0, width, height);
    mScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    mRoot = new View(QRectF(0, 0, width, height));
    mRoot->setBackgroundColor(Qt::black);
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
    if (!gMain) {
        gMain = this;
    }
}

Window::~Window() {
    if (gMain == this) {
        gMain = nullptr;
    }
    delete mView;
    delete mScene;
}

void Window::show() {
    mView->show();
}

QImage Window::grab(double pixelRatio) const {
    QImage image((mSize * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        mScene->render(&painter, QRectF(QPointF(0, 0), mSize * pixelRatio),
                       QRectF(QPointF(0, 0), mSize));
    }
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

bool Window::saveScreenshot(const QString& path, double pixelRatio) const {
    return grab(pixelRatio).save(path, "PNG");
}

Window* Window::main() {
    return gMain;
}

void Window::setMain(Window* window) {
    gMain = window;
}

}  // namespace kit
