/*
 * Builds a tree of views on Qt's graphics items and gives them geometry, property animation,
 * painting and touch handling. The setters for frame, alpha, rotation and background look for an
 * open animation block: if there is one it receives a track that moves what is painted, otherwise
 * the new value is shown at once. Mouse and touch events become touches of one sequence, which
 * deliverTouches shows first to the gesture recognizers of the view and its ancestors, then to the
 * view itself. Three pieces of state are shared by all views without a lock: the stack of open
 * blocks, the map of which block moves which property, and the view that owns the current touch
 * sequence.
 */
#include "ui/kit/View.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionGraphicsItem>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>
#include <map>

#include "ui/kit/Art.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Layer.h"
#include "ui/kit/TimingFunction.h"

namespace kit {

namespace {

// EaseInOut leaves the switch for the last return, so a value outside the enum gets that curve
// too.
TimingFunction easing(Curve curve) {
    switch (curve) {
        case Curve::EaseIn:
            return TimingFunction::easeIn();
        case Curve::EaseOut:
            return TimingFunction::easeOut();
        case Curve::Linear:
            return TimingFunction::linear();
        case Curve::EaseInOut:
            break;
    }
    return TimingFunction::easeInOut();
}

// Plain linear mix: t = 0 gives a, t = 1 gives b, and mix(10, 30, 0.25) gives 15.
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

}  // namespace

// One animation block: every property changed inside it moves from what was
// painted to its new model value over the same time and curve.
class Animator : public QAbstractAnimation {
public:
    // The property of a view a block moves (its tracks name it).
    enum class Key { Frame, Alpha, Rotation, Background };

    // Which block animates each property of a view now.
    static std::map<std::pair<View*, Key>, Animator*>& owners() {
        // The keys are raw view pointers, so a view has to be forgotten before its memory is
        // reused; otherwise a new view at the same address would seem to be animated already.
        static std::map<std::pair<View*, Key>, Animator*> map;
        return map;
    }

    // The closure in apply holds a bare pointer to its view. The QPointer beside it turns null
    // when the view is destroyed, so it must be tested before apply is called.
    struct Track {
        QPointer<View> view;
        Key key;
        std::function<void(double)> apply;
    };

    // Times come in seconds and are kept in milliseconds, the total including the delay. A
    // duration of 0.25 with a delay of 0.1 gives a total of 350, a delay of 100 and a span of 250.
    Animator(double duration, double delay, Curve curve, std::function<void(bool)> completion)
        : QAbstractAnimation(QCoreApplication::instance()),
          mDurationMs(static_cast<int>(std::lround((duration + delay) * 1000))),
          mDelayMs(delay * 1000),
          mSpanMs(duration * 1000),
          mEasing(easing(curve)),
          mCompletion(std::move(completion)) {}

    int duration() const override { return mDurationMs; }

    // Keeps one owner per view and property. A property held by another block is taken from it,
    // which marks that block unfinished; one already held by this block only has its track
    // replaced. Setting alpha twice in one block therefore leaves a single track to the second
    // value, and the block can still report that it finished.
    void add(View* view, Key key, std::function<void(double)> apply) {
        auto mine = owners().find({view, key});
        if (mine != owners().end() && mine->second == this) {
            std::erase_if(mTracks, [&](const Track& t) { return t.view == view && t.key == key; });
        } else {
            interrupt(view, key);
        }
        owners()[{view, key}] = this;
        mTracks.push_back({view, key, std::move(apply)});
    }

    // A new value for a property this block animates: the block lets go of
    // it, and its completion will say it did not finish.
    static void interrupt(View* view, Key key) {
        auto found = owners().find({view, key});
        if (found == owners().end()) {
            return;
        }
        Animator* owner = found->second;
        owners().erase(found);
        // Only the one track is dropped. The owner's other tracks run on, and an owner left with
        // no tracks still runs out its time before its completion is called.
        for (auto it = owner->mTracks.begin(); it != owner->mTracks.end(); ++it) {
            if (it->view == view && it->key == key) {
                owner->mTracks.erase(it);
                owner->mFinished = false;
                break;
            }
        }
    }

    // Called as a view is destroyed. Only the ownership entries go: the tracks stay in their
    // blocks, where the null QPointer makes them be skipped, so losing a view does not mark a
    // block unfinished.
    static void forget(View* view) {
        for (auto it = owners().begin(); it != owners().end();) {
            if (it->first.first == view) {
                it = owners().erase(it);
            } else {
                ++it;
            }
        }
    }

