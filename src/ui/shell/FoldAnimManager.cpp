/*
 * Folds a picture of a view like a letter and sends it off, as a chain of animations.
 * setFoldView() builds the layers over the view and hides it, and startFoldAnim() starts the first
 * pair of turns. From there animationDidStop() drives everything: mAnimCount numbers the stops,
 * and each number has its own step, which may start the next animations. An animation that has the
 * manager as its delegate therefore counts as one step, and adding or dropping one shifts all that
 * follow. reset() takes the whole construction down again.
 */
#include "ui/shell/FoldAnimManager.h"

#include <QPainter>

#include <chrono>
#include <cmath>

#include "ui/kit/Runtime.h"

using kit::BasicAnimation;
using kit::FillMode;
using kit::Layer;
using kit::TransformLayer;

namespace {

// Pictures are taken at twice the point size, as the screen shows them.
constexpr double kShotScale = 2;
// 27 degrees: the tilt of a letter in flight.
constexpr double kFlightTurn = 0.4712389;

// The layer's transform with the manager's depth.
QMatrix4x4 depth(const Layer* layer) {
    // A null layer counts as one with no transform of its own.
    return kit::withPerspective(layer ? layer->transform() : QMatrix4x4(),
                                FoldAnimManager::kPerspective);
}

QImage cut(const QImage& picture, const QRectF& points) {
    // A panel of 320 by 100 points becomes 640 by 200 pixels. At least one pixel is kept each way,
    // because a painter cannot work on an empty image.
    QSize size = (points.size() * kShotScale).toSize().expandedTo(QSize(1, 1));
    QImage piece(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    piece.fill(Qt::transparent);
    QPainter painter(&piece);
    QRectF source(points.topLeft() * kShotScale, points.size() * kShotScale);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture, source);
    return piece;
}

// A face: its picture (white and double-sided without one) and over it the
// grey shade that darkens while it folds.
void setLayer(Layer* face, const QImage& content) {
    auto image = Layer::layer();
    image->setFrame(face->bounds());
    if (content.isNull()) {
        image->setBackgroundColor(Qt::white);
        image->setDoubleSided(true);
    } else {
        image->setContents(content);
    }
    // The picture has to be sublayer 0 and the shade sublayer 1: shade() finds the shade by that
    // index.
    face->addSublayer(image);
    auto shade = Layer::layer();
    shade->setFrame(face->bounds());
    shade->setBackgroundColor(Qt::gray);
    shade->setOpacity(0);
    shade->setDoubleSided(true);
    face->addSublayer(shade);
}

// The back (sublayer 0) and front (sublayer 1) faces of a panel, turning
// about the given edge.
void addFaces(Layer* panel, QPointF anchor, const QImage& back, const QImage& front) {
    for (const QImage* content : {&back, &front}) {
        auto face = TransformLayer::layer();
        face->setAnchorPoint(anchor);
        face->setFrame(panel->bounds());
        setLayer(face.get(), *content);
        panel->addSublayer(face);
    }
}

// Null when the panel is gone, as after reset(), or has no such face; addTurn() and shade() accept
// that.
Layer* face(const std::shared_ptr<Layer>& panel, int index) {
    if (!panel || static_cast<int>(panel->sublayers().size()) <= index) {
        return nullptr;
    }
    return panel->sublayers()[index].get();
}

Layer* shade(Layer* face) {
    return face && face->sublayers().size() > 1 ? face->sublayers()[1].get() : nullptr;
}

void fadeShade(Layer* shade, double from, double to, double begin, double duration) {
    if (!shade) {
        return;
    }
    auto fade = BasicAnimation::animationWithKeyPath("opacity");
    fade->fromValue = from;
    fade->toValue = to;
    // begin counts in seconds from now, so one call can time a fade for the second half of a fold.
    fade->beginTime = kit::mediaTime() + begin;
    fade->duration = duration;
    fade->fillMode = FillMode::Removed;
    fade->removedOnCompletion = false;
    // The fade has no delegate, so its end does not count as a step in animationDidStop().
    shade->addAnimation(fade, "opacityAnimation");
}

}  // namespace

