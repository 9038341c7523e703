/*
 * Keeps a tree of layers with model values such as position, transform and opacity, and lays
 * running animations over those values when the tree is drawn. The setters store a model value and
 * call changed(), which reports to the host of the root layer. addAnimation stores a copy of the
 * animation and registers the layer with a shared ticker; on each tick step() posts start and stop
 * messages to the delegates and reports a change again. Drawing runs through render(), which reads
 * the animated values of the moment, projects each plane and goes on to its sublayers. The list of
 * animating layers and the ticker are shared without a lock, so layers must be used from one
 * thread.
 */
#include "ui/kit/Layer.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QGenericMatrix>
#include <QPainter>
#include <QPointer>
#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "ui/kit/View.h"
#include "ui/kit/TimingFunction.h"

namespace kit {

// Seconds on the platform clock. Begin times, ticks and drawing all read it, so a begin time
// handed to an animation must come from the same scale.
double mediaTime() {
    return std::chrono::duration<double>(platform::now().time_since_epoch()).count();
}

QMatrix4x4 perspective(double m34) {
    QMatrix4x4 m;
    // Matrices here act on column vectors, so the perspective term sits in the bottom row and
    // gives w = 1 + m34 * z. With m34 = -0.002 a point at z = 100 gets w = 0.8 and is drawn 1.25
    // times as large.
    m(3, 2) = static_cast<float>(m34);
    return m;
}

// Overwrites that one entry and keeps the rest, so a perspective already in the matrix is
// replaced, not added to.
QMatrix4x4 withPerspective(QMatrix4x4 matrix, double m34) {
    matrix(3, 2) = static_cast<float>(m34);
    return matrix;
}

// Multiplies on the right, so points are turned first and then go through the given matrix. An
// axis of zero length has no direction to turn about and leaves the matrix as it is.
QMatrix4x4 rotated(QMatrix4x4 matrix, double radians, double x, double y, double z) {
    if (x == 0 && y == 0 && z == 0) {
        return matrix;
    }
    // Qt takes the angle in degrees, while the callers give radians.
    matrix.rotate(static_cast<float>(radians * 180.0 / M_PI), static_cast<float>(x),
                  static_cast<float>(y), static_cast<float>(z));
    return matrix;
}

QMatrix4x4 scaled(QMatrix4x4 matrix, double x, double y, double z) {
    matrix.scale(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return matrix;
}

// The shift is made in the matrix's own space: after a scale of 2, a translation by 10 moves the
// result by 20.
QMatrix4x4 translated(QMatrix4x4 matrix, double x, double y, double z) {
    matrix.translate(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return matrix;
}

// Applies a first and then b, which for column vectors is the product b * a.
QMatrix4x4 concat(const QMatrix4x4& a, const QMatrix4x4& b) {
    return b * a;
}

namespace {

// A transform by parts: perspective row, translation, rotation and an upper
// triangular scale-and-skew, recomposed as P * T * R * U.
struct Parts {
    QVector4D perspective;
    QVector3D translation;
    QQuaternion rotation;
    float u[3][3] = {};
};

// Gives nothing when the matrix cannot be scaled to a bottom right entry of 1 or when its affine
// part has no inverse, as with a scale of 0. Past these checks the three columns are independent,
// so the divisions by their lengths below are sound.
std::optional<Parts> decompose(QMatrix4x4 m) {
    if (std::abs(m(3, 3)) < 1e-9f) {
        return std::nullopt;
    }
    m /= m(3, 3);
    QMatrix4x4 affine = m;
    affine.setRow(3, QVector4D(0, 0, 0, 1));
    bool invertible = false;
    QMatrix4x4 inverse = affine.inverted(&invertible);
    if (!invertible) {
        return std::nullopt;
    }
    Parts parts;
    QVector4D row = m.row(3);
    // row = p * affine, so p = row * affine^-1.
    parts.perspective = QVector4D(QVector4D::dotProduct(row, inverse.column(0)),
                                  QVector4D::dotProduct(row, inverse.column(1)),
                                  QVector4D::dotProduct(row, inverse.column(2)),
                                  QVector4D::dotProduct(row, inverse.column(3)));
    parts.translation = QVector3D(affine(0, 3), affine(1, 3), affine(2, 3));
    QVector3D c0(affine(0, 0), affine(1, 0), affine(2, 0));
    QVector3D c1(affine(0, 1), affine(1, 1), affine(2, 1));
    QVector3D c2(affine(0, 2), affine(1, 2), affine(2, 2));
    // Gram-Schmidt on the columns: r0 to r2 become the rotation's axes, u the lengths and the
    // overlaps between columns. Columns (2,0,0), (1,3,0), (0,0,1) give u00 = 2, u01 = 1, u11 = 3
    // and no rotation.
    float u00 = c0.length();
    QVector3D r0 = c0 / u00;
    float u01 = QVector3D::dotProduct(r0, c1);
    QVector3D d1 = c1 - u01 * r0;
    float u11 = d1.length();
    QVector3D r1 = d1 / u11;
    float u02 = QVector3D::dotProduct(r0, c2);
    float u12 = QVector3D::dotProduct(r1, c2);
    QVector3D d2 = c2 - u02 * r0 - u12 * r1;
    float u22 = d2.length();
    QVector3D r2 = d2 / u22;
    // A quaternion cannot hold a mirroring, so a left-handed set of axes has its third axis turned
    // round and the sign moved into u22, which leaves their product the same. A scale of (-1, 1,
    // 1) thus becomes a half turn about y with u22 = -1.
    if (QVector3D::dotProduct(QVector3D::crossProduct(r0, r1), r2) < 0) {
        r2 = -r2;
        u22 = -u22;
    }
    // The matrix is filled row by row, so the axes r0, r1 and r2 end up as its columns.
    float rot[9] = {r0.x(), r1.x(), r2.x(), r0.y(), r1.y(), r2.y(), r0.z(), r1.z(), r2.z()};
    parts.rotation = QQuaternion::fromRotationMatrix(QMatrix3x3(rot));
    parts.u[0][0] = u00;
    parts.u[0][1] = u01;
    parts.u[0][2] = u02;
    parts.u[1][1] = u11;
    parts.u[1][2] = u12;
    parts.u[2][2] = u22;
    return parts;
}

// The reverse of decompose, up to the factor divided out there. The order of the product must
// match the one decompose assumes, or an interpolation would not begin and end at the given
// matrices.
QMatrix4x4 recompose(const Parts& parts) {
    QMatrix4x4 p;
    p.setRow(3, parts.perspective);
    QMatrix4x4 t;
    t.translate(parts.translation);
    QMatrix4x4 r;
    r.rotate(parts.rotation);
    QMatrix4x4 u;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            u(i, j) = parts.u[i][j];
        }
    }
    return p * t * r * u;
}

float lerp(float a, float b, double t) {
    return static_cast<float>(a + (b - a) * t);
}

}  // namespace

// Mixes the parts rather than the entries, so that a turning layer keeps its size on the way. The
// slerp takes the shorter arc, so a whole turn between two equal matrices shows no movement;
// BasicAnimation::turn covers that case.
QMatrix4x4 interpolate(const QMatrix4x4& from, const QMatrix4x4& to, double progress) {
    auto a = decompose(from);
    auto b = decompose(to);
    if (!a || !b) {
        // Element by element where one cannot be taken apart.
        QMatrix4x4 m;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                m(i, j) = lerp(from(i, j), to(i, j), progress);
            }
        }
        return m;
    }
    Parts mix;
    mix.perspective = a->perspective + (b->perspective - a->perspective) * float(progress);
    mix.translation = a->translation + (b->translation - a->translation) * float(progress);
    mix.rotation = QQuaternion::slerp(a->rotation, b->rotation, float(progress));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            mix.u[i][j] = lerp(a->u[i][j], b->u[i][j], progress);
        }
    }
    return recompose(mix);
}