    // With no tracks or no time there is nothing to wait for, so the final values are applied here
    // and the completion is queued. A block of one second that changed nothing therefore completes
    // on a coming pass of the event loop, not after a second.
    void begin() {
        if (mTracks.empty() || mDurationMs <= 0) {
            updateCurrentTime(mDurationMs);
            // Completion still comes after the current event, as it would
            // for a block with changes.
            QMetaObject::invokeMethod(
                this, [this] { done(); }, Qt::QueuedConnection);
            return;
        }
        QObject::connect(this, &QAbstractAnimation::finished, this, [this] { done(); });
        // Tells done() that the animation deletes itself on stopping, so it must not ask for
        // deletion as well.
        mRunning = true;
        start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    // Progress stays 0 through the delay and then runs to 1. With a delay of 100 and a span of
    // 250, time 225 gives (225 - 100) / 250 = 0.5, which the curve then bends.
    void updateCurrentTime(int ms) override {
        double t = 1;
        if (mSpanMs > 0) {
            t = std::clamp((ms - mDelayMs) / mSpanMs, 0.0, 1.0);
        }
        double eased = mEasing.valueAt(t);
        // Works on a copy, because applying a value may lead to a setter that adds to or erases
        // from mTracks, which would invalidate the loop's iterators.
        auto tracks = mTracks;
        for (auto& track : tracks) {
            if (track.view) {
                track.apply(eased);
            }
        }
    }

private:
    // Puts the tracks still held at their exact end values and gives up their ownership. A track
    // lost to another block has already left mTracks, so the entries erased here are this block's
    // own.
    void done() {
        for (auto& track : mTracks) {
            if (track.view) {
                track.apply(1);
                owners().erase({track.view.data(), track.key});
            }
        }
        mTracks.clear();
        // The completion is called last, with the tracks cleared and ownership released, so a
        // completion that animates the same property again does not count as interrupting this
        // block.
        auto completion = std::move(mCompletion);
        bool finished = mFinished;
        // A block that was never started has no stop to delete it, so it schedules its own
        // deletion.
        if (!mRunning) {
            deleteLater();
        }
        if (completion) {
            completion(finished);
        }
    }

    int mDurationMs;
    double mDelayMs;
    double mSpanMs;
    TimingFunction mEasing;
    std::function<void(bool)> mCompletion;
    std::vector<Track> mTracks;
    // Turns false when a property is taken over by a newer value, and is what the completion
    // receives.
    bool mFinished = true;
    bool mRunning = false;
    friend class View;
};

namespace {

// The block being collected; blocks may nest (the inner one wins).
std::vector<Animator*> gBlocks;

}  // namespace

// The 3D matrix is set before the frame because setFrame ends in updateTransform, which reads it.
// The layoutSubviews reached from here is this class's own, since a subclass's override is not in
// force during base construction.
View::View(const QRectF& frame) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setFlag(ItemUsesExtendedStyleOption, false);
    mTransform3D.setToIdentity();
    setFrame(frame);
}

// Layers and recognizers are held by shared pointers and may outlive the view, so their bare
// pointers back to it are cleared here.
View::~View() {
    if (mLayer) {
        mLayer->mHost = nullptr;
    }
    Animator::forget(this);
    // The tracked recognizers include those of superviews, which live on and must not stay marked
    // as part of a sequence that has ended.
    for (auto& r : mTracking) {
        r->mInSequence = false;
    }
    for (auto& r : mRecognizers) {
        r->mView = nullptr;
    }
}

// Equal z values leave the order among siblings to the child list. The model frame is painted at
// once, so the child does not show a position left over from before.
void View::addSubview(View* child) {
    if (!child) {
        return;
    }
    child->setParentItem(this);
    child->setZValue(0);
    child->applyPresentationFrame(child->mFrame);
}

// The siblings are listed before the child is attached, so for a new child the index counts the
// others only. With three subviews, index 1 puts it just under the second, while 3 or -1 leaves it
// on top. The child must not be null, and it is attached first because stackBefore works between
// siblings.
void View::insertSubview(View* child, int index) {
    auto kids = subviews();
    child->setParentItem(this);
    child->applyPresentationFrame(child->mFrame);
    if (index >= 0 && index < static_cast<int>(kids.size())) {
        child->stackBefore(kids[index]);
    }
}

// A sibling that is null or belongs to another parent is ignored, which leaves a newly attached
// child on top.
void View::insertSubviewBelow(View* child, View* sibling) {
    child->setParentItem(this);
    child->applyPresentationFrame(child->mFrame);
    if (sibling && sibling->parentItem() == this) {
        child->stackBefore(sibling);
    }
}

void View::bringSubviewToFront(View* child) {
    if (!child || child->parentItem() != this) {
        return;
    }
    // Re-adding moves it to the end of the child list.
    child->setParentItem(nullptr);
    child->setParentItem(this);
    // Takes the painted frame, not mFrame, so that a view in the middle of a frame animation does
    // not jump to its end.
    child->applyPresentationFrame(child->presentationFrame());
}

// The first subview is the lowest one. The item that draws sublayers is not a View and so is not
// in the list; its own z value keeps it lower still. The child must already be a subview here.
void View::sendSubviewToBack(View* child) {
    auto kids = subviews();
    if (!kids.empty() && kids.front() != child) {
        child->stackBefore(kids.front());
    }
}

// Losing its parent leaves an item in the scene at top level, so it has to be removed from the
// scene as well. After that the scene no longer owns the view, and the caller does.
void View::removeFromSuperview() {
    if (parentItem()) {
        setParentItem(nullptr);
    }
    if (scene()) {
        scene()->removeItem(this);
    }
}

View* View::superview() const {
    return dynamic_cast<View*>(parentItem());
}

// Lists the views among the child items from back to front, leaving out embedded widgets and the
// sublayer item. The list is a copy, so a caller may change the tree while going through it.
std::vector<View*> View::subviews() const {
    std::vector<View*> out;
    for (auto* item : childItems()) {
        if (auto* v = dynamic_cast<View*>(item)) {
            out.push_back(v);
        }
    }
    return out;
}

// Searches depth first, starting with this view, so with duplicate tags the first one met from the
// back wins.
View* View::viewWithTag(int tag) {
    if (mTag == tag) {
        return this;
    }
    for (auto* child : subviews()) {
        if (auto* found = child->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

// A view counts as its own descendant, and a null argument gives false.
bool View::isDescendantOf(const View* other) const {
    for (const View* v = this; v; v = v->superview()) {
        if (v == other) {
            return true;
        }
    }
    return false;
}

// Under an affine transform this is the upright box the turned or scaled view covers about its
// centre. A 100 by 40 view at the origin, given a quarter turn, has its centre at (50, 20) and
// reports (30, -30, 40, 100).
QRectF View::frame() const {
    if (mAffine.isIdentity()) {
        return mFrame;
    }
    QSizeF size = mFrame.size();
    QRectF covered = mAffine.mapRect(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size));
    return covered.translated(mFrame.center());
}

void View::setFrame(const QRectF& frame) {
    if (mAffine.isIdentity()) {
        setModelFrame(frame);
        return;
    }
    // Under a transform the frame sets the centre and the bounds that the
    // transform makes that box of.
    QRectF unit = mAffine.mapRect(QRectF(0, 0, 1, 1));
    // With a scale of 2, a frame of (0, 0, 200, 80) gives a size of 100 by 40 and a centre of
    // (100, 40), so the model frame is (50, 20, 100, 40). An extent the transform flattens to zero
    // cannot be divided by, and keeps its present size.
    QSizeF size(unit.width() > 0 ? frame.width() / unit.width() : mFrame.width(),
                unit.height() > 0 ? frame.height() / unit.height() : mFrame.height());
    // The transform's own shift is taken off the centre because frame() adds it back.
    QPointF center = frame.center() - QPointF(mAffine.dx(), mAffine.dy());
    setModelFrame(QRectF(center - QPointF(size.width() / 2, size.height() / 2), size));
}

// Takes effect at once even inside an animation block. The model frame is untouched, but what
// frame() reports changes with the transform.
void View::setAffineTransform(const QTransform& transform) {
    mAffine = transform;
    updateTransform();
}

// The model takes its new value immediately and only the painting lags behind. The start is read
// from what is painted, so a change made halfway through an animation goes on from there without a
// jump.
void View::setModelFrame(const QRectF& frame) {
    QSizeF old = mFrame.size();
    QRectF from = presentationFrame();
    mFrame = frame;
    if (!gBlocks.empty()) {
        QRectF to = frame;
        gBlocks.back()->add(this, Animator::Key::Frame, [this, from, to](double t) {
            applyPresentationFrame(QRectF(mix(from.x(), to.x(), t), mix(from.y(), to.y(), t),
                                          mix(from.width(), to.width(), t),
                                          mix(from.height(), to.height(), t)));
        });
    } else {
        Animator::interrupt(this, Animator::Key::Frame);
        applyPresentationFrame(frame);
    }
    // A mere move needs no new layout. Autoresizing runs before layoutSubviews so that a view's
    // own layout has the last word, and frames set by either join the same open block.
    if (old != frame.size()) {
        resizeChildren(old, frame.size());
        layoutSubviews();
    }
}

void View::setCenter(const QPointF& center) {
    QRectF f = mFrame;
    f.moveCenter(center);
    setModelFrame(f);
}

// Without an affine transform the origin follows what is painted, while the size is the model's
// even during an animation.
QRectF View::frameInWindow() const {
    if (!mAffine.isIdentity()) {
        return mapRectToScene(bounds());
    }
    return QRectF(mapToScene(QPointF(0, 0)), mFrame.size());
}

// What is on screen now; it differs from mFrame while a frame animation runs.
QRectF View::presentationFrame() const {
    return QRectF(pos(), mPresentationSize);
}

// The scene has to be told before the bounding rectangle changes, or its index would hold a stale
// area. A new size also moves the centre about which the transforms act, so the matrix is rebuilt.
void View::applyPresentationFrame(const QRectF& frame) {
    if (frame.size() != mPresentationSize) {
        prepareGeometryChange();
        mPresentationSize = frame.size();
        updateTransform();
    }
    setPos(frame.topLeft());
    update();
}

// Shares the growth or shrinkage on each axis among a child's flexible margins and size. An empty
// old size gives no proportions to work from, so the children are left alone.
void View::resizeChildren(const QSizeF& oldSize, const QSizeF& newSize) {
    if (!mAutoresizesSubviews || oldSize.isEmpty()) {
        return;
    }
    double dw = newSize.width() - oldSize.width();
    double dh = newSize.height() - oldSize.height();
    for (View* child : subviews()) {
        unsigned m = child->mAutoresizing;
        if (m == AutoresizeNone) {
            continue;
        }
        QRectF f = child->frame();
        // The flexible parts share the change in proportion to their sizes.
        auto share = [](double change, bool a, double sa, bool b, double sb, bool c, double sc,
                        double* da, double* db, double* dc) {
            // When a width goes from 100 to 140, a child at x 20, 60 wide, with flexible width and
            // right margin, has flexible parts of 60 and 20. The width takes 40 * 60 / 80 = 30 and
            // the margin 10, which gives 20 + 90 + 30 = 140.
            double total = (a ? sa : 0) + (b ? sb : 0) + (c ? sc : 0);
            int count = a + b + c;
            *da = *db = *dc = 0;
            // With nothing flexible on this axis, the child keeps its distance from the left or
            // top edge and its size.
            if (count == 0) {
                return;
            }
            // Flexible parts that add up to nothing cannot be weighted, so they share equally: two
            // zero margins and a change of 20 get 10 each.
            if (total <= 0) {
                *da = a ? change / count : 0;
                *db = b ? change / count : 0;
                *dc = c ? change / count : 0;
                return;
            }
            *da = a ? change * sa / total : 0;
            *db = b ? change * sb / total : 0;
            *dc = c ? change * sc / total : 0;
        };
        double left = f.x();
        double right = oldSize.width() - f.right();
        double dl, dwid, dr;
        share(dw, m & FlexibleLeftMargin, left, m & FlexibleWidth, f.width(),
              m & FlexibleRightMargin, right, &dl, &dwid, &dr);
        double top = f.y();
        double bottom = oldSize.height() - f.bottom();
        double dt, dhei, db;
        share(dh, m & FlexibleTopMargin, top, m & FlexibleHeight, f.height(),
              m & FlexibleBottomMargin, bottom, &dt, &dhei, &db);
        // The far margins are not set, as they are whatever remains. Reading through frame() and
        // writing through setFrame() keeps both in the same terms when the child has an affine
        // transform.
        child->setFrame(QRectF(f.x() + dl, f.y() + dt, f.width() + dwid, f.height() + dhei));
    }
}

void View::setHidden(bool hidden) {
    mHidden = hidden;
    setVisible(!hidden);
}

// Starts from the opacity now painted, which may be partway through an earlier fade, while mAlpha
// holds the target at once.
void View::setAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    double from = opacity();
    mAlpha = alpha;
    if (!gBlocks.empty()) {
        gBlocks.back()->add(this, Animator::Key::Alpha,
                            [this, from, alpha](double t) { setOpacity(mix(from, alpha, t)); });
    } else {
        Animator::interrupt(this, Animator::Key::Alpha);
        setOpacity(alpha);
    }
}

// The item flag clips when the scene paints; mClips is kept for paintTree, which paints without
// the scene and has to clip by itself.
void View::setClipsToBounds(bool clips) {
    mClips = clips;
    setFlag(ItemClipsChildrenToShape, clips);
    update();
}

// One field serves as both target and painted colour. Inside a block it holds the target only
// until the first step overwrites it with a mixed colour, and setting the same colour adds no
// track.
void View::setBackgroundColor(const QColor& color) {
    QColor from = mBackground;
    mBackground = color;
    if (!gBlocks.empty() && from != color) {
        gBlocks.back()->add(this, Animator::Key::Background, [this, from, color](double t) {
            QColor c;
            c.setRgbF(mix(from.redF(), color.redF(), t), mix(from.greenF(), color.greenF(), t),
                      mix(from.blueF(), color.blueF(), t), mix(from.alphaF(), color.alphaF(), t));
            mBackground = c;
            update();
        });
    }
    update();
}

void View::setBackgroundPattern(const std::string& artName) {
    mPatternName = artName;
    mPattern = artName.empty() ? QImage() : Art::image(artName);
    update();
}

void View::setCornerRadius(double radius) {
    mCornerRadius = radius;
    update();
}

// Takes radians, unlike the Qt item method of the same name, which takes degrees. The angle is
// mixed as a plain number and not by the shortest way, so going from 0 to two pi makes a full
// turn.
void View::setRotation(double radians) {
    double from = mPresentationRotation;
    mRotation = radians;
    if (!gBlocks.empty()) {
        gBlocks.back()->add(this, Animator::Key::Rotation, [this, from, radians](double t) {
            applyPresentationRotation(mix(from, radians, t));
        });
    } else {
        Animator::interrupt(this, Animator::Key::Rotation);
        applyPresentationRotation(radians);
    }
}

void View::applyPresentationRotation(double radians) {
    mPresentationRotation = radians;
    updateTransform();
}

void View::setTransform3D(const QMatrix4x4& matrix) {
    mTransform3D = matrix;
    updateTransform();
}

// Has to run after a change of size, rotation, affine or 3D transform, or layer transform. The
// factors act on a point from last to first: centre to origin, rotation, layer, affine, 3D, and
// back. For a 100 by 40 view given a quarter turn, the corner (0, 0) becomes (-50, -20), then (20,
// -50), and ends at (70, -30).
void View::updateTransform() {
    // Transforms act about the centre, as a layer's default anchor point.
    QPointF c(mPresentationSize.width() / 2, mPresentationSize.height() / 2);
    QMatrix4x4 m;
    m.translate(c.x(), c.y());
    m *= mTransform3D;
    if (!mAffine.isIdentity()) {
        m *= QMatrix4x4(mAffine);
    }
    if (mLayer) {
        m *= mLayer->presentationTransform();
    }
    m.rotate(mPresentationRotation * 180.0 / M_PI, 0, 0, 1);
    m.translate(-c.x(), -c.y());
    // A distance of 0 drops the z axis without adding perspective; any perspective has to be in
    // the matrix already.
    setTransform(m.toTransform(0));
}

// One hidden, disabled or nearly transparent ancestor shuts off everything under it. The painted
// opacity counts, so a view fading in from 0 takes no touches until it reaches 0.01.
bool View::receivesTouches() const {
    for (const View* v = this; v; v = v->superview()) {
        if (v->mHidden || !v->mInteraction || v->opacity() < 0.01) {
            return false;
        }
    }
    return true;
}

// The recognizer is shared but points back at the view with a bare pointer, which the destructor
// clears. One added during a touch first takes part in the next sequence, as the tracked list is
// built when a sequence begins.
void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    recognizer->mView = this;
    mRecognizers.push_back(std::move(recognizer));
}

// Runs the changes at once, with the new block on top of the stack where the setters find it, so
// the model values are set before this returns. The block is popped before it begins, so that
// setters reached from its first step are not collected into it. The animator then looks after its
// own deletion.
void View::animate(double duration, const std::function<void()>& changes,
                   std::function<void(bool)> completion, double delay, Curve curve) {
    auto* animator = new Animator(duration, delay, curve, std::move(completion));
    gBlocks.push_back(animator);
    if (changes) {
        changes();
    }
    gBlocks.pop_back();
    animator->begin();
}

bool View::inAnimationBlock() {
    return !gBlocks.empty();
}

// An ancestor's animation counts, since it moves this view too. A block still waiting out its
// delay counts as well, because ownership starts when the change is made.
bool View::isAnimating(const View* view) {
    for (const View* v = view; v != nullptr; v = v->superview()) {
        for (const auto& [owned, animator] : Animator::owners()) {
            if (owned.first == v) {
                return true;
            }
        }
    }
    return false;
}

QRectF View::boundingRect() const {
    return QRectF(QPointF(0, 0), mPresentationSize);
}

void View::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    QRectF r = boundingRect();
    painter->save();
    // The rounded clip covers both the background and draw(), and the restore at the end lifts it.
    if (mCornerRadius > 0) {
        QPainterPath path;
        path.addRoundedRect(r, mCornerRadius, mCornerRadius);
        painter->setClipPath(path);
    }
    if (!mPattern.isNull()) {
        painter->fillRect(r, QBrush(mPattern));
    } else if (mBackground.alpha() > 0) {
        painter->fillRect(r, mBackground);
    }
    draw(*painter);
    painter->restore();
}

