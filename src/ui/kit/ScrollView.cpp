/*
 * Scrolls and zooms a content view inside a fixed frame, and builds on that a table that keeps
 * cells only for the rows in sight. Drags, glides and zooms end in applyOffset(), which moves the
 * content view and then tells the delegate. One animation runs at a time: run() holds its step and
 * its end, and a new touch or a new offset drops both. The table is its own scroll delegate, so
 * each move of the offset brings layoutVisible(), which pools the cells that left and asks the
 * source for the rows that came in. reloadData() must run first, because layout and hit tests read
 * the row rectangles it stores.
 */
#include "ui/kit/ScrollView.h"

#include <QGraphicsSceneWheelEvent>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "ui/kit/Controls.h"
#include "ui/kit/Fonts.h"

namespace kit {

namespace {

// One axis of a flung scroll view: the speed falls by the rate every
// millisecond; at an edge it stops there, or with bounce runs a little past
// and springs back.
struct Glide {
    // The overshoot past an edge: a spring of this time constant, made
    // stiffer for fast flings so that it stays within kMaxOvershoot.
    static constexpr double kBounceMs = 60;
    static constexpr double kMaxOvershoot = 120;

    // The start must lie within lo and hi, as onPan() makes sure before it builds one; outside
    // them the logarithm for the edge time may have no value. The rate is below 1, so k is
    // negative.
    Glide(double start, double speed, double rate, double lo, double hi, bool bounces)
        : start(start), speed(speed), k(std::log(rate)), rate(rate), bounces(bounces) {
        rest = start;
        if (std::abs(speed) < 1e-6) {
            return;
        }
        // Where the fling would stop with no edges: the speed summed over endless time. At 1 point
        // per millisecond and a rate of 0.998, k is about -0.002 and the way is about 500 points.
        double free = start - speed / k;
        if (free >= lo && free <= hi) {
            rest = free;
            // Done once less than half a point is left to go.
            double left = std::abs(speed / k);
            // The way left shrinks by the rate each millisecond, so this solves left * rate^ms =
            // 0.5. With 500 points to go at 0.998 that is about 3450 ms; at() then returns the
            // exact resting place.
            endMs = left > 0.5 ? std::log(0.5 / left) / k : 0;
            return;
        }
        edge = speed > 0 ? hi : lo;
        rest = edge;
        // The glide formula of at() solved for the moment it meets the edge. The free path ends
        // beyond the edge, so the logarithm's argument stays above zero; a start right on the edge
        // gives 0.
        edgeMs = std::max(0.0, std::log(1 + (edge - start) * k / speed) / k);
        edgeSpeed = speed * std::pow(rate, edgeMs);
        endMs = edgeMs;
        if (bounces) {
            // The overshoot speed * s * exp(-s / tau) peaks at s = tau with speed * tau / e. At 2
            // points per millisecond tau stays 60 and the peak is about 44 points; at 10 tau drops
            // to about 33, which holds the peak at 120.
            tau = std::min(kBounceMs, M_E * kMaxOvershoot / std::abs(edgeSpeed));
            double s = tau;
            // The search starts at the peak, since before it the overshoot is still growing and a
            // small value would not mean the end. It steps by a millisecond until less than half a
            // point is left.
            while (std::abs(edgeSpeed) * s * std::exp(-s / tau) >= 0.5) {
                s += 1;
            }
            endMs = edgeMs + s;
        }
    }

    // Position after the given milliseconds. Past endMs it is exactly the resting place, so an
    // axis that finishes early holds still while the other one goes on.
    double at(double ms) const {
        if (ms >= endMs) {
            return rest;
        }
        // A negative edgeMs marks a glide that never meets an edge. Without bounce endMs equals
        // edgeMs, so the spring below is not reached.
        if (edgeMs < 0 || ms < edgeMs) {
            return start + speed * (std::pow(rate, ms) - 1) / k;
        }
        double s = ms - edgeMs;
        return edge + edgeSpeed * s * std::exp(-s / tau);
    }