// The active span includes its begin and excludes its end. Outside it the result is empty unless
// the fill mode holds the first or last value. With beginTime 10 and duration 2, linear timing
// gives 0.5 at 11, while 12 gives 1 when filling forwards and nothing otherwise.
std::optional<double> Animation::progressAt(double time) const {
    double local = time - beginTime;
    if (local < 0) {
        if (fillMode == FillMode::Backwards || fillMode == FillMode::Both) {
            return 0.0;
        }
        return std::nullopt;
    }
    // A duration of 0 or less counts as already over, which also keeps it away from the division
    // below.
    if (duration <= 0 || local >= duration) {
        if (fillMode == FillMode::Forwards || fillMode == FillMode::Both) {
            return 1.0;
        }
        return std::nullopt;
    }
    double t = local / duration;
    switch (timing) {
        case Timing::Linear:
            return t;
        case Timing::EaseIn:
            return TimingFunction::easeIn().valueAt(t);
        case Timing::EaseOut:
            return TimingFunction::easeOut().valueAt(t);
        case Timing::EaseInOut:
            return TimingFunction::easeInOut().valueAt(t);
    }
    return t;
}

// With a start matrix both ends are fixed; without one the turn starts from whatever value the
// layer has at the moment of drawing.
std::shared_ptr<BasicAnimation> BasicAnimation::turn(const std::string& keyPath,
                                                     std::optional<QMatrix4x4> from, double radians,
                                                     QVector3D axis) {
    auto animation = animationWithKeyPath(keyPath);
    if (from) {
        animation->fromValue = *from;
        animation->toValue = rotated(*from, radians, axis.x(), axis.y(), axis.z());
    }
    // applyAnimation scales this angle by the progress and does not use toValue for a matrix, so
    // turns of 180 degrees or more run their full way round.
    animation->turnBy = std::make_pair(radians, axis);
    return animation;
}