// Draws a view's sublayers: a child item kept under every subview, whose
// extent is where the layers are shown, so that a live window repaints all
// of it.
class LayerItem : public QGraphicsItem {
public:
    // The view is the parent item and so deletes this one with itself. Accepting no mouse buttons
    // lets presses through and makes touchTargetAt pass over it.
    explicit LayerItem(View* view) : QGraphicsItem(view), mView(view) {
        setAcceptedMouseButtons(Qt::NoButton);
        setZValue(-1e9);
    }
    QRectF boundingRect() const override { return mExtent; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (mView->mLayer) {
            mView->mLayer->paintSublayers(*painter);
        }
    }
    void setExtent(const QRectF& extent) {
        if (extent != mExtent) {
            prepareGeometryChange();
            mExtent = extent;
        }
        // Repaints even when the extent is the same, as the layers' content may have changed
        // inside it.
        update();
    }

private:
    View* mView;
    QRectF mExtent;
};

Layer* View::layer() {
    return layerShared().get();
}

// The layer is made on first request, so a view that never needs one carries none. A caller may
// keep the shared pointer beyond the view's life; the host pointer is then null.
std::shared_ptr<Layer> View::layerShared() {
    if (!mLayer) {
        mLayer = std::make_shared<Layer>();
        mLayer->mHost = this;
        mLayer->mBounds = boundingRect();
        mLayer->mPosition = mFrame.center();
        mLayerItem = new LayerItem(this);
    }
    return mLayer;
}