FoldAnimManager::~FoldAnimManager() {
    // Cleared first, so that the teardown cannot reach a delegate that may be gone already.
    delegate = nullptr;
    reset();
}

std::shared_ptr<kit::AnimationDelegate> FoldAnimManager::self() {
    // Animations get a shared owner, which holds the manager for as long as they hold their
    // delegate.
    if (auto owned = weak_from_this().lock()) {
        return owned;
    }
    // Not made through make_shared: the caller keeps it alive.
    return std::shared_ptr<kit::AnimationDelegate>(this, [](kit::AnimationDelegate*) {});
}

bool FoldAnimManager::setFoldView(kit::View* view) {
    if (!view || !view->superview()) {
        return false;
    }
    // Any earlier run is taken down before the new view is stored, as reset() clears contentView.
    reset();
    contentView = view;
    // Same frame and same superview as the view, so the layers stand exactly where it was.
    auto* parent = new kit::View(view->frame());
    parent->setBackgroundColor(Qt::transparent);
    view->superview()->addSubview(parent);
    foldViewParentView = parent;
    Layer* host = parent->layer();
    QRectF bounds = parent->bounds();

    foldBackLayer = TransformLayer::layer();
    foldBackLayer->setFrame(bounds);
    host->addSublayer(foldBackLayer);
    foldFrontLayer = TransformLayer::layer();
    foldFrontLayer->setFrame(bounds);
    host->addSublayer(foldFrontLayer);
    middleLayer = Layer::layer();
    bottomLayer = Layer::layer();
    topLayer = Layer::layer();
    // The middle goes in first and the top last, so that the panels which fold over the middle
    // come after it.
    foldFrontLayer->addSublayer(middleLayer);
    foldFrontLayer->addSublayer(bottomLayer);
    foldFrontLayer->addSublayer(topLayer);
    middleBgLayer = Layer::layer();
    foldBackLayer->addSublayer(middleBgLayer);

    // The picture is taken while the view is still visible; hiding it comes after.
    setViewShot();
    view->setHidden(true);
    mAnimating = false;
    return true;
}

void FoldAnimManager::setViewShot() {
    if (animationType != 0 || !contentView) {
        return;
    }
    QSizeF size = contentView->bounds().size();
    QImage picture = contentView->snapshot(kShotScale);
    // Without paper views each panel takes a third: a view of 320 by 480 is cut at 160 and 320.
    // With them, their own sizes decide.
    QRectF top(QPointF(0, 0),
               topBgView ? topBgView->bounds().size() : QSizeF(size.width(), size.height() / 3));
    // The middle paper's size counts only if there is a top paper too; otherwise the middle is as
    // large as the top.
    QSizeF middleSize = topBgView && middleBgView ? middleBgView->bounds().size() : top.size();
    QRectF middle(QPointF(0, top.bottom()), middleSize);
    QSizeF bottomSize = bottomBgView ? bottomBgView->bounds().size() : middleSize;
    // For QRectF, bottom() is exactly y plus height, so the panels meet without a gap or an
    // overlap.
    QRectF bottom(QPointF(0, middle.bottom()), bottomSize);

    mTopImage = cut(picture, top);
    mMiddleImage = cut(picture, middle);
    mBottomImage = cut(picture, bottom);
    // The backs: pictures of the paper views, which are never shown.
    topBgImg = topBgView ? topBgView->snapshot(kShotScale) : QImage();
    bottomBgImg = bottomBgView ? bottomBgView->snapshot(kShotScale) : QImage();

    topLayer->setFrame(top);
    middleLayer->setFrame(middle);
    bottomLayer->setFrame(bottom);
    middleLayer->setContents(mMiddleImage);
    // The top panel turns about its lower edge and the bottom panel about its upper one: the
    // creases they share with the middle.
    addFaces(topLayer.get(), {0.5, 1}, topBgImg, mTopImage);
    addFaces(bottomLayer.get(), {0.5, 0}, bottomBgImg, mBottomImage);
    middleBgLayer->setFrame(middle);
    if (middleBgView) {
        middleBgLayer->setContents(middleBgView->snapshot(kShotScale));
    } else {
        middleBgLayer->setBackgroundColor(Qt::white);
    }
    // Turned half round beforehand, so that the card reads the right way round once the whole
    // letter has been turned over.
    middleBgLayer->setTransform(kit::rotated({}, M_PI, 0, 1, 0));
    // The layers hold the pictures now.
    mTopImage = mMiddleImage = mBottomImage = QImage();
}