// Copying the group alone would share the children with the caller, whose later changes would then
// reach the running animation.
std::shared_ptr<Animation> AnimationGroup::copy() const {
    auto group = std::make_shared<AnimationGroup>(*this);
    for (auto& animation : group->animations) {
        animation = animation->copy();
    }
    return group;
}

namespace {

// Layers with animations that have not stopped yet.
std::vector<std::weak_ptr<Layer>>& animating() {
    // Weak references, so that being registered does not keep a layer alive; tickAll drops the
    // expired ones.
    static std::vector<std::weak_ptr<Layer>> layers;
    return layers;
}

// Steps layer animations on the kit's animation clock while any runs.
class LayerTicker : public QAbstractAnimation {
public:
    LayerTicker() : QAbstractAnimation(QCoreApplication::instance()) {}
    // A duration of -1 means undefined to Qt: the animation runs until it is stopped.
    int duration() const override { return -1; }
    static void ensureRunning() {
        // The ticker is a child of the application object and is deleted with it. The QPointer
        // then reads null, and a new ticker is made on the next call.
        static QPointer<LayerTicker> ticker;
        if (!ticker) {
            ticker = new LayerTicker();
        }
        if (ticker->state() != QAbstractAnimation::Running) {
            ticker->start();
        }
        sTicker = ticker;
    }
    static void stopIfIdle() {
        if (sTicker && !Layer::anyAnimating()) {
            sTicker->stop();
        }
    }

protected:
    // Qt's own elapsed time is ignored, since tickAll reads mediaTime(), the clock the begin times
    // are measured on.
    void updateCurrentTime(int) override { Layer::tickAll(); }

private:
    static inline QPointer<LayerTicker> sTicker;
};

template <typename T>
T lerpValue(const T& a, const T& b, double t);

template <>
double lerpValue(const double& a, const double& b, double t) {
    return a + (b - a) * t;
}
template <>
QPointF lerpValue(const QPointF& a, const QPointF& b, double t) {
    return a + (b - a) * t;
}

AnimationValue mixValues(const AnimationValue& from, const AnimationValue& to, double t) {
    // Values of different kinds cannot be mixed, so the first holds until the progress reaches 1
    // and the second then takes over.
    if (from.index() != to.index()) {
        return t < 1 ? from : to;
    }
    if (auto* a = std::get_if<double>(&from)) {
        return lerpValue(*a, std::get<double>(to), t);
    }
    if (auto* a = std::get_if<QPointF>(&from)) {
        return lerpValue(*a, std::get<QPointF>(to), t);
    }
    return interpolate(std::get<QMatrix4x4>(from), std::get<QMatrix4x4>(to), t);
}

}  // namespace

Layer::Layer() = default;

Layer::~Layer() {
    // Sublayers may be owned elsewhere too and outlive this layer, so their plain back pointer has
    // to be cleared.
    for (auto& sub : mSublayers) {
        sub->mSuperlayer = nullptr;
    }
}

// The position stays, so the frame moves: with a width of 100 and position x 50, going from anchor
// 0.5 to 0 moves the left edge from 0 to 50.
void Layer::setAnchorPoint(const QPointF& anchor) {
    mAnchor = anchor;
    changed();
}

void Layer::setPosition(const QPointF& position) {
    mPosition = position;
    changed();
}

void Layer::setBounds(const QRectF& bounds) {
    mBounds = bounds;
    changed();
}

// Worked out from the model values alone; neither the transform nor a running animation is counted
// in.
QRectF Layer::frame() const {
    QPointF origin(mPosition.x() - mAnchor.x() * mBounds.width(),
                   mPosition.y() - mAnchor.y() * mBounds.height());
    return QRectF(origin, mBounds.size());
}

// The inverse of frame(). The origin of the bounds is kept, so a shift of the content survives. A
// frame at (10, 20) of size 100 x 50 with the anchor at (0.5, 0.5) gives position (60, 45).
void Layer::setFrame(const QRectF& frame) {
    mBounds = QRectF(mBounds.topLeft(), frame.size());
    mPosition =
        QPointF(frame.x() + mAnchor.x() * frame.width(), frame.y() + mAnchor.y() * frame.height());
    changed();
}