// Must only be called once the layer exists. The extent covers the view's bounds as well as the
// sublayers, which may reach beyond them.
void View::layerDidChange() {
    mLayer->mBounds = boundingRect();
    updateTransform();
    if (mLayerItem) {
        mLayerItem->setExtent(mLayer->sublayersExtent().united(boundingRect()));
    }
}

// Paints the view and its children without going through the scene. The root's own visibility,
// position, transform and opacity are left out, so a hidden or faded view still comes out whole in
// a snapshot.
void View::paintTree(QPainter& painter, bool root) {
    if (!root && !isVisible()) {
        return;
    }
    painter.save();
    if (!root) {
        // Qt applies the leftmost factor first: the child's own transform, then its position, then
        // whatever the painter had from the parent.
        painter.setWorldTransform(transform() * QTransform::fromTranslate(pos().x(), pos().y()) *
                                  painter.worldTransform());
        painter.setOpacity(painter.opacity() * opacity());
    }
    if (mClips) {
        painter.setClipRect(boundingRect(), Qt::IntersectClip);
    }
    QStyleOptionGraphicsItem option;
    paint(&painter, &option, nullptr);
    for (auto* item : childItems()) {
        if (auto* child = dynamic_cast<View*>(item)) {
            child->paintTree(painter, false);
        } else if (item->isVisible()) {
            painter.save();
            // Maps the item to the scene and from there back into this view, so that the view's
            // own place in the scene cancels out.
            painter.setWorldTransform(item->sceneTransform() * sceneTransform().inverted() *
                                      painter.worldTransform());
            item->paint(&painter, &option, nullptr);
            painter.restore();
        }
    }
    painter.restore();
}

