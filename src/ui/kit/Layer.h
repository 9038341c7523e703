#pragma once

#include <QColor>
#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QVector3D>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QPainter;

namespace kit {

class View;
class Layer;

// Seconds on the platform clock: the time base of every layer animation.
double mediaTime();

// 4x4 helpers in the column-vector convention of QMatrix4x4; depth
// perspective ("m34") is the element (3, 2).
QMatrix4x4 perspective(double m34);
QMatrix4x4 withPerspective(QMatrix4x4 matrix, double m34);
// Matrix turned by the angle (radians) about the axis, scaled, moved: the
// new operation acts first, then the matrix.
QMatrix4x4 rotated(QMatrix4x4 matrix, double radians, double x, double y, double z);
QMatrix4x4 scaled(QMatrix4x4 matrix, double x, double y, double z);
QMatrix4x4 translated(QMatrix4x4 matrix, double x, double y, double z);
// a acts first, then b.
QMatrix4x4 concat(const QMatrix4x4& a, const QMatrix4x4& b);
// Between two transforms by parts: perspective, translation, scale and
// skew move in a line, the rotation by its angle about its axis.
QMatrix4x4 interpolate(const QMatrix4x4& from, const QMatrix4x4& to, double progress);

using AnimationValue = std::variant<double, QPointF, QMatrix4x4>;

enum class FillMode { Removed, Forwards, Backwards, Both };
enum class Timing { Linear, EaseIn, EaseOut, EaseInOut };

class Animation;

// Told when an animation of a layer starts and, exactly once, when it stops:
// finished is false when it was taken off before its end.
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation* animation) { (void)animation; }
    virtual void animationDidStop(Animation* animation, bool finished) {
        (void)animation;
        (void)finished;
    }
};

// An explicit animation: copied when added to a layer, so later changes to
// the one a caller holds have no effect on it.
class Animation {
public:
    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> copy() const = 0;

    // Seconds on the media clock; 0 means when it is added.
    double beginTime = 0;
    double duration = 0.25;
    FillMode fillMode = FillMode::Removed;
    bool removedOnCompletion = true;
    Timing timing = Timing::Linear;
    // Retained, as the layer keeps the animation.
    std::shared_ptr<AnimationDelegate> delegate;

    // Progress 0..1 at the time, or nothing when it has no effect then.
    std::optional<double> progressAt(double time) const;
    bool hasEnded(double time) const { return time >= beginTime + duration; }
};

// From one value to another of one property: "transform",
// "sublayerTransform", "opacity" or "position". A missing from or to value is
// the value the layer would show without this animation.
class BasicAnimation : public Animation {
public:
    explicit BasicAnimation(std::string keyPath = {}) : keyPath(std::move(keyPath)) {}
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(const std::string& keyPath) {
        return std::make_shared<BasicAnimation>(keyPath);
    }
    std::shared_ptr<Animation> copy() const override {
        return std::make_shared<BasicAnimation>(*this);
    }
    // A turn from the from value (or the value shown without this
    // animation) by the angle about the axis: the angle itself moves, so
    // half turns and more go the way they were stated.
    static std::shared_ptr<BasicAnimation> turn(const std::string& keyPath,
                                                std::optional<QMatrix4x4> from, double radians,
                                                QVector3D axis);
    std::string keyPath;
    std::optional<AnimationValue> fromValue;
    std::optional<AnimationValue> toValue;
    std::optional<std::pair<double, QVector3D>> turnBy;
};

// Animations run together on the group's time line: their begin times are
// offsets from the group's start, and the group clips them to its duration.
class AnimationGroup : public Animation {
public:
    std::shared_ptr<Animation> copy() const override;
    std::vector<std::shared_ptr<Animation>> animations;
};

// Moves the layer's former picture out and its present one in.
class Transition : public Animation {
public:
    enum class Type { Push, Fade };
    enum class Subtype { FromRight, FromLeft, FromTop, FromBottom };
    std::shared_ptr<Animation> copy() const override { return std::make_shared<Transition>(*this); }
    Type type = Type::Push;
    Subtype subtype = Subtype::FromRight;

private:
    friend class Layer;
    QImage mBefore;
};