// Sets the model value and starts no animation. While an animation of "transform" supplies a
// value, that one is drawn; this one shows again once the animation is gone.
void Layer::setTransform(const QMatrix4x4& transform) {
    mTransform = transform;
    changed();
}

void Layer::setSublayerTransform(const QMatrix4x4& transform) {
    mSublayerTransform = transform;
    changed();
}

void Layer::setOpacity(double opacity) {
    mOpacity = std::clamp(opacity, 0.0, 1.0);
    changed();
}

void Layer::setHidden(bool hidden) {
    mHidden = hidden;
    changed();
}

// When off, the layer and its sublayers are not drawn while it faces away. A layer that preserves
// 3D skips this test in render().
void Layer::setDoubleSided(bool on) {
    mDoubleSided = on;
    changed();
}

void Layer::setBackgroundColor(const QColor& color) {
    mBackground = color;
    changed();
}

void Layer::setContents(const QImage& image) {
    mContents = image;
    changed();
}

// Clips the layer's own content and its sublayers to the bounds. render() does not apply it to a
// layer that preserves 3D.
void Layer::setMasksToBounds(bool on) {
    mMasks = on;
    changed();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertSublayer(layer, static_cast<int>(mSublayers.size()));
}

// Moves the layer here from any former parent. The index counts the sublayers left after that
// removal and is clamped: adding the first of three sublayers again asks for index 3, gets 2 and
// so ends up last.
void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, int index) {
    if (!layer || layer.get() == this) {
        return;
    }
    // The reference may point into the very list that the removal erases from, so an own pointer
    // has to be held first.
    auto keep = layer;
    keep->removeFromSuperlayer();
    index = std::clamp(index, 0, static_cast<int>(mSublayers.size()));
    mSublayers.insert(mSublayers.begin() + index, keep);
    keep->mSuperlayer = this;
    changed();
}

void Layer::removeFromSuperlayer() {
    Layer* parent = mSuperlayer;
    if (!parent) {
        return;
    }
    // The parent's list may hold the last reference; without this one the layer could be destroyed
    // in the erase, before mSuperlayer is written.
    auto self = weak_from_this().lock();
    std::erase_if(parent->mSublayers, [this](const auto& l) { return l.get() == this; });
    mSuperlayer = nullptr;
    parent->changed();
}

// The layer must be owned by a shared_ptr, since registering takes a weak reference to it. A
// non-empty key replaces the animation held under it, whose delegate is told it did not finish;
// animations without a key pile up.
void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key) {
    if (!animation) {
        return;
    }
    if (!key.empty()) {
        removeAnimationForKey(key);
    }
    // Works on a copy, so later changes to the caller's object have no effect. The delegate is
    // handed this copy as well.
    auto copy = animation->copy();
    double now = mediaTime();
    // A begin time of 0 or less means now; a positive one is an absolute mediaTime() value, so a
    // delay is written as mediaTime() plus the delay.
    if (copy->beginTime <= 0) {
        copy->beginTime = now;
    }
    if (auto* transition = dynamic_cast<Transition*>(copy.get())) {
        // What the layer shows before the change that follows.
        transition->mBefore = renderImage(2);
    }
    mAnimations.push_back({key, copy});
    registerAnimating();
    changed();
}

// Returns the copy the layer runs, not the object once given to addAnimation, or null when the key
// is unknown.
std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
    for (auto& entry : mAnimations) {
        if (entry.key == key) {
            return entry.animation;
        }
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& entry : mAnimations) {
        if (!entry.key.empty()) {
            keys.push_back(entry.key);
        }
    }
    return keys;
}

void Layer::removeAnimationForKey(const std::string& key) {
    for (auto it = mAnimations.begin(); it != mAnimations.end(); ++it) {
        if (it->key == key) {
            // Copied out because the erase destroys the element. The loop must also end here, as
            // the erase makes the iterator invalid.
            Entry entry = *it;
            mAnimations.erase(it);
            stopEntry(entry, false);
            changed();
            return;
        }
    }
}

void Layer::removeAllAnimations() {
    // The list is emptied before the delegates' messages are posted, so the layer already shows
    // its model values when they run.
    auto entries = std::move(mAnimations);
    mAnimations.clear();
    for (auto& entry : entries) {
        stopEntry(entry, false);
    }
    changed();
}