QImage View::snapshot(double scale) {
    // The scaled size is rounded to whole pixels and kept to at least 1 by 1, so an empty view
    // still gives an image that can be painted on. At scale 2, 100.4 by 40 becomes 201 by 80.
    QSize size = (boundingRect().size() * scale).toSize().expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    paintTree(painter, true);
    painter.end();
    return image;
}

// Without a view the answer is in scene coordinates.
QPointF Touch::locationInView(const View* view) const {
    return view ? view->mapFromScene(scenePosition) : scenePosition;
}

QPointF Touch::previousLocationInView(const View* view) const {
    return view ? view->mapFromScene(previousScenePosition) : previousScenePosition;
}

std::vector<Touch> TouchEvent::touchesWithPhase(TouchPhase phase) const {
    std::vector<Touch> out;
    for (const auto& t : allTouches) {
        if (t.phase == phase) {
            out.push_back(t);
        }
    }
    return out;
}

// Stationary touches count as down; only ended and cancelled ones are left out.
std::vector<Touch> TouchEvent::touchesDown() const {
    std::vector<Touch> out;
    for (const auto& t : allTouches) {
        if (t.phase != TouchPhase::Ended && t.phase != TouchPhase::Cancelled) {
            out.push_back(t);
        }
    }
    return out;
}

