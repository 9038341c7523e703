#pragma once

#include <QColor>
#include <QGraphicsObject>
#include <QImage>
#include <QMatrix4x4>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTransform>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGraphicsScene;

namespace kit {

class GestureRecognizer;
class Layer;

// Which margins and sizes follow the parent when its size changes.
enum Autoresizing : unsigned {
    AutoresizeNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

enum class Curve { EaseInOut, EaseIn, EaseOut, Linear };

class View;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger (or the mouse) during a touch sequence. Positions are kept in
// the window's coordinates and read in any view's.
struct Touch {
    int id = 0;
    TouchPhase phase = TouchPhase::Began;
    QPointF scenePosition;
    QPointF previousScenePosition;
    QPointF locationInView(const View* view) const;
    QPointF previousLocationInView(const View* view) const;
};

// Every touch of a sequence at one moment, each with its phase in it.
struct TouchEvent {
    std::vector<Touch> allTouches;
    // The touches in the given phase.
    std::vector<Touch> touchesWithPhase(TouchPhase phase) const;
    // The touches still down after this event (not ended or cancelled).
    std::vector<Touch> touchesDown() const;
    const Touch* touchWithId(int id) const;
};

// One node of the view tree: a frame in points (fractions allowed) within
// its parent, children that may stand outside it unless it clips, alpha that
// its subtree inherits. The model values (frame, alpha, rotation) change at
// once; inside an animation block what is painted follows them over time.
class View : public QGraphicsObject {
public:
    explicit View(const QRectF& frame = {});
    ~View() override;

    // Tree.
    virtual void addSubview(View* child);
    void insertSubview(View* child, int index);
    void insertSubviewBelow(View* child, View* sibling);
    void bringSubviewToFront(View* child);
    void sendSubviewToBack(View* child);
    void removeFromSuperview();
    View* superview() const;
    std::vector<View*> subviews() const;
    View* viewWithTag(int tag);
    bool isDescendantOf(const View* other) const;

    // Geometry.
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return {QPointF(0, 0), mFrame.size()}; }
    // The centre of the bounds in the parent, whatever the transform.
    QPointF center() const { return mFrame.center(); }
    void setCenter(const QPointF& center);
    // An affine transform about the view's centre (scale and translation,
    // as the phone toolkit's view transform): the bounds keep their size,
    // and frame() is the box the transformed bounds cover.
    void setAffineTransform(const QTransform& transform);
    QTransform affineTransform() const { return mAffine; }
    // Whole frame in the window's coordinates.
    QRectF frameInWindow() const;
    unsigned autoresizingMask() const { return mAutoresizing; }
    void setAutoresizingMask(unsigned mask) { mAutoresizing = mask; }
    bool autoresizesSubviews() const { return mAutoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { mAutoresizesSubviews = on; }

    // Look.
    bool isHidden() const { return mHidden; }
    void setHidden(bool hidden);
    double alpha() const { return mAlpha; }
    void setAlpha(double alpha);
    bool clipsToBounds() const { return mClips; }
    void setClipsToBounds(bool clips);
    QColor backgroundColor() const { return mBackground; }
    void setBackgroundColor(const QColor& color);
    // A picture tiled over the bounds, as a pattern colour.
    void setBackgroundPattern(const std::string& artName);
    std::string backgroundPatternName() const { return mPatternName; }
    double cornerRadius() const { return mCornerRadius; }
    void setCornerRadius(double radius);
    // Rotation about the view's centre, in radians (animatable).
    double rotation() const { return mRotation; }
    void setRotation(double radians);
    // A 4x4 transform about the view's centre (depth in m34 as the
    // element (3, 2) of a column-vector matrix).
    void setTransform3D(const QMatrix4x4& matrix);
    QMatrix4x4 transform3D() const { return mTransform3D; }
    // The view's own layer (made on first use): its transform (animatable)
    // acts about the view's centre after transform3D; its sublayers are
    // drawn over the view's own drawing, under its subviews, and may stand
    // out of its bounds.
    Layer* layer();
    std::shared_ptr<Layer> layerShared();
    // A picture of the view and its subviews (also when it is hidden).
    QImage snapshot(double scale = 1);

    // Touches.
    bool isUserInteractionEnabled() const { return mInteraction; }
    void setUserInteractionEnabled(bool on) { mInteraction = on; }
    // Visible and touchable along the whole chain up to the window.
    bool receivesTouches() const;
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
        return mRecognizers;
    }
    int tag() const { return mTag; }
    void setTag(int tag) { mTag = tag; }

    // Called after the size changed and children were resized.
    virtual void layoutSubviews() {}
    virtual void draw(QPainter& painter) { (void)painter; }
    void setNeedsDisplay() { update(); }