// The stopped flag makes sure a delegate is told at most once for an entry, whether it ended by
// itself or was removed.
void Layer::stopEntry(Entry& entry, bool finished) {
    if (entry.stopped) {
        return;
    }
    entry.stopped = true;
    auto delegate = entry.animation->delegate;
    if (!delegate) {
        return;
    }
    // Told on the main loop after the present change, as Qt events are.
    auto animation = entry.animation;
    // The capture holds the animation, which may have left the layer's list by the time the
    // message runs.
    platform::RunLoop::main().post(
        [delegate, animation, finished] { delegate->animationDidStop(animation.get(), finished); });
}

void Layer::registerAnimating() {
    auto& layers = animating();
    // A second registration of the same layer would step it twice in a tick.
    bool known = std::any_of(layers.begin(), layers.end(),
                             [this](const auto& w) { return w.lock().get() == this; });
    if (!known) {
        layers.push_back(weak_from_this());
    }
    LayerTicker::ensureRunning();
}

// Moves the entries from waiting to started to stopped. Only the delegates of the layer's direct
// entries are told here; those of animations inside a group are not looked at.
void Layer::step(double time) {
    bool any = false;
    for (auto& entry : mAnimations) {
        if (!entry.started && time >= entry.animation->beginTime) {
            entry.started = true;
            if (auto delegate = entry.animation->delegate) {
                auto animation = entry.animation;
                platform::RunLoop::main().post(
                    [delegate, animation] { delegate->animationDidStart(animation.get()); });
            }
        }
        // Entries still waiting for their begin time count too, so a delayed animation keeps the
        // layer stepping.
        if (!entry.stopped) {
            any = true;
        }
    }
    if (!any) {
        return;
    }
    std::vector<Entry> ended;
    for (auto& entry : mAnimations) {
        if (!entry.stopped && entry.animation->hasEnded(time)) {
            // The copy must be taken before the flag is set: stopEntry below returns at once for
            // an entry marked stopped, and the delegate would not be told.
            ended.push_back(entry);
            entry.stopped = true;
        }
    }
    // Stopped entries that are not removed on completion stay in the list, where valueFor still
    // applies them as far as their fill mode gives a value.
    std::erase_if(mAnimations,
                  [](const Entry& e) { return e.stopped && e.animation->removedOnCompletion; });
    for (auto& entry : ended) {
        stopEntry(entry, true);
    }
    changed();
}

void Layer::tickAll() {
    double time = mediaTime();
    // Walks a copy, because step() reports changes to the host, and an animation added in response
    // would grow the shared list during the loop.
    auto layers = animating();
    for (auto& weak : layers) {
        if (auto layer = weak.lock()) {
            layer->step(time);
        }
    }
    // Drops layers that are gone or have no entry left to run. This comes after the stepping, so a
    // layer that just gained an animation stays listed.
    std::erase_if(animating(), [](const std::weak_ptr<Layer>& weak) {
        auto layer = weak.lock();
        if (!layer) {
            return true;
        }
        return std::none_of(layer->mAnimations.begin(), layer->mAnimations.end(),
                            [](const Entry& e) { return !e.stopped; });
    });
    LayerTicker::stopIfIdle();
}

bool Layer::anyAnimating() {
    for (auto& weak : animating()) {
        auto layer = weak.lock();
        if (layer && std::any_of(layer->mAnimations.begin(), layer->mAnimations.end(),
                                 [](const Entry& e) { return !e.stopped; })) {
            return true;
        }
    }
    return false;
}

// Applies one animation to the value passed along, leaving it alone when the key path differs or
// the animation gives no progress at this time. Since the same value goes through the entries in
// order, a later animation builds on or covers an earlier one.
void Layer::applyAnimation(const Animation& animation, double offset, const std::string& keyPath,
                           AnimationValue& value, double time) const {
    if (auto* group = dynamic_cast<const AnimationGroup*>(&animation)) {
        auto progress = group->progressAt(time - offset);
        if (!progress) {
            return;
        }
        // The group's own time line, clipped to its duration.
        double local = *progress * group->duration;
        for (auto& child : group->animations) {
            applyAnimation(*child, 0, keyPath, value, local);
        }
        return;
    }
    auto* basic = dynamic_cast<const BasicAnimation*>(&animation);
    if (!basic || basic->keyPath != keyPath) {
        return;
    }
    auto progress = basic->progressAt(time - offset);
    if (!progress) {
        return;
    }
    // A missing end is filled from the value so far. With a model opacity of 1 and only fromValue
    // 0, a progress of 0.25 gives 0.25.
    AnimationValue from = basic->fromValue.value_or(value);
    // Scales the angle, not the matrix: a turn by 2 pi stands at 90 degrees at progress 0.25 and
    // is back at the start at progress 1.
    if (basic->turnBy && std::holds_alternative<QMatrix4x4>(from)) {
        auto [radians, axis] = *basic->turnBy;
        value =
            rotated(std::get<QMatrix4x4>(from), radians * *progress, axis.x(), axis.y(), axis.z());
        return;
    }
    AnimationValue to = basic->toValue.value_or(value);
    value = mixValues(from, to, *progress);
}