// The pointer refers into allTouches, so it holds only while the event lives and the list is
// unchanged.
const Touch* TouchEvent::touchWithId(int id) const {
    for (const auto& t : allTouches) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

// Reduces the touches to the one-point method by passing on the sequence's first touch and
// dropping any others.
void View::touchPointsBegan(const std::vector<Touch>& touches, const TouchEvent&) {
    for (const auto& t : touches) {
        if (t.id == mPrimaryId) {
            touchesBegan(t.locationInView(this));
        }
    }
}

void View::touchPointsMoved(const std::vector<Touch>& touches, const TouchEvent&) {
    for (const auto& t : touches) {
        if (t.id == mPrimaryId) {
            touchesMoved(t.locationInView(this));
        }
    }
}

void View::touchPointsEnded(const std::vector<Touch>& touches, const TouchEvent&) {
    for (const auto& t : touches) {
        if (t.id == mPrimaryId) {
            touchesEnded(t.locationInView(this));
        }
    }
}

// Cancelling concerns the sequence as a whole, so unlike the other three it does not look for the
// first touch.
void View::touchPointsCancelled(const std::vector<Touch>&, const TouchEvent&) {
    touchesCancelled();
}

namespace {

// Hit-testing leaves out points outside any ancestor's bounds, as children
// standing out of their parent are seen but not touched.
bool insideChain(const View* view, const QPointF& scene) {
    for (const View* v = view; v; v = v->superview()) {
        if (!v->bounds().contains(v->mapFromScene(scene))) {
            return false;
        }
    }
    return true;
}

// The mouse is one touch with an id no touch screen gives.
constexpr int kMouseTouch = -1;

// The view whose touch sequence is under way.
QPointer<View> gSequenceOwner;

// It is enough that one of the two allows it.
bool recognizesWith(const GestureRecognizer& a, const GestureRecognizer& b) {
    return a.recognizesSimultaneously() || b.recognizesSimultaneously();
}

}  // namespace

bool View::startsTouches(const QPointF& scene) const {
    return receivesTouches() && insideChain(this, scene);
}

// Goes from the topmost item down. A view that refuses the touch is passed over, so one beneath it
// can still be the target.
View* View::touchTargetAt(QGraphicsScene& scene, const QPointF& at) {
    for (QGraphicsItem* item : scene.items(at, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        if (auto* view = dynamic_cast<View*>(item)) {
            if (view->startsTouches(at)) {
                return view;
            }
            continue;
        }
        // An embedded widget (a text field's editor) takes the press
        // itself: it counts as the view that holds it.
        if (item->isVisible() && item->acceptedMouseButtons() != Qt::NoButton) {
            for (QGraphicsItem* up = item->parentItem(); up; up = up->parentItem()) {
                if (auto* holder = dynamic_cast<View*>(up)) {
                    return holder;
                }
            }
        }
    }
    return nullptr;
}

View* View::touchedView() {
    return gSequenceOwner;
}

// Gathers the enabled recognizers from this view outward to the root. That order decides who sees
// a touch first, so an inner view's recognizer can take it before an outer one. Emptying mSequence
// makes the next touch to begin the primary one.
void View::beginSequence() {
    mTracking.clear();
    mTouchCancelled = false;
    mPrimaryDone = false;
    mSequence.clear();
    for (View* v = this; v; v = v->superview()) {
        for (auto& r : v->mRecognizers) {
            if (r->isEnabled()) {
                r->reset();
                r->mInSequence = true;
                mTracking.push_back(r);
            }
        }
    }
    gSequenceOwner = this;
}

void View::takingCheck(const std::vector<std::shared_ptr<GestureRecognizer>>& tracking) {
    for (auto& r : tracking) {
        if (!r->hasTaken()) {
            continue;
        }
        // The first recognizer to take the touch keeps it, unless one of
        // the two recognizes along with others.
        for (auto& other : tracking) {
            // Only recognizers still undecided are failed; one that has already moved on keeps its
            // state.
            if (other != r && other->state() == GestureRecognizer::State::Possible &&
                !recognizesWith(*r, *other)) {
                other->reset();
                other->setState(GestureRecognizer::State::Failed);
            }
        }
        if (r->cancelsTouchesInView()) {
            // Stays set until the next sequence begins, so the view gets no more of this one.
            mTouchCancelled = true;
        }
    }
}

// Works in stages: update the list of touches, give the primary touch to the recognizers, show
// them all touches together, settle which of them has taken the touch, clean up if the last finger
// is gone, and only then call the view's own touch methods. An action run on the way may destroy
// the view, so self is tested before members are used again.
void View::deliverTouches(std::vector<SequenceTouch> changed) {
    QPointer<View> self(this);
    // Bring the sequence up to date; what did not change is stationary.
    for (auto& entry : mSequence) {
        entry.touch.phase = TouchPhase::Stationary;
        entry.touch.previousScenePosition = entry.touch.scenePosition;
    }
    // Holds the changes that apply. A touch beginning with an id already down, and a move or end
    // of an id not in the sequence, are dropped.
    std::vector<SequenceTouch> known;
    for (auto& c : changed) {
        auto found = std::find_if(mSequence.begin(), mSequence.end(),
                                  [&](const SequenceTouch& e) { return e.touch.id == c.touch.id; });
        if (c.touch.phase == TouchPhase::Began) {
            if (found != mSequence.end()) {
                continue;
            }
            if (mSequence.empty()) {
                mPrimaryId = c.touch.id;
            }
            c.touch.previousScenePosition = c.touch.scenePosition;
            mSequence.push_back(c);
            known.push_back(c);
        } else if (found != mSequence.end()) {
            found->touch.previousScenePosition = found->touch.scenePosition;
            found->touch.scenePosition = c.touch.scenePosition;
            found->touch.phase = c.touch.phase;
            known.push_back(*found);
        }
    }
    // Mouse moves that arrive after the sequence was ended early stop here, since their touch is
    // no longer listed.
    if (known.empty()) {
        return;
    }
    TouchEvent all;
    for (const auto& e : mSequence) {
        all.allTouches.push_back(e.touch);
    }
    // The copy keeps the recognizers alive and the loops valid if an action destroys the view or
    // ends its sequence.
    auto tracking = mTracking;
    // Compared with the flag after the recognizers have run, this tells a fresh cancellation from
    // an old one, so the view hears of it once.
    const bool wasCancelled = mTouchCancelled;
    // A recognizer's action may close the view's screen: the recognizers
    // are then left ready for the next touch.
    auto abandon = [tracking] {
        for (auto& r : tracking) {
            r->reset();
            r->mInSequence = false;
        }
    };

    // Recognizers that follow one point follow the sequence's first touch.
    for (const auto& c : known) {
        // Once the first finger has lifted, one-point recognizers get nothing more, even while
        // other fingers stay down.
        if (c.touch.id != mPrimaryId || mPrimaryDone) {
            continue;
        }
        const QPointF scene = c.touch.scenePosition;
        switch (c.touch.phase) {
            case TouchPhase::Began:
                for (auto& r : tracking) {
                    r->touchBegan(scene);
                    if (!self) {
                        return abandon();
                    }
                }
                break;
            case TouchPhase::Moved:
                for (auto& r : tracking) {
                    if (r->isActive() && r->view()) {
                        r->touchMoved(scene);
                        if (!self) {
                            return abandon();
                        }
                        // One that takes the touch now fails those after it
                        // before they see the same move.
                        takingCheck(tracking);
                    }
                }
                break;
            case TouchPhase::Ended: {
                mPrimaryDone = true;
                for (auto& r : tracking) {
                    if (r->isActive() && r->view()) {
                        r->touchEnded(scene);
                        if (!self) {
                            return abandon();
                        }
                        if (r->hasTaken() && r->cancelsTouchesInView()) {
                            // The recognizers after this one do not see the end of the touch.
                            mTouchCancelled = true;
                            break;
                        }
                    }
                }
                break;
            }
            case TouchPhase::Cancelled:
                mPrimaryDone = true;
                for (auto& r : tracking) {
                    r->cancel();
                }
                break;
            case TouchPhase::Stationary:
                break;
        }
    }
    // Recognizers of several touches see all of them.
    for (auto& r : tracking) {
        if (r->isActive() && r->view()) {
            r->touchesChanged(all);
            if (!self) {
                return abandon();
            }
        }
    }
    takingCheck(tracking);
    if (!self) {
        return abandon();
    }
    const bool ending = all.touchesDown().empty();
    // The sequence is closed before the view's own methods run, since those may destroy the view
    // or start something new. The rest of this function works from local copies.
    if (ending) {
        for (auto& r : tracking) {
            r->reset();
            r->mInSequence = false;
        }
        mTracking.clear();
        mSequence.clear();
        if (gSequenceOwner == this) {
            gSequenceOwner = nullptr;
        }
    } else {
        std::erase_if(mSequence, [](const SequenceTouch& e) {
            return e.touch.phase == TouchPhase::Ended || e.touch.phase == TouchPhase::Cancelled;
        });
    }

    // The view sees its own touches: only the first unless it takes several.
    TouchEvent mine;
    for (const auto& t : all.allTouches) {
        // The changed touches are searched first because the lifted ones have just been removed
        // from mSequence. Touches forwarded from another view are not its own and reach only the
        // recognizers.
        bool own = std::any_of(known.begin(), known.end(),
                               [&](const SequenceTouch& k) { return k.touch.id == t.id && k.own; });
        if (!own) {
            own = std::any_of(mSequence.begin(), mSequence.end(),
                              [&](const SequenceTouch& e) { return e.touch.id == t.id && e.own; });
        }
        if (own && (mMultipleTouch || t.id == mPrimaryId)) {
            mine.allTouches.push_back(t);
        }
    }
    if (mine.allTouches.empty() || (wasCancelled && mTouchCancelled)) {
        return;
    }
    if (mTouchCancelled) {
        touchPointsCancelled(mine.allTouches, mine);
        return;
    }
    // The fixed order lets a view see new fingers before moves and ends when one event carries
    // several kinds. A handler may destroy the view, hence the test of self on each pass.
    for (TouchPhase phase :
         {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
        auto touches = mine.touchesWithPhase(phase);
        if (touches.empty() || !self) {
            continue;
        }
        switch (phase) {
            case TouchPhase::Began:
                touchPointsBegan(touches, mine);
                break;
            case TouchPhase::Moved:
                touchPointsMoved(touches, mine);
                break;
            case TouchPhase::Ended:
                touchPointsEnded(touches, mine);
                break;
            default:
                touchPointsCancelled(touches, mine);
                break;
        }
    }
}

void View::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (!startsTouches(event->scenePos())) {
        // An ignored press is offered by the scene to the next item beneath.
        event->ignore();
        return;
    }
    event->accept();
    beginSequence();
    deliverTouches(
        {{{kMouseTouch, TouchPhase::Began, event->scenePos(), event->scenePos()}, true}});
}

void View::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    // The previous position is left empty because deliverTouches fills it in from the sequence.
    deliverTouches({{{kMouseTouch, TouchPhase::Moved, event->scenePos(), {}}, true}});
}

void View::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    deliverTouches({{{kMouseTouch, TouchPhase::Ended, event->scenePos(), {}}, true}});
}