// A rectangle drawn in a tree of layers: its position is where its anchor
// point (0..1 of the bounds) sits in the parent, its transform (4x4) acts
// about that point, the sublayer transform acts on every sublayer. A plain
// layer flattens what its sublayers draw into its own plane; a transform
// layer keeps them in the three-dimensional space of its parent.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    static std::shared_ptr<Layer> layer() { return std::make_shared<Layer>(); }

    // Whether sublayers stay in 3D (transform layers) or are flattened.
    virtual bool preserves3D() const { return false; }

    // Geometry.
    QPointF anchorPoint() const { return mAnchor; }
    void setAnchorPoint(const QPointF& anchor);
    QPointF position() const { return mPosition; }
    void setPosition(const QPointF& position);
    QRectF bounds() const { return mBounds; }
    void setBounds(const QRectF& bounds);
    // The bounds placed in the parent, ignoring the transform.
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    QMatrix4x4 transform() const { return mTransform; }
    void setTransform(const QMatrix4x4& transform);
    QMatrix4x4 sublayerTransform() const { return mSublayerTransform; }
    void setSublayerTransform(const QMatrix4x4& transform);

    // Look.
    double opacity() const { return mOpacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return mHidden; }
    void setHidden(bool hidden);
    bool isDoubleSided() const { return mDoubleSided; }
    void setDoubleSided(bool on);
    QColor backgroundColor() const { return mBackground; }
    void setBackgroundColor(const QColor& color);
    // A picture scaled over the bounds.
    const QImage& contents() const { return mContents; }
    void setContents(const QImage& image);
    bool masksToBounds() const { return mMasks; }
    void setMasksToBounds(bool on);

    // Tree.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, int index);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return mSublayers; }
    Layer* superlayer() const { return mSuperlayer; }
    // The view this layer belongs to, for a view's own layer.
    View* hostView() const { return mHost; }

    // Animations: a copy is kept under the key (replacing one with the same
    // key, which is told it stopped unfinished).
    void addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key = {});
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();

    // The values shown now (the model's under animation).
    QMatrix4x4 presentationTransform() const;
    QMatrix4x4 presentationSublayerTransform() const;
    double presentationOpacity() const;
    QPointF presentationPosition() const;

    // The layer and its sublayers as shown now, at a scale.
    QImage renderImage(double scale = 1) const;
    // Draws the sublayers on a painter set to this layer's coordinates.
    void paintSublayers(QPainter& painter) const;
    // Where the sublayers are shown, in this layer's coordinates.
    QRectF sublayersExtent() const;
    // Where a point of this layer is shown in the root's plane (the view's
    // coordinates for a view's layer), or nothing when behind the eye.
    std::optional<QPointF> convertPointToRoot(const QPointF& point) const;

    // Steps every layer's animations to the clock's present: ended ones
    // tell their delegates and go when removed on completion.
    static void tickAll();
    static bool anyAnimating();

private:
    friend class View;
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
        bool started = false;
        bool stopped = false;
    };
    AnimationValue valueFor(const std::string& keyPath, const AnimationValue& model) const;
    void applyAnimation(const Animation& animation, double offset, const std::string& keyPath,
                        AnimationValue& value, double time) const;
    QMatrix4x4 localMatrix() const;
    QMatrix4x4 sublayerMatrix() const;
    void render(QPainter& painter, const QMatrix4x4& relative, const QTransform& root,
                double opacity, double time) const;
    void paintOwn(QPainter& painter, double opacity, double time) const;
    // The sublayers with their matrices to this layer, in the order they
    // are drawn; toRoot takes this layer's space to the flattening plane.
    std::vector<std::pair<const Layer*, QMatrix4x4>> drawingOrder(
        const QMatrix4x4& toRoot) const;
    void changed();
    void step(double time);
    void stopEntry(Entry& entry, bool finished);
    void registerAnimating();

    QPointF mAnchor{0.5, 0.5};
    QPointF mPosition;
    QRectF mBounds;
    QMatrix4x4 mTransform;
    QMatrix4x4 mSublayerTransform;
    double mOpacity = 1;
    bool mHidden = false;
    bool mDoubleSided = true;
    QColor mBackground = Qt::transparent;
    QImage mContents;
    bool mMasks = false;
    std::vector<std::shared_ptr<Layer>> mSublayers;
    Layer* mSuperlayer = nullptr;
    View* mHost = nullptr;
    std::vector<Entry> mAnimations;
};

// Keeps its sublayers in three dimensions; draws nothing of its own.
class TransformLayer : public Layer {
public:
    static std::shared_ptr<TransformLayer> layer() { return std::make_shared<TransformLayer>(); }
    bool preserves3D() const override { return true; }
};

}  // namespace kit