    // Touch phases as the kit delivers them to the view that was hit.
    virtual void touchesBegan(const QPointF& local) { (void)local; }
    virtual void touchesMoved(const QPointF& local) { (void)local; }
    virtual void touchesEnded(const QPointF& local) { (void)local; }
    virtual void touchesCancelled() {}
    // A hit view that does not handle touches lets them fall through to
    // what lies under it, unless it takes them (image views with
    // interaction on, overlays).
    virtual bool handlesTouches() const { return mSwallowsTouches || !mRecognizers.empty(); }
    void setSwallowsTouches(bool on) { mSwallowsTouches = on; }
    // Every touch point of a sequence, with its location and previous
    // location: `touches` are those in the call's phase, `event` holds all
    // of them. Mouse input is one touch. A view sees only the first touch
    // of a sequence unless multiple touch is enabled. By default the first
    // touch goes on to the one-point calls above.
    virtual void touchPointsBegan(const std::vector<Touch>& touches, const TouchEvent& event);
    virtual void touchPointsMoved(const std::vector<Touch>& touches, const TouchEvent& event);
    virtual void touchPointsEnded(const std::vector<Touch>& touches, const TouchEvent& event);
    virtual void touchPointsCancelled(const std::vector<Touch>& touches, const TouchEvent& event);
    bool isMultipleTouchEnabled() const { return mMultipleTouch; }
    void setMultipleTouchEnabled(bool on) { mMultipleTouch = on; }

    // Block animations: changes made inside `changes` to frame, alpha,
    // rotation and background colour animate; completion(finished) follows.
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool)> completion = {}, double delay = 0,
                        Curve curve = Curve::EaseInOut);
    static bool inAnimationBlock();
    // Whether a block animation moves this view or one of its superviews
    // now (what is painted is then not yet its frame).
    static bool isAnimating(const View* view);
    // The view a touch at the scene point would start on: the front-most
    // that takes touches there, or null where none does (a view drawn on
    // top but taking no touches lets it through, as for a finger).
    static View* touchTargetAt(QGraphicsScene& scene, const QPointF& at);
    // The view the touch under way began on (whose touches it is), null
    // between touches.
    static View* touchedView();
    // The default duration of a view animation block.
    static constexpr double kDefaultDuration = 0.2;
    // What is painted now (differs from the model while animating).
    QRectF presentationFrame() const;
    double presentationAlpha() const { return opacity(); }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    bool sceneEvent(QEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    friend class Animator;
    friend class Layer;
    friend class LayerItem;
    void layerDidChange();
    void paintTree(QPainter& painter, bool root);
    void applyPresentationFrame(const QRectF& frame);
    void applyPresentationRotation(double radians);
    void resizeChildren(const QSizeF& oldSize, const QSizeF& newSize);
    void updateTransform();
    void finishTouches(const QPointF& local, bool ended);
    void setModelFrame(const QRectF& frame);
    // The touch sequence this view was hit by: recognizers along the chain
    // see every touch, the view its own.
    struct SequenceTouch {
        Touch touch;
        bool own = true;
    };
    bool startsTouches(const QPointF& scene) const;
    void beginSequence();
    void deliverTouches(std::vector<SequenceTouch> changed);
    bool sequenceActive() const { return !mSequence.empty(); }
    void takingCheck(const std::vector<std::shared_ptr<GestureRecognizer>>& tracking);
    void endSequence();

    QRectF mFrame;
    QSizeF mPresentationSize;
    unsigned mAutoresizing = AutoresizeNone;
    bool mAutoresizesSubviews = true;
    bool mHidden = false;
    double mAlpha = 1.0;
    bool mClips = false;
    QColor mBackground = Qt::transparent;
    std::string mPatternName;
    QImage mPattern;
    double mCornerRadius = 0;
    double mRotation = 0;
    double mPresentationRotation = 0;
    QMatrix4x4 mTransform3D;
    std::shared_ptr<Layer> mLayer;
    class LayerItem* mLayerItem = nullptr;
    bool mInteraction = true;
    bool mSwallowsTouches = false;
    int mTag = 0;
    std::vector<std::shared_ptr<GestureRecognizer>> mRecognizers;
    // The chain of recognizers that saw the current touch.
    std::vector<std::shared_ptr<GestureRecognizer>> mTracking;
    bool mTouchCancelled = false;
    QTransform mAffine;
    bool mMultipleTouch = false;
    std::vector<SequenceTouch> mSequence;
    int mPrimaryId = 0;
    bool mPrimaryDone = false;
    // Touches that landed here but belong to another view's sequence.
    QPointer<View> mForwardTo;
};

// The view's window-level touch helpers and screenshots live in Window.
}  // namespace kit