// Turns the points of a touch event into sequence touches for this view or, when the finger joined
// another view's sequence, for that one. The choice is made when the touch begins and kept in
// mForwardTo for the events that follow.
bool View::sceneEvent(QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd &&
        type != QEvent::TouchCancel) {
        return QGraphicsObject::sceneEvent(event);
    }
    auto* touch = static_cast<QTouchEvent*>(event);
    if (type == QEvent::TouchBegin) {
        if (touch->points().isEmpty() || !startsTouches(touch->points().front().scenePosition())) {
            event->ignore();
            return false;
        }
        // A finger that lands inside a view whose recognizers follow the
        // touches already down joins their sequence.
        mForwardTo = nullptr;
        View* owner = gSequenceOwner;
        // With one finger on each of two subviews of a view that has a recognizer, the second
        // finger must reach the first one's sequence. A sequence of its own would reset the shared
        // recognizer halfway.
        if (owner && owner != this && owner->sequenceActive() && owner->scene() == scene()) {
            for (const auto& r : owner->mTracking) {
                if (r->view() && isDescendantOf(r->view())) {
                    mForwardTo = owner;
                    break;
                }
            }
        }
        if (!mForwardTo) {
            beginSequence();
        }
    }
    event->accept();
    const bool forwarded = !mForwardTo.isNull();
    View* target = forwarded ? mForwardTo.data() : this;
    std::vector<SequenceTouch> changed;
    if (type == QEvent::TouchCancel) {
        // Collects the target's touches that came by this route: its own when nothing is
        // forwarded, the joined ones when forwarding. The event's points may name the same touch
        // again, but mPrimaryDone keeps the recognizers from being cancelled twice.
        for (const auto& e : target->mSequence) {
            if (e.own != forwarded) {
                Touch t = e.touch;
                t.phase = TouchPhase::Cancelled;
                changed.push_back({t, e.own});
            }
        }
    }
    for (const auto& point : touch->points()) {
        TouchPhase phase = TouchPhase::Stationary;
        switch (point.state()) {
            case QEventPoint::State::Pressed:
                phase = TouchPhase::Began;
                break;
            case QEventPoint::State::Updated:
                phase = TouchPhase::Moved;
                break;
            case QEventPoint::State::Released:
                phase = TouchPhase::Ended;
                break;
            default:
                break;
        }
        if (type == QEvent::TouchCancel) {
            phase = TouchPhase::Cancelled;
        }
        // Points that did not change are left out, as deliverTouches marks the rest of the
        // sequence stationary itself.
        if (phase == TouchPhase::Stationary) {
            continue;
        }
        changed.push_back({{point.id(), phase, point.scenePosition(), {}}, !forwarded});
    }
    if (target) {
        target->deliverTouches(std::move(changed));
    }
    return true;
}

QVariant View::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemSceneChange && sequenceActive()) {
        // Taken out of the window mid-touch: the rest of the touch never
        // comes here.
        endSequence();
    }
    return QGraphicsObject::itemChange(change, value);
}

// Ends the sequence early: the recognizers are cancelled and made ready again, but the view's own
// touch methods are not called.
void View::endSequence() {
    for (auto& r : mTracking) {
        r->cancel();
        r->reset();
        r->mInSequence = false;
    }
    mTracking.clear();
    mSequence.clear();
    if (gSequenceOwner == this) {
        gSequenceOwner = nullptr;
    }
}

void View::finishTouches(const QPointF&, bool) {}

}  // namespace kit
