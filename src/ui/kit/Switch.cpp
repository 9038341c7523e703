/*
 * Draws an on/off switch whose track is painted from where its knob is shown, and turns taps and
 * drags into mOn. The two rest positions from knobRest() are the shared measure: they bound a
 * drag, decide the side on release and set how far the colour has gone from off to on. Moves shift
 * just the knob; mOn changes when the touch ends, and a cancel sends the knob back.
 */
#include "ui/kit/Switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

namespace kit {

namespace {

constexpr double kInset = 2;

// The round knob: white with a grey rim, so it reads on both track colours.
class Knob : public View {
public:
    using View::View;
    void draw(QPainter& painter) override {
        QRectF r = boundingRect().adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(120, 124, 130), 1));
        painter.setBrush(Qt::white);
        painter.drawEllipse(r);
    }
};

QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

}  // namespace

Switch::Switch(const QRectF& frame) : Control(QRectF(frame.topLeft(), QSizeF(kWidth, kHeight))) {
    mKnob = new Knob(knobRest(false));
    mKnob->setUserInteractionEnabled(false);
    addSubview(mKnob);
}

QRectF Switch::knobRest(bool on) const {
    // At 79 by 27 the knob is 23 across and rests at x = 2 when off and x = 54 when on.
    double d = bounds().height() - 2 * kInset;
    double x = on ? bounds().width() - kInset - d : kInset;
    return {x, kInset, d, d};
}

QRectF Switch::knobFrame() const {
    return mKnob->presentationFrame();
}

void Switch::placeKnob(bool animated) {
    QRectF to = knobRest(mOn);
    if (animated) {
        View* knob = mKnob;
        View::animate(kAnimationDuration, [knob, to] { knob->setFrame(to); });
    } else {
        mKnob->setFrame(to);
    }
    // The track is painted from the knob's place, so the switch itself needs a repaint too.
    update();
}

void Switch::setOn(bool on, bool animated) {
    // A dragged knob is away from its rest, so even an unchanged value has to place it again.
    if (on == mOn && !mDragged) {
        return;
    }
    mOn = on;
    placeKnob(animated);
}

void Switch::draw(QPainter& painter) {
    QRectF r = bounds().adjusted(0.5, 0.5, -0.5, -0.5);
    // The track's colour follows the knob across, so an animated change
    // fades it along.
    double span = knobRest(true).x() - knobRest(false).x();
    double t = span > 0 ? std::clamp((knobFrame().x() - knobRest(false).x()) / span, 0.0, 1.0)
                        : (mOn ? 1.0 : 0.0);
    QColor track = blend(offColor(), onColor(), t);
    if (!isEnabled()) {
        track.setAlphaF(0.5);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(track.darker(130), 1));
    painter.setBrush(track);
    double radius = r.height() / 2;
    painter.drawRoundedRect(r, radius, radius);
    // A bar on the left when on, a ring on the right when off: legible
    // without colour.
    double h = r.height();
    // Each mark sits where the resting knob is not: the bar at x = 20, left of the on knob, and
    // the ring around x = 59, right of the off knob, which ends at 25.
    if (t > 0.5) {
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        double x = r.left() + h * 0.75;
        painter.drawLine(QPointF(x, r.top() + h * 0.3), QPointF(x, r.bottom() - h * 0.3));
    } else {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        double d = h * 0.36;
        painter.drawEllipse(QPointF(r.right() - h * 0.75, r.center().y()), d / 2, d / 2);
    }
}

void Switch::touchesBegan(const QPointF& local) {
    if (!isEnabled()) {
        return;
    }
    mTracking = true;
    mDragged = false;
    mTouchStart = local;
    mKnobStartX = mKnob->frame().x();
    sendActions(ControlEvent::TouchDown);
}

void Switch::touchesMoved(const QPointF& local) {
    if (!mTracking) {
        return;
    }
    double dx = local.x() - mTouchStart.x();
    // A shift of 3 still counts as a tap. Once mDragged is set, moving back under the threshold
    // does not undo it.
    if (!mDragged && std::abs(dx) < kDragThreshold) {
        return;
    }
    mDragged = true;
    QRectF f = mKnob->frame();
    f.moveLeft(std::clamp(mKnobStartX + dx, knobRest(false).x(), knobRest(true).x()));
    mKnob->setFrame(f);
    update();
}

void Switch::touchesEnded(const QPointF& local) {
    if (!mTracking) {
        return;
    }
    mTracking = false;
    bool was = mOn;
    bool now = !mOn;
    if (mDragged) {
        // Let go: the knob goes to the nearer side.
        double middle = (knobRest(false).x() + knobRest(true).x()) / 2;
        // The middle is x = 28: from off, a drag of 30 leaves the knob at 32 and turns on, one of
        // 20 leaves it at 22 and stays off.
        now = mKnob->frame().x() >= middle;
    }
    mOn = now;
    placeKnob(true);
    mDragged = false;
    // The new state is in place before the handlers run. The first may delete the switch, hence
    // the check, and a drag back to its old side sends no ValueChanged.
    QPointer<View> self(this);
    sendActions(bounds().adjusted(-70, -70, 70, 70).contains(local) ? ControlEvent::TouchUpInside
                                                                     : ControlEvent::TouchUpOutside);
    if (self && now != was) {
        sendActions(ControlEvent::ValueChanged);
    }
}

void Switch::touchesCancelled() {
    if (!mTracking) {
        return;
    }
    mTracking = false;
    mDragged = false;
    // The touch has not changed mOn, so this returns the knob to the side it came from.
    placeKnob(true);
}

}  // namespace kit