bool FoldAnimManager::startFoldAnim() {
    // mAnimating stays set until reset(), so a second start in the middle of a run cannot upset
    // the step count.
    if (!foldViewParentView || mAnimating) {
        return false;
    }
    mAnimating = true;
    if (animationType == 0) {
        // Only the bottom panel starts here; the top one follows at step 1, when this panel's back
        // has come to rest.
        foldPanel(bottomLayer, -M_PI / 2, {-0.5, 0, 0}, "transform2RightFront", M_PI, {-1, 0, 0},
                  "transform2RightBack");
    }
    return true;
}

void FoldAnimManager::addTurn(Layer* layer, double radians, QVector3D axis, double duration,
                              const std::string& key, bool removed) {
    if (!layer) {
        return;
    }
    // The turn is built from the transform the layer has now, so a caller that changes the
    // transform has to do it afterwards.
    auto turn = BasicAnimation::turn("transform", depth(layer), radians, axis);
    turn->duration = duration;
    // A turn that is taken off leaves the layer at its own transform; one that stays holds its
    // last position, though the layer's own transform has not changed.
    turn->removedOnCompletion = removed;
    // What is not taken off keeps showing its end.
    turn->fillMode = removed ? FillMode::Removed : FillMode::Forwards;
    turn->delegate = self();
    layer->addAnimation(turn, key);
}

void FoldAnimManager::foldPanel(const std::shared_ptr<Layer>& panel, double frontTurn,
                                QVector3D frontAxis, const char* frontKey, double backTurn,
                                QVector3D backAxis, const char* backKey) {
    Layer* front = face(panel, 1);
    Layer* back = face(panel, 0);
    // The front makes a quarter turn in half the time the back takes for a half turn, so both turn
    // at the same rate. With foldDuation 0.4 the front stops at 0.2 s and the back at 0.4 s, and
    // animationDidStop() counts on that order.
    addTurn(front, frontTurn, frontAxis, foldDuation / 2, frontKey, false);
    addTurn(back, backTurn, backAxis, foldDuation, backKey, false);
    // The front darkens during the first half and the back lightens during the second.
    fadeShade(shade(front), 0, 0.7, 0, foldDuation / 2);
    fadeShade(shade(back), 0.7, 0, foldDuation / 2, foldDuation / 2);
}