    double start, speed, k, rate;
    bool bounces;
    double rest = 0;
    double endMs = 0;
    double edge = 0;
    double edgeMs = -1;
    double edgeSpeed = 0;
    double tau = 1;
};

// Cubic: fast at first and slow at the end. Half of the time covers 0.875 of the way.
double easeOut(double t) {
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

ScrollView::ScrollView(const QRectF& frame) : View(frame) {
    setClipsToBounds(true);
    mContent = new View(QRectF(0, 0, frame.width(), frame.height()));
    // The base class's method is named outright, since this class's own addSubview() puts children
    // into mContent, which would here be added to itself.
    View::addSubview(mContent);
    mPan = std::make_shared<PanGestureRecognizer>(
        [this](GestureRecognizer& g) { onPan(static_cast<PanGestureRecognizer&>(g)); });
    mPan->setShouldBegin([this](GestureRecognizer& g) {
        return panShouldBegin(static_cast<PanGestureRecognizer&>(g));
    });
    addGestureRecognizer(mPan);
    mPinch = std::make_shared<PinchGestureRecognizer>(
        [this](GestureRecognizer& g) { onPinch(static_cast<PinchGestureRecognizer&>(g)); });
    // The pan goes on beside the pinch; onPan() leaves the offset alone while mZooming is set.
    mPinch->setRecognizesSimultaneously(true);
    mPinch->setShouldBegin(
        [this](GestureRecognizer&) { return zoomView() && mMinimumZoom < mMaximumZoom; });
    addGestureRecognizer(mPinch);
}

ScrollView::~ScrollView() = default;

void ScrollView::addSubview(View* child) {
    mContent->addSubview(child);
}

// The content view is never smaller than the frame, but mContentSize keeps the true size, so the
// padding does not add to the scroll limits.
void ScrollView::setContentSize(const QSizeF& size) {
    mContentSize = size;
    mContent->setFrame(QRectF(-mOffset, QSizeF(std::max(size.width(), frame().width()),
                                               std::max(size.height(), frame().height()))));
}

QPointF ScrollView::minimumOffset() const {
    return {-mInset.left(), -mInset.top()};
}

// Never below the minimum, so content that fits cannot scroll. With 300 points of content in a
// frame of 480 and a top inset of 20, both limits are -20.
QPointF ScrollView::maximumOffset() const {
    QPointF min = minimumOffset();
    return {std::max(min.x(), mContentSize.width() + mInset.right() - frame().width()),
            std::max(min.y(), mContentSize.height() + mInset.bottom() - frame().height())};
}

QPointF ScrollView::clampOffset(const QPointF& o) const {
    return clampOffsetFor(mContentSize, o);
}

// Takes the size as an argument so that a zoom can limit its target offset for a content size that
// is not set yet. The upper limit is held at or above the lower one, as std::clamp requires.
QPointF ScrollView::clampOffsetFor(const QSizeF& size, const QPointF& o) const {
    QPointF min = minimumOffset();
    QPointF max(std::max(min.x(), size.width() + mInset.right() - frame().width()),
                std::max(min.y(), size.height() + mInset.bottom() - frame().height()));
    return {std::clamp(o.x(), min.x(), max.x()), std::clamp(o.y(), min.y(), max.y())};
}

// Changes the limits only; the current offset stays as it is until something sets or clamps it.
void ScrollView::setContentInset(const QMarginsF& inset) {
    mInset = inset;
}

// Takes the offset as given, since a bounce has to go past the limits; callers clamp where they
// need to. The content view moves before the delegate is told, so a delegate that lays out rows
// finds the new offset. The update redraws the scroll indicators.
void ScrollView::applyOffset(const QPointF& offset) {
    mOffset = offset;
    mContent->setFrame(QRectF(-offset, mContent->frame().size()));
    update();
    didScroll();
    if (mDelegate) {
        mDelegate->scrollViewDidScroll(*this);
    }
}

// The offset is not clamped. Only the animated form ends with scrollViewDidEndScrollingAnimation;
// both report the movement itself through applyOffset().
void ScrollView::setContentOffset(const QPointF& offset, bool animated) {
    stopAnimation();
    if (animated) {
        animateTo(offset, kSettleSeconds, false);
    } else {
        applyOffset(offset);
    }
}

// Drops the running animation without calling its end function, so the delegate gets no end call
// for a movement that was cut short. Clearing mStep also shows a step still on the stack that it
// has been replaced.
void ScrollView::stopAnimation() {
    mTimer.invalidate();
    mStep.reset();
    mDone.reset();
    mDecelerating = false;
    mZoomBouncing = false;
}

// Step gets the milliseconds since the start and returns true when finished. Time is read from the
// clock and not counted in ticks, so late ticks skip ahead instead of slowing the movement.
// Callers set mDecelerating or mZoomBouncing after this call, because it clears them.
void ScrollView::run(std::function<bool(double ms)> step, std::function<void()> done) {
    stopAnimation();
    mAnimStart = platform::now();
    mStep = std::make_shared<std::function<bool(double)>>(std::move(step));
    mDone = std::make_shared<std::function<void()>>(std::move(done));
    mTimer.start(std::chrono::milliseconds(8), true, [this] {
        // These copies keep both functions alive during the call, even if a delegate reached from
        // the step stops the animation or starts another one.
        auto step = mStep;
        auto done = mDone;
        if (!step) {
            return;
        }
        double ms = std::chrono::duration<double, std::milli>(platform::now() - mAnimStart).count();
        // If the step started another animation, mStep now belongs to that one, and going on here
        // would stop it.
        if (!(*step)(ms) || mStep != step) {
            return;
        }
        // Stops before the end function runs, so that a new animation started from there is not
        // wiped out.
        stopAnimation();
        if (done && *done) {
            (*done)();
        }
    });
}

void ScrollView::animateTo(const QPointF& target, double seconds, bool decelerating) {
    QPointF from = mOffset;
    // Kept above zero, since the step divides by it.
    double span = std::max(seconds * 1000, 1e-3);
    run(
        [this, from, target, span](double ms) {
            double t = std::min(ms / span, 1.0);
            applyOffset(from + (target - from) * easeOut(t));
            return t >= 1;
        },
        [this, decelerating] {
            if (!mDelegate) {
                return;
            }
            if (decelerating) {
                mDelegate->scrollViewDidEndDecelerating(*this);
            } else {
                mDelegate->scrollViewDidEndScrollingAnimation(*this);
            }
        });
    // Set after run(), which clears it; draw() shows the indicators while it holds.
    mDecelerating = decelerating;
}

bool ScrollView::panShouldBegin(PanGestureRecognizer& pan) {
    if (!mScrollEnabled) {
        return false;
    }
    // A sideways move that this view cannot follow is left to an enclosing
    // scroll view that can (a zoomable page inside a pager).
    QPointF move = pan.translation();
    // An exact diagonal counts as up and down, so this view keeps it.
    bool sideways = std::abs(move.x()) > std::abs(move.y());
    if (!sideways || mPaging || mContentSize.width() > frame().width()) {
        return true;
    }
    for (View* v = superview(); v; v = v->superview()) {
        if (auto* outer = dynamic_cast<ScrollView*>(v)) {
            // An enclosing view counts only if it can move sideways itself. If none can, this view
            // takes the pan after all.
            if (outer->mScrollEnabled &&
                (outer->mPaging || outer->mContentSize.width() > outer->frame().width())) {
                return false;
            }
        }
    }
    return true;
}

void ScrollView::onPan(PanGestureRecognizer& pan) {
    if (!mScrollEnabled) {
        return;
    }
    using State = GestureRecognizer::State;
    if (pan.state() == State::Began) {
        // A finger put down catches a glide in flight, and the drag goes on from the offset it had
        // reached.
        stopAnimation();
        mDragging = true;
        mDragStartOffset = mOffset;
        if (mDelegate) {
            mDelegate->scrollViewWillBeginDragging(*this);
        }
    }
    if (mZooming) {
        // Two fingers move the content through the pinch.
        if (pan.state() == State::Ended || pan.state() == State::Cancelled) {
            mDragging = false;
        }
        return;
    }
    if (pan.state() == State::Began || pan.state() == State::Changed) {
        // The translation counts from the start of the drag, so the start offset is the base and
        // not the current one. A finger 30 points further down lowers the offset by 30.
        QPointF wanted = mDragStartOffset - pan.translation();
        if (mContentSize.width() <= frame().width() && !mPaging) {
            wanted.setX(mOffset.x());
        }
        QPointF clamped = clampOffset(wanted);
        // Beyond the edges the content follows at half the finger's pace.
        QPointF over = wanted - clamped;
        // With a lower limit of 0 and a wanted offset of -40, the content stops at -20 with bounce
        // and at 0 without.
        applyOffset(mBounces ? clamped + over / 2 : clamped);
        return;
    }
    if (pan.state() != State::Ended && pan.state() != State::Cancelled) {
        return;
    }
    // The drag may already have been ended in the zoom branch above; then there is nothing to
    // settle or report.
    if (!mDragging) {
        return;
    }
    mDragging = false;
    // Points per millisecond the content moves (against the finger).
    QPointF speed = pan.state() == State::Ended ? -pan.velocity() / 1000.0 : QPointF();
    // The end of the drag is told before the start of the deceleration, and both before the
    // animation is set up.
    auto tellEnd = [this](bool moves) {
        if (mDelegate) {
            mDelegate->scrollViewDidEndDragging(*this, moves);
            if (moves) {
                mDelegate->scrollViewWillBeginDecelerating(*this);
            }
        }
    };
    QPointF clamped = clampOffset(mOffset);
    // Pages and content pulled past an edge ease to a fixed target. Only a start within the limits
    // gets past this branch to the glide, which depends on it.
    if (mPaging || clamped != mOffset) {
        QPointF target = clamped;
        if (mPaging) {
            double w = frame().width();
            double h = frame().height();
            double page = mDragStartOffset.x() / w;
            double next = std::round(mOffset.x() / w);
            // A flick faster than 300 points per second goes one page from where the drag began,
            // however short it was. From page 1 it leads to 2 or 0; from 1.5, caught between
            // pages, to 2 or 1. Slower drags go to the nearest page.
            if (std::abs(speed.x()) > 0.3) {
                next = speed.x() > 0 ? std::floor(page) + 1 : std::ceil(page) - 1;
            }
            double pageY = std::round(mOffset.y() / h);
            target =
                clampOffset(QPointF(next * w, mContentSize.height() > h ? pageY * h : mOffset.y()));
        }
        // Half a point or less is not worth an animation; the delegate then hears that nothing
        // moves on, and the offset stays where it is.
        bool moves = QLineF(target, mOffset).length() > 0.5;
        tellEnd(moves);
        if (moves) {
            animateTo(target, kSettleSeconds, true);
        }
        return;
    }
    if (mContentSize.width() <= frame().width()) {
        speed.setX(0);
    }
    QPointF lo = minimumOffset();
    QPointF hi = maximumOffset();
    // Each axis glides by itself and may meet its edge at a different time. A cancelled pan has
    // speed zero, so both end at 0 ms and nothing moves.
    Glide x(mOffset.x(), speed.x(), mDecelerationRate, lo.x(), hi.x(), mBounces);
    Glide y(mOffset.y(), speed.y(), mDecelerationRate, lo.y(), hi.y(), mBounces);
    bool moves = x.endMs > 0 || y.endMs > 0;
    tellEnd(moves);
    if (!moves) {
        return;
    }
    // The glides are copied into the step, which runs after this method has returned. The slower
    // axis decides when it is over.
    run(
        [this, x, y](double ms) {
            applyOffset(QPointF(x.at(ms), y.at(ms)));
            return ms >= x.endMs && ms >= y.endMs;
        },
        [this] {
            if (mDelegate) {
                mDelegate->scrollViewDidEndDecelerating(*this);
            }
        });
    mDecelerating = true;
}

// Asks the delegate afresh at each call. A view outside the content counts as none, which turns
// zooming off.
View* ScrollView::zoomView() {
    View* v = mDelegate ? mDelegate->viewForZoomingInScrollView(*this) : nullptr;
    return v && v->isDescendantOf(mContent) ? v : nullptr;
}

// If the maximum is set below the minimum, the minimum wins and the range stays valid for
// std::clamp.
double ScrollView::clampScale(double scale) const {
    return std::clamp(scale, mMinimumZoom, std::max(mMinimumZoom, mMaximumZoom));
}

// The content size must be set before the offset, because the limits and the content frame depend
// on it. The delegate comes last and sees scale, size and offset in agreement.
void ScrollView::applyZoomAt(double scale, const QPointF& offset) {
    View* v = zoomView();
    if (!v || scale <= 0) {
        return;
    }
    mZoomScale = scale;
    // The zoomed view keeps its bounds; the scale makes its frame, which
    // starts at the content's corner and gives the content its size.
    QSizeF size = v->bounds().size() * scale;
    v->setAffineTransform(QTransform::fromScale(scale, scale));
    v->setFrame(QRectF(QPointF(0, 0), size));
    setContentSize(size);
    applyOffset(clampOffsetFor(size, offset));
    layoutSubviews();
    if (mDelegate) {
        mDelegate->scrollViewDidZoom(*this);
    }
}

// The anchor is in the zoomed view's own unscaled points, the other point in this view's. Anchor
// 100 at scale 2 lies at 200 in the content; to show it at 50 the offset must be 150. The limits
// may still shift it.
void ScrollView::applyZoom(double scale, const QPointF& anchor, const QPointF& at) {
    applyZoomAt(scale, anchor * scale - at);
}

void ScrollView::animateZoom(double scale, const QPointF& offset, bool tellBegin) {
    View* v = zoomView();
    if (!v) {
        return;
    }
    if (tellBegin && mDelegate) {
        mDelegate->scrollViewWillBeginZooming(*this, v);
    }
    double fromScale = mZoomScale;
    QPointF fromOffset = mOffset;
    // Limited for the final size, since mContentSize still holds the one at the start.
    QPointF toOffset = clampOffsetFor(v->bounds().size() * scale, offset);
    // The view may be deleted while the animation runs; the delegate then gets null instead of a
    // dangling pointer.
    QPointer<View> zoomed(v);
    run(
        [this, fromScale, scale, fromOffset, toOffset](double ms) {
            double t = std::min(ms / (kZoomSeconds * 1000), 1.0);
            double e = easeOut(t);
            // Scale and offset move by the same fraction. As the offset for a fixed point is
            // linear in the scale, that point stays in place on the way, as long as no limit cuts
            // in.
            applyZoomAt(fromScale + (scale - fromScale) * e,
                        fromOffset + (toOffset - fromOffset) * e);
            return t >= 1;
        },
        [this, zoomed, scale] {
            if (mDelegate) {
                mDelegate->scrollViewDidEndZooming(*this, zoomed.data(), scale);
            }
        });
    mZoomBouncing = true;
}

void ScrollView::setZoomScale(double scale, bool animated) {
    View* v = zoomView();
    if (!v) {
        return;
    }
    stopAnimation();
    double to = clampScale(scale);
    // About the middle of what is shown.
    QPointF at(frame().width() / 2, frame().height() / 2);
    // Mapped through the scene while the old scale still holds; the result is in the zoomed view's
    // own points and stays valid at the new scale.
    QPointF anchor = v->mapFromScene(mapToScene(at));
    QPointF offset = anchor * to - at;
    if (animated) {
        animateZoom(to, offset, true);
    } else {
        applyZoomAt(to, offset);
    }
}

// The rectangle is in the zoomed view's own points. The smaller ratio makes all of it fit: 100 by
// 100 in a frame of 320 by 480 gives 3.2, unless the zoom limits say otherwise.
void ScrollView::zoomToRect(const QRectF& rect, bool animated) {
    View* v = zoomView();
    if (!v || rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    stopAnimation();
    double w = frame().width();
    double h = frame().height();
    double to = clampScale(std::min(w / rect.width(), h / rect.height()));
    QPointF offset = rect.center() * to - QPointF(w / 2, h / 2);
    if (animated) {
        animateZoom(to, offset, true);
    } else {
        applyZoomAt(to, offset);
    }
}

void ScrollView::onPinch(PinchGestureRecognizer& pinch) {
    using State = GestureRecognizer::State;
    View* v = zoomView();
    if (!v) {
        // The delegate may withdraw its view in the middle of a pinch; clearing the flag gives the
        // content back to the pan.
        mZooming = false;
        return;
    }
    if (pinch.state() == State::Began) {
        stopAnimation();
        mZooming = true;
        mPinchStartScale = mZoomScale;
        // The point under the fingers when they came down stays under
        // their midpoint (the content has not moved since).
        mPinchAnchor = pinch.startLocationInView(v);
        if (mDelegate) {
            mDelegate->scrollViewWillBeginZooming(*this, v);
        }
    }
    if (!mZooming) {
        return;
    }
    if (pinch.state() == State::Began || pinch.state() == State::Changed) {
        double scale = mPinchStartScale * pinch.scale();
        double limit = clampScale(scale);
        // With a maximum of 4, fingers asking for 16 get 4 * sqrt(4) = 8; with a minimum of 1,
        // asking for 0.25 gives 0.5.
        if (scale != limit) {
            // Past a limit the zoom follows the fingers at half their pace
            // (in proportion), or not at all without bounce.
            scale = mBouncesZoom ? limit * std::sqrt(scale / limit) : limit;
        }
        applyZoom(scale, mPinchAnchor, pinch.locationInView(this));
        return;
    }
    if (pinch.state() != State::Ended && pinch.state() != State::Cancelled) {
        return;
    }
    mZooming = false;
    // onPan() subtracts the whole translation from the start offset. Adding it here makes the next
    // result equal the current offset, so the content does not jump.
    if (mDragging) {
        // A finger left down drags on from here.
        mDragStartOffset = mOffset + mPan->translation();
    }
    double limit = clampScale(mZoomScale);
    if (std::abs(limit - mZoomScale) > 1e-9) {
        // Springs back to the limit about the last midpoint of the fingers. The start was told
        // when the pinch began, hence false; the end is told when the spring is done.
        animateZoom(limit, mPinchAnchor * limit - pinch.locationInView(this), false);
        return;
    }
    if (mDelegate) {
        mDelegate->scrollViewDidEndZooming(*this, v, mZoomScale);
    }
}

void ScrollView::wheelEvent(QGraphicsSceneWheelEvent* event) {
    View* v = zoomView();
    if (!(event->modifiers() & Qt::ControlModifier) || !v || mMinimumZoom >= mMaximumZoom ||
        event->delta() == 0 || !receivesTouches()) {
        // A plain wheel turn is left for Qt to offer to another item.
        event->ignore();
        return;
    }
    event->accept();
    // Each notch zooms by a step, about the pointer.
    stopAnimation();
    // A full notch is a delta of 120. A delta of 240 applies the step twice, -120 divides by it,
    // and four small turns of 30 add up to one notch.
    double to = clampScale(mZoomScale * std::pow(kWheelZoomStep, event->delta() / 120.0));
    QPointF anchor = v->mapFromScene(event->scenePos());
    if (mDelegate) {
        mDelegate->scrollViewWillBeginZooming(*this, v);
    }
    applyZoom(to, anchor, event->pos());
    if (mDelegate) {
        mDelegate->scrollViewDidEndZooming(*this, v, mZoomScale);
    }
}

// Run again for a new frame, because the content view has to stay at least as large as the frame.
void ScrollView::layoutSubviews() {
    setContentSize(mContentSize);
}

void ScrollView::draw(QPainter& painter) {
    if (!(mDragging || mDecelerating)) {
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    double w = frame().width();
    double h = frame().height();
    if (mShowsVertical && mContentSize.height() > h) {
        // The bar takes the share of the track that the frame takes of the content, but at least
        // 20 points. For 1600 points in a frame of 400 it is 100 long, and at offset 600 it starts
        // at 150. The clamp keeps it inside the frame during a bounce.
        double len = std::max(20.0, h * h / mContentSize.height());
        double y = (h - len) * std::clamp(mOffset.y() / (mContentSize.height() - h), 0.0, 1.0);
        painter.drawRoundedRect(QRectF(w - 5, y, 3, len), 1.5, 1.5);
    }
    if (mShowsHorizontal && mContentSize.width() > w) {
        double len = std::max(20.0, w * w / mContentSize.width());
        double x = (w - len) * std::clamp(mOffset.x() / (mContentSize.width() - w), 0.0, 1.0);
        painter.drawRoundedRect(QRectF(x, h - 5, len, 3), 1.5, 1.5);
    }
}

TableViewCell::TableViewCell(const std::string& reuseIdentifier)
    : View(QRectF(0, 0, 320, 44)), mReuseIdentifier(reuseIdentifier) {
    setBackgroundColor(Qt::white);
    mContentView = new View(bounds());
    mContentView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mContentView->setUserInteractionEnabled(false);
    addSubview(mContentView);
}

Label* TableViewCell::textLabel() {
    if (!mTextLabel) {
        mTextLabel = new Label(QRectF(15, 0, frame().width() - 30, frame().height()));
        mTextLabel->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        mContentView->addSubview(mTextLabel);
    }
    return mTextLabel;
}

void TableViewCell::setEditing(bool editing, bool animated) {
    (void)animated;
    mEditing = editing;
}

namespace {

// The selected background of a row that has none of its own.
class SelectionFill : public View {
public:
    explicit SelectionFill(SelectionStyle style) : mStyle(style) {
        setUserInteractionEnabled(false);
    }
    void draw(QPainter& painter) override {
        QRectF r = bounds();
        if (mStyle == SelectionStyle::Gray) {
            painter.fillRect(r, QColor(217, 217, 217));
            return;
        }
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, QColor(5, 140, 245));
        gradient.setColorAt(1, QColor(1, 93, 230));
        painter.fillRect(r, gradient);
    }
    SelectionStyle style() const { return mStyle; }

private:
    SelectionStyle mStyle;
};

}  // namespace

void TableViewCell::setSelectionStyle(SelectionStyle style) {
    if (style == mSelectionStyle) {
        return;
    }
    mSelectionStyle = style;
    // A background set by the caller is kept. The default fill has its style fixed when made, so
    // it is deleted here and updateSelection() makes another when needed.
    if (mOwnBackground && mSelectedBackground) {
        // The default fill follows the style.
        delete mSelectedBackground;
        mSelectedBackground = nullptr;
        mOwnBackground = false;
    }
    updateSelection(false);
}

// The cell takes the view over and deletes the one before it. Null brings back the default fill at
// the next selection.
void TableViewCell::setSelectedBackgroundView(View* view) {
    if (view == mSelectedBackground) {
        return;
    }
    delete mSelectedBackground;
    mSelectedBackground = view;
    mOwnBackground = false;
    if (view) {
        view->setUserInteractionEnabled(false);
        view->setHidden(true);
        insertSubviewBelow(view, mContentView);
    }
    updateSelection(false);
}

bool TableViewCell::showsSelection() const {
    return mSelectionStyle != SelectionStyle::None && mSelectedBackground &&
           !mSelectedBackground->isHidden() && mSelectedBackground->alpha() > 0;
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    mHighlighted = highlighted;
    updateSelection(animated);
}

void TableViewCell::setSelected(bool selected, bool animated) {
    mSelected = selected;
    updateSelection(animated);
}

void TableViewCell::updateSelection(bool animated) {
    // Press and selection share one background, so lifting the finger from a selected row leaves
    // it showing.
    const bool show = (mHighlighted || mSelected) && mSelectionStyle != SelectionStyle::None;
    if (show && !mSelectedBackground) {
        mSelectedBackground = new SelectionFill(mSelectionStyle);
        mOwnBackground = true;
        insertSubviewBelow(mSelectedBackground, mContentView);
    }
    View* background = mSelectedBackground;
    if (!background) {
        return;
    }
    // Showing is immediate even when animation was asked for; only hiding fades. Setting the alpha
    // undoes a fade that has already begun.
    if (show) {
        background->setFrame(bounds());
        background->setHidden(false);
        background->setAlpha(1);
        return;
    }
    if (background->isHidden()) {
        return;
    }
    if (!animated) {
        background->setHidden(true);
        return;
    }
    // The fade ends later, when the cell or its background may be gone; the guarded pointers turn
    // null then.
    QPointer<View> fading(background);
    QPointer<TableViewCell> self(this);
    View::animate(
        kDeselectDuration, [fading] { fading->setAlpha(0); },
        [fading, self](bool) {
            // Pressed or selected again meanwhile: it stays.
            if (fading && self && !(self->mHighlighted || self->mSelected)) {
                fading->setHidden(true);
                // Put back to opaque once hidden, ready for the next showing.
                fading->setAlpha(1);
            }
        });
}

void TableViewCell::layoutSubviews() {
    mContentView->setFrame(bounds());
    if (mSelectedBackground) {
        mSelectedBackground->setFrame(bounds());
    }
}

// Follows a touch on the table without ever taking it: the row under it
// is highlighted until the touch ends, moves away or becomes a scroll.
class TableView::RowPress : public GestureRecognizer {
public:
    RowPress() : GestureRecognizer(nullptr) {}
    void touchBegan(const QPointF& scene) override {
        mStart = mNow = scene;
        if (auto* t = table()) {
            t->pressRow(scene);
        }
    }
    void touchMoved(const QPointF& scene) override {
        mNow = scene;
        if (QLineF(mStart, mNow).length() > TapGestureRecognizer::kSlop) {
            release();
        }
    }
    void touchEnded(const QPointF&) override { release(); }
    // Also lets go of the row when the touch ends for this recognizer without touchEnded(). A
    // second release does nothing.
    void reset() override {
        GestureRecognizer::reset();
        release();
    }

private:
    // None once the table is gone (a tap may close its screen).
    TableView* table() const { return static_cast<TableView*>(view()); }
    void release() {
        if (auto* t = table()) {
            t->releasePress();
        }
    }
};

TableView::TableView(const QRectF& frame) : ScrollView(frame) {
    setBackgroundColor(Qt::white);
    // The table needs the scroll calls for its own layout, so it takes the delegate's place and
    // passes them on to mScrollDelegate.
    setDelegate(this);
    auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) { onTap(g); });
    addGestureRecognizer(tap);
    addGestureRecognizer(std::make_shared<RowPress>());
}

// Pooled cells are out of the view tree, so nothing else would delete them. Visible ones are still
// subviews and are left to the tree.
TableView::~TableView() {
    for (auto& [id, cell] : mPool) {
        delete cell;
    }
}

// Counts the rows stored by the last reloadData(), without asking the source.
int TableView::numberOfRows(int section) const {
    int n = 0;
    for (const auto& r : mRows) {
        n += r.path.section == section;
    }
    return n;
}

void TableView::reloadData() {
    for (auto& [path, cell] : mVisible) {
        cell->removeFromSuperview();
        // The cells on screen go into the pool first, so the source can use them again for the new
        // rows.
        mPool.emplace(cell->reuseIdentifier(), cell);
    }
    mVisible.clear();
    mSelectedPath.reset();
    mPressedPath.reset();
    for (auto& [s, v] : mHeaderViews) {
        delete v;
    }
    mHeaderViews.clear();
    mRows.clear();
    mHeaders.clear();
    if (!mSource) {
        setContentSize(QSizeF(frame().width(), 0));
        return;
    }
    // Runs down the table as headers and rows are stacked. A header of 20 and two rows of 44 put
    // the rows at 20 and 64 and make the content 108 high.
    double y = 0;
    int sections = mSource->numberOfSections(*this);
    for (int s = 0; s < sections; ++s) {
        double hh = mTableDelegate ? mTableDelegate->heightForHeader(*this, s) : 0;
        if (hh > 0) {
            mHeaders.push_back({s, QRectF(0, y, frame().width(), hh)});
            y += hh;
        }
        int rows = mSource->numberOfRows(*this, s);
        for (int r = 0; r < rows; ++r) {
            double h = mTableDelegate ? mTableDelegate->heightForRow(*this, {s, r}) : 44;
            mRows.push_back({{s, r}, QRectF(0, y, frame().width(), h)});
            y += h;
        }
    }
    setContentSize(QSizeF(frame().width(), y));
    // Fewer rows may leave the old offset past the new end, so it is clamped. This also stops a
    // glide that was aimed at the old content.
    setContentOffset(
        QPointF(contentOffset().x(),
                std::clamp(contentOffset().y(), minimumOffset().y(), maximumOffset().y())));
    layoutVisible();
}

// Null means that the source has to make a new cell. A cell handed out leaves the pool, so it
// cannot serve two rows.
TableViewCell* TableView::dequeueReusableCell(const std::string& identifier) {
    auto found = mPool.find(identifier);
    if (found == mPool.end()) {
        return nullptr;
    }
    TableViewCell* cell = found->second;
    mPool.erase(found);
    cell->prepareForReuse();
    return cell;
}

// Cells that left the view are pooled before new rows are filled, so one scroll step can move a
// cell from one end to the other. Rows that only touch the edge do not count as seen: at offset
// 100 a row from 56 to 100 is out.
void TableView::layoutVisible() {
    QRectF seen(contentOffset(), frame().size());
    std::map<IndexPath, TableViewCell*> keep;
    for (auto& [path, cell] : mVisible) {
        QRectF r = rectForRow(path);
        if (r.intersects(seen)) {
            keep[path] = cell;
        } else {
            cell->removeFromSuperview();
            mPool.emplace(cell->reuseIdentifier(), cell);
        }
    }
    mVisible = std::move(keep);
    for (const auto& row : mRows) {
        if (!row.rect.intersects(seen) || mVisible.count(row.path)) {
            continue;
        }
        TableViewCell* cell = mSource->cellForRow(*this, row.path);
        // The row stays blank and is asked for again at the next layout.
        if (!cell) {
            continue;
        }
        cell->setFrame(row.rect);
        if (cell->isEditing() != mEditing) {
            cell->setEditing(mEditing, false);
        }
        // A reused cell keeps nothing of the row it showed before.
        cell->setHighlighted(mPressedPath == row.path, false);
        cell->setSelected(mSelectedPath == row.path, false);
        addSubview(cell);
        mVisible[row.path] = cell;
    }
    for (const auto& [section, rect] : mHeaders) {
        bool shown = rect.intersects(seen);
        auto found = mHeaderViews.find(section);
        // A header is made when first seen and then kept, even out of sight, until reloadData()
        // deletes it.
        if (shown && found == mHeaderViews.end() && mTableDelegate) {
            if (View* header = mTableDelegate->viewForHeader(*this, section)) {
                header->setFrame(rect);
                addSubview(header);
                mHeaderViews[section] = header;
            }
        }
    }
}

// Finds only rows that have a cell now; for rows out of sight it returns null, which callers must
// expect.
TableViewCell* TableView::cellForRow(const IndexPath& path) const {
    auto found = mVisible.find(path);
    return found == mVisible.end() ? nullptr : found->second;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> out;
    for (auto& [p, c] : mVisible) {
        out.push_back(c);
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [p, c] : mVisible) {
        out.push_back(p);
    }
    return out;
}

QRectF TableView::rectForRow(const IndexPath& path) const {
    for (const auto& r : mRows) {
        if (r.path == path) {
            return r.rect;
        }
    }
    return {};
}

// The point is in content coordinates. QRectF counts its edges as inside, so a point on the line
// between two rows goes to the upper one; headers and empty space give none.
std::optional<IndexPath> TableView::indexPathForRowAt(const QPointF& p) const {
    for (const auto& r : mRows) {
        if (r.rect.contains(p)) {
            return r.path;
        }
    }
    return std::nullopt;
}

// Only visible cells are told here; the others get the state from layoutVisible() when they come
// into view.
void TableView::setEditing(bool editing, bool animated) {
    mEditing = editing;
    for (auto& [p, cell] : mVisible) {
        cell->setEditing(editing, animated);
    }
}

void TableView::onTap(GestureRecognizer& tap) {
    auto path = indexPathForRowAt(tap.locationInView(contentView()));
    if (!path || tapTakenByRowButton(tap)) {
        return;
    }
    releasePress();
    // While editing, the row is not selected, but the delegate still hears of the tap.
    if (!mEditing) {
        selectRow(*path, false);
    }
    if (mTableDelegate) {
        mTableDelegate->didSelectRow(*this, *path);
    }
}

bool TableView::tapTakenByRowButton(const GestureRecognizer& tap) const {
    // Where the table's tap takes the touch from the views of its rows,
    // their buttons never act; where it leaves it to them, a button acts on
    // the tap it began, and the row under it is not selected as well.
    if (tap.cancelsTouchesInView()) {
        return false;
    }
    auto* button = dynamic_cast<Button*>(View::touchedView());
    // A disabled button does not hold the tap back, so the row under it is selected as usual.
    return button != nullptr && button->isEnabled() && isAncestorOf(button);
}

// One row at most is selected. A row out of sight only has its path stored, and its cell is marked
// when layoutVisible() fetches it. The delegate is not told; onTap() does that.
void TableView::selectRow(const IndexPath& path, bool animated) {
    if (mSelectedPath && *mSelectedPath != path) {
        deselectRow(*mSelectedPath, false);
    }
    mSelectedPath = path;
    if (auto* cell = cellForRow(path)) {
        cell->setSelected(true, animated);
    }
}

void TableView::deselectRow(const IndexPath& path, bool animated) {
    if (mSelectedPath == path) {
        mSelectedPath.reset();
    }
    if (auto* cell = cellForRow(path)) {
        cell->setSelected(false, animated);
    }
}

void TableView::pressRow(const QPointF& scene) {
    releasePress();
    if (mEditing) {
        return;
    }
    auto path = indexPathForRowAt(contentView()->mapFromScene(scene));
    if (!path) {
        return;
    }
    // Stored apart from the cell, so layoutVisible() can highlight the right row if its cell is
    // fetched during the press.
    mPressedPath = path;
    if (auto* cell = cellForRow(*path)) {
        cell->setHighlighted(true);
    }
}

void TableView::releasePress() {
    if (!mPressedPath) {
        return;
    }
    // Copied first, because the reset below would leave nothing to look the cell up by.
    IndexPath path = *mPressedPath;
    mPressedPath.reset();
    if (auto* cell = cellForRow(path)) {
        cell->setHighlighted(false);
    }
}

void TableView::scrollViewDidScroll(ScrollView& s) {
    // The rows are brought up to date before the outer delegate is told, so it can ask for the
    // visible cells at the new offset.
    layoutVisible();
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidScroll(s);
    }
}

void TableView::scrollViewWillBeginDragging(ScrollView& s) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewWillBeginDragging(s);
    }
}

void TableView::scrollViewDidEndDragging(ScrollView& s, bool decelerate) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidEndDragging(s, decelerate);
    }
}

void TableView::scrollViewDidEndDecelerating(ScrollView& s) {
    if (mScrollDelegate) {
        mScrollDelegate->scrollViewDidEndDecelerating(s);
    }
}

}  // namespace kit