// Starts from the model value and runs the entries over it in the order they were added. The
// animation's values must be of the same kind as the model's, because the callers unpack the
// result with std::get, which throws on another kind.
AnimationValue Layer::valueFor(const std::string& keyPath, const AnimationValue& model) const {
    AnimationValue value = model;
    if (mAnimations.empty()) {
        return value;
    }
    double time = mediaTime();
    for (auto& entry : mAnimations) {
        applyAnimation(*entry.animation, 0, keyPath, value, time);
    }
    return value;
}

QMatrix4x4 Layer::presentationTransform() const {
    return std::get<QMatrix4x4>(valueFor("transform", mTransform));
}

QMatrix4x4 Layer::presentationSublayerTransform() const {
    return std::get<QMatrix4x4>(valueFor("sublayerTransform", mSublayerTransform));
}

double Layer::presentationOpacity() const {
    return std::clamp(std::get<double>(valueFor("opacity", mOpacity)), 0.0, 1.0);
}

QPointF Layer::presentationPosition() const {
    return std::get<QPointF>(valueFor("position", mPosition));
}

// Maps the layer's bounds coordinates into its parent's. Read from right to left: the anchor point
// goes to the origin, the transform acts about it, and the result moves to the position. With
// bounds 100 x 50, a centred anchor and position (60, 45), the corner (0, 0) goes to (-50, -25)
// and then to (10, 20).
QMatrix4x4 Layer::localMatrix() const {
    QPointF position = presentationPosition();
    QMatrix4x4 m;
    m.translate(float(position.x()), float(position.y()));
    m *= presentationTransform();
    m.translate(float(-(mBounds.x() + mAnchor.x() * mBounds.width())),
                float(-(mBounds.y() + mAnchor.y() * mBounds.height())));
    return m;
}

// The sublayer transform acts about this layer's anchor point, not its top left corner, so a
// perspective has its vanishing point there.
QMatrix4x4 Layer::sublayerMatrix() const {
    QMatrix4x4 sub = presentationSublayerTransform();
    if (sub.isIdentity()) {
        return sub;
    }
    QPointF a(mBounds.x() + mAnchor.x() * mBounds.width(),
              mBounds.y() + mAnchor.y() * mBounds.height());
    QMatrix4x4 m;
    m.translate(float(a.x()), float(a.y()));
    m *= sub;
    m.translate(float(-a.x()), float(-a.y()));
    return m;
}

// Draws in bounds coordinates, so the caller must have set the painter's transform first. The
// contents are stretched to the bounds and lie over the background.
void Layer::paintOwn(QPainter& painter, double opacity, double) const {
    painter.setOpacity(opacity);
    if (mBackground.alpha() > 0) {
        painter.fillRect(mBounds, mBackground);
    }
    if (!mContents.isNull()) {
        painter.drawImage(mBounds, mContents);
    }
}