void FoldAnimManager::animationDidStop(kit::Animation*, bool) {
    // Stops that come after the run has ended belong to no run.
    if (!mAnimating) {
        return;
    }
    // Holds the manager to the end of this call, even if reset() or the delegate lets go of the
    // last other owner.
    auto keep = self();
    // Counted before the step runs, so that a reset() within it leaves the count at 0.
    int step = mAnimCount++;
    Layer* host = foldViewParentView ? foldViewParentView->layer() : nullptr;
    switch (step) {
        case 0:
            // The front now stands edge-on after its quarter turn; it is hidden while the back
            // goes on.
            if (auto* front = face(bottomLayer, 1)) {
                front->setHidden(true);
            }
            break;
        case 1:
            if (animationType == 0) {
                foldPanel(topLayer, -M_PI / 2, {0.5, 0, 0}, "transform2LeftFront", M_PI, {1, 0, 0},
                          "transform2LeftBack");
            }
            break;
        case 2:
            if (auto* front = face(topLayer, 1)) {
                front->setHidden(true);
            }
            break;
        case 3:
            if (delegate) {
                delegate->foldViewAnimDidStop(this);
            }
            // The delegate may have called reset(), which deletes the view that host belongs to,
            // so mAnimating is looked at again before host is used.
            if (!mAnimating || !host) {
                break;
            }
            middleLayer->setHidden(true);
            middleBgLayer->setHidden(true);
            // Here too the front makes a quarter turn in half the time of the back's half turn,
            // which makes their stops steps 4 and 5.
            addTurn(foldFrontLayer.get(), -M_PI / 2, {0, 0.5, 0}, rotaeDuation / 2, "centerRotate",
                    true);
            addTurn(foldBackLayer.get(), -M_PI, {0, 1, 0}, rotaeDuation, "centerRotate", true);
            // This turn is taken off when it ends, so the layer itself gets the turned position.
            // It is set after addTurn(), which has to start from the old one.
            foldBackLayer->setTransform(
                kit::withPerspective(kit::rotated(host->transform(), M_PI, 0, 1, 0), kPerspective));
            break;
        case 4:
            // Half the turn is done and the front is edge-on: it goes, and the card on the back
            // appears.
            if (foldFrontLayer) {
                foldFrontLayer->setHidden(true);
            }
            if (middleBgLayer) {
                middleBgLayer->setHidden(false);
            }
            break;
        case 5: {
            if (!host) {
                break;
            }
            // The turned position moves to the host layer itself, and the shrink that follows is
            // built on it.
            host->removeAllAnimations();
            QMatrix4x4 turned =
                kit::withPerspective(kit::rotated(host->transform(), -M_PI, 0, 1, 0), kPerspective);
            host->setTransform(turned);
            host->setSublayerTransform(turned);
            auto shrink = BasicAnimation::animationWithKeyPath("transform");
            shrink->toValue = kit::scaled(depth(host), 0.9, 0.9, 1);
            shrink->duration = scaleDuation;
            shrink->removedOnCompletion = false;
            shrink->fillMode = FillMode::Forwards;
            shrink->delegate = self();
            host->addAnimation(shrink, "shrink");
            break;
        }
        case 6:
            if (!host) {
                break;
            }
            // The shrunk size becomes the layer's own, because sendPaperAnim() builds its flight
            // from the layer's transform and not from the animation.
            host->setTransform(kit::scaled(host->transform(), 0.9, 0.9, 1));
            // With autoSend off the run waits here, still counted as animating, until
            // sendPaperAnim() is called; the end of that flight is step 7.
            if (autoSend) {
                sendPaperAnim();
            }
            break;
        case 7:
            // Reset comes before the call, so the delegate finds the manager idle and may prepare
            // the next fold at once.
            reset();
            if (delegate) {
                delegate->sendViewAnimDidStop(this);
            }
            break;
        default:
            break;
    }
}

void FoldAnimManager::sendPaperAnim() {
    // Once hideLater() has hidden the letter, another call does nothing.
    if (!foldViewParentView || foldViewParentView->isHidden()) {
        return;
    }
    Layer* host = foldViewParentView->layer();
    QMatrix4x4 t = depth(host);
    QSizeF size = foldViewParentView->bounds().size();
    // Tilt, shrinking to a fifth and the move go into one transform. For a letter of 320 by 480
    // the move is -160 across and -480 down, that is, upwards.
    QMatrix4x4 to = kit::concat(
        kit::concat(kit::rotated(t, kFlightTurn, 0.1, 0.1, -0.8), kit::scaled(t, 0.2, 0.2, 1)),
        kit::translated(t, -0.5 * size.width(), -size.height(), 0));
    auto flight = BasicAnimation::animationWithKeyPath("transform");
    flight->toValue = to;
    flight->duration = sendDuation;
    flight->timing = kit::Timing::Linear;
    flight->removedOnCompletion = false;
    flight->fillMode = FillMode::Forwards;
    flight->delegate = self();
    host->addAnimation(flight, "animationSend");
    if (autoHide) {
        hideLater(foldViewParentView);
    }
}

void FoldAnimManager::hideLater(kit::View* view) {
    QPointer<kit::View> target(view);
    // Hides a tenth of a second before the flight ends: with sendDuation 0.5 after 400 ms.
    // Durations below 0.1 would give a negative delay, so it is held at 0.
    auto delay = std::chrono::milliseconds(std::lround((sendDuation - 0.1) * 1000));
    kit::performAfter(
        std::max(delay, std::chrono::milliseconds(0)),
        [this, target] {
            // The QPointer turns null if the view is deleted meanwhile, and then there is nothing
            // to hide.
            if (target) {
                hideView(target);
            }
        },
        this);
}

void FoldAnimManager::flyView2TopRight(kit::View* view) {
    if (!view) {
        return;
    }
    mAnimating = true;
    // A single flight has one animation, so the count starts at 7: its stop goes straight to the
    // last step, which resets and tells the delegate.
    mAnimCount = 7;
    Layer* layer = view->layer();
    QMatrix4x4 t = depth(layer);
    QSizeF size = view->bounds().size();
    // A view of 200 by 100 is halved, and its move is 80 to the right and 200 up.
    QMatrix4x4 to = kit::concat(
        kit::concat(kit::rotated(t, kFlightTurn, 0.01, 0, 1), kit::scaled(t, 0.5, 0.5, 1)),
        kit::translated(t, 0.4 * size.width(), -2 * size.height(), 0));
    auto flight = BasicAnimation::animationWithKeyPath("transform");
    flight->toValue = to;
    flight->duration = sendDuation;
    flight->timing = kit::Timing::Linear;
    flight->removedOnCompletion = false;
    flight->fillMode = FillMode::Forwards;
    flight->delegate = self();
    layer->addAnimation(flight, "flyView2TopRight");
    if (autoHide) {
        hideLater(view);
    }
}

void FoldAnimManager::flyView2TopLeft(kit::View* view) {
    if (!view) {
        return;
    }
    mAnimating = true;
    // As in flyView2TopRight(), the one stop of this fade is the last step.
    mAnimCount = 7;
    auto fade = std::make_shared<kit::Transition>();
    fade->type = kit::Transition::Type::Fade;
    fade->duration = sendDuation;
    fade->fillMode = FillMode::Forwards;
    fade->delegate = self();
    view->layer()->addAnimation(fade, "flyView2TopLeft");
    if (autoHide) {
        // Hidden at once and not through hideLater(): a fade transition blends the old look into
        // the new one, so the change has to come at its start.
        hideView(view);
    }
}

void FoldAnimManager::reset() {
    // Comes first, so that a hide still waiting from this run cannot strike a later one. Each part
    // below is checked before use, so reset() may be called with nothing prepared, or twice.
    kit::cancelDelayed(this);
    if (contentView) {
        contentView->setHidden(false);
    }
    // Cleared before the layers go, so that stops reported while they are removed are ignored.
    mAnimating = false;
    for (auto* layer : {&topLayer, &middleLayer, &bottomLayer, &middleBgLayer}) {
        if (*layer) {
            (*layer)->removeFromSuperlayer();
            layer->reset();
        }
    }
    for (auto* layer : {&foldFrontLayer, &foldBackLayer}) {
        if (*layer) {
            (*layer)->removeFromSuperlayer();
            layer->reset();
        }
    }
    if (foldViewParentView) {
        kit::View* parent = foldViewParentView;
        // The member is cleared before the view is deleted, so that nothing called during the
        // removal finds it.
        foldViewParentView = nullptr;
        parent->removeFromSuperview();
        delete parent;
    }
    contentView = nullptr;
    mAnimCount = 0;
}

void FoldAnimManager::hideView(kit::View* view) {
    if (view) {
        view->setHidden(true);
    }
}