// The matrix takes this layer's coordinates to the plane that root maps to the device, and the
// opacity is the product of those above. Nearly invisible or hidden layers end here with all their
// sublayers.
void Layer::render(QPainter& painter, const QMatrix4x4& relative, const QTransform& root,
                   double opacity, double time) const {
    if (mHidden) {
        return;
    }
    double shown = opacity * presentationOpacity();
    if (shown <= 0.001) {
        return;
    }
    // A present transition draws the former picture going out and the
    // present one coming in.
    const Transition* transition = nullptr;
    std::optional<double> progress;
    for (auto& entry : mAnimations) {
        if (auto* t = dynamic_cast<const Transition*>(entry.animation.get())) {
            // A transition that is over may still give 1 through its fill mode and must not be
            // drawn any more. If several are running, the last one added wins.
            if (auto p = t->progressAt(time); p && *p < 1) {
                transition = t;
                progress = p;
            }
        }
    }
    QMatrix4x4 rel = relative;
    // A distance of 0 drops z without adding a perspective of Qt's own; the one in the matrix is
    // kept. QTransform products apply the left side first.
    QTransform flat = relative.toTransform(0) * root;
    if (transition) {
        double w = mBounds.width(), h = mBounds.height(), p = *progress;
        QPointF out, in;
        if (transition->type == Transition::Type::Push) {
            QPointF side;
            switch (transition->subtype) {
                case Transition::Subtype::FromRight:
                    side = {w, 0};
                    break;
                case Transition::Subtype::FromLeft:
                    side = {-w, 0};
                    break;
                case Transition::Subtype::FromTop:
                    side = {0, -h};
                    break;
                case Transition::Subtype::FromBottom:
                    side = {0, h};
                    break;
            }
            // Both pictures move by the same amount, edge to edge. From the right with a width of
            // 200 and p = 0.25, the old one stands at -50 and the new one at 150.
            out = -side * p;
            in = side * (1 - p);
        }
        painter.save();
        painter.setWorldTransform(QTransform::fromTranslate(out.x(), out.y()) * flat);
        painter.setOpacity(shown * (transition->type == Transition::Type::Fade ? 1 - p : 1));
        painter.drawImage(mBounds, transition->mBefore);
        painter.restore();
        // Shifting the matrix, not just the painter, carries the sublayers along with the incoming
        // picture.
        rel.translate(float(in.x()), float(in.y()));
        flat = rel.toTransform(0) * root;
        if (transition->type == Transition::Type::Fade) {
            shown *= p;
        }
    }
    if (!preserves3D()) {
        // Which way the plane faces: the sign of the projection's Jacobian
        // at the centre.
        QPointF c = mBounds.center();
        // The homogeneous w of the projected centre; at 0 or below the centre lies level with or
        // behind the eye, and the layer is skipped with its sublayers.
        double w = flat.m13() * c.x() + flat.m23() * c.y() + flat.m33();
        if (w <= 0) {
            return;
        }
        // The Jacobian is the determinant over w cubed, so its sign is that of determinant times
        // w. A half turn about y gives a determinant of -1 with w = 1, so the back is seen.
        if (!mDoubleSided && flat.determinant() * w < 0) {
            return;
        }
    }
    painter.save();
    painter.setWorldTransform(flat);
    // A layer that preserves 3D draws no background, contents or clip of its own; it only places
    // its sublayers.
    if (!preserves3D()) {
        if (mMasks) {
            painter.setClipRect(mBounds, Qt::IntersectClip);
        }
        paintOwn(painter, shown, time);
    }
    for (auto& [child, m] : drawingOrder(rel)) {
        if (preserves3D()) {
            // The child stays in the shared 3D space, with depth still in its matrix. In the other
            // branch this layer's flattened plane becomes the child's root, so depth does not pass
            // beyond it.
            child->render(painter, rel * m, root, shown, time);
        } else {
            child->render(painter, m, flat, shown, time);
        }
    }
    painter.restore();
}

// Pairs each sublayer with its matrix into this layer's coordinates. Hidden ones are included, as
// render() skips them. The plain pointers hold only while the list of sublayers is unchanged.
std::vector<std::pair<const Layer*, QMatrix4x4>> Layer::drawingOrder(
    const QMatrix4x4& toRoot) const {
    std::vector<std::pair<const Layer*, QMatrix4x4>> order;
    order.reserve(mSublayers.size());
    QMatrix4x4 sub = sublayerMatrix();
    for (auto& child : mSublayers) {
        order.emplace_back(child.get(), sub * child->localMatrix());
    }
    if (!preserves3D() || order.size() < 2) {
        // A plain layer flattens: its sublayers are drawn in their order.
        return order;
    }
    // A transform layer draws back to front: the depth of each sublayer's
    // centre as seen (towards the eye is +z), after its whole transform.
    // What stands behind the eye counts as farthest; equal depths keep
    // the sublayers' order.
    std::vector<std::pair<double, size_t>> depth;
    depth.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        QPointF c = order[i].first->mBounds.center();
        QVector4D v = toRoot * order[i].second * QVector4D(float(c.x()), float(c.y()), 0, 1);
        double z = v.w() > 0 ? double(v.z()) / double(v.w())
                             : -std::numeric_limits<double>::infinity();
        depth.emplace_back(z, i);
    }
    std::stable_sort(depth.begin(), depth.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const Layer*, QMatrix4x4>> sorted;
    sorted.reserve(order.size());
    for (auto& [z, i] : depth) {
        sorted.push_back(order[i]);
    }
    return sorted;
}

// Takes the painter's present transform as this layer's bounds coordinates and draws the sublayers
// alone, without this layer's background, contents, opacity or transform.
void Layer::paintSublayers(QPainter& painter) const {
    if (mSublayers.empty()) {
        return;
    }
    double time = mediaTime();
    QTransform root = painter.worldTransform();
    painter.save();
    for (auto& [child, m] : drawingOrder({})) {
        child->render(painter, m, root, 1, time);
    }
    painter.restore();
}

QImage Layer::renderImage(double scale) const {
    QSize size = (mBounds.size() * scale).toSize();
    // At least one pixel each way, since a painter cannot work on an empty image. Bounds of 100 x
    // 50 at scale 2 give 200 x 100 pixels.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    // Follows the scale, so the shift is in layer units and puts the top left of the bounds on the
    // first pixel.
    painter.translate(-mBounds.topLeft());
    // Drawn as itself, without its own place and transform; a running
    // transition is not drawn into its own picture.
    double time = mediaTime();
    QTransform root = painter.worldTransform();
    painter.setWorldTransform(root);
    paintOwn(painter, presentationOpacity(), time);
    for (auto& [child, m] : drawingOrder({})) {
        child->render(painter, m, root, presentationOpacity(), time);
    }
    return image;
}

// Gathers the box round the projected corners of the sublayers at all depths. Hidden ones are left
// out with everything below them; opacity and clipping are not considered, so the box can be
// larger than what is seen.
QRectF Layer::sublayersExtent() const {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    std::function<void(const Layer*)> visit = [&](const Layer* layer) {
        if (layer->mHidden) {
            return;
        }
        // Layers that preserve 3D draw nothing themselves, so their bounds do not count, but their
        // sublayers are still visited below.
        if (!layer->preserves3D()) {
            QRectF b = layer->mBounds;
            for (QPointF corner : {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()}) {
                // Corners are mapped up to this layer.
                QVector4D v(float(corner.x()), float(corner.y()), 0, 1);
                QMatrix4x4 m;
                bool seen = true;
                for (const Layer* l = layer; l != this && l->mSuperlayer; l = l->mSuperlayer) {
                    m = l->mSuperlayer->sublayerMatrix() * l->localMatrix() * m;
                    if (!l->mSuperlayer->preserves3D()) {
                        v = m * v;
                        // A corner level with or behind the eye has no place on the plane. Just
                        // that corner is left out, not the whole layer.
                        if (v.w() <= 0) {
                            seen = false;
                            break;
                        }
                        v = QVector4D(v.x() / v.w(), v.y() / v.w(), 0, 1);
                        m.setToIdentity();
                    }
                }
                if (seen) {
                    left = any ? std::min<double>(left, v.x()) : v.x();
                    right = any ? std::max<double>(right, v.x()) : v.x();
                    top = any ? std::min<double>(top, v.y()) : v.y();
                    bottom = any ? std::max<double>(bottom, v.y()) : v.y();
                    any = true;
                }
            }
        }
        for (auto& sub : layer->mSublayers) {
            visit(sub.get());
        }
    };
    for (auto& sub : mSublayers) {
        visit(sub.get());
    }
    if (!any) {
        return {};
    }
    // One unit of margin on each side of the measured corners.
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-1, -1, 1, 1);
}

// The result is in the root layer's bounds coordinates, without the root's own position and
// transform. It is empty when the point falls level with or behind the eye on the way.
std::optional<QPointF> Layer::convertPointToRoot(const QPointF& point) const {
    // Up to the root, in 3D while the parent keeps it, projected onto the
    // plane of each plain parent.
    QVector4D v(float(point.x()), float(point.y()), 0, 1);
    QMatrix4x4 m;
    for (const Layer* layer = this; layer->mSuperlayer; layer = layer->mSuperlayer) {
        m = layer->mSuperlayer->sublayerMatrix() * layer->localMatrix() * m;
        if (!layer->mSuperlayer->preserves3D()) {
            v = m * v;
            if (v.w() <= 0) {
                return std::nullopt;
            }
            // Dividing by w puts the point on the parent's plane, and z goes back to 0 because
            // that parent is flat. With w = 0.8, an x of 80 becomes 100.
            v = QVector4D(v.x() / v.w(), v.y() / v.w(), 0, 1);
            m.setToIdentity();
        }
    }
    // Applies what is left when the root preserves 3D. Under a plain root the matrix was just
    // reset to identity, so this changes nothing.
    v = m * v;
    if (v.w() <= 0) {
        return std::nullopt;
    }
    return QPointF(v.x() / v.w(), v.y() / v.w());
}

// Only the host of the topmost layer is told. A tree without a host changes silently, and its
// state is read at the next drawing.
void Layer::changed() {
    const Layer* root = this;
    while (root->mSuperlayer) {
        root = root->mSuperlayer;
    }
    if (root->mHost) {
        root->mHost->layerDidChange();
    }
}

}  // namespace kit
