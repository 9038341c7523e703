#pragma once

#include "ui/kit/Control.h"

namespace kit {

// An on/off switch of a fixed size: a rounded track with a round knob that
// slides to the right when on. A tap toggles it; a drag takes the knob
// along and leaves it on the side it is let go. Changes made by the user
// send ValueChanged; setOn does not.
class Switch : public Control {
public:
    static constexpr double kWidth = 79;
    static constexpr double kHeight = 27;
    static constexpr double kAnimationDuration = 0.2;
    static constexpr double kDragThreshold = 4;

    // Takes the frame's origin; the size is the switch's own.
    explicit Switch(const QRectF& frame = {});

    bool isOn() const { return mOn; }
    void setOn(bool on, bool animated = false);

    // Where the knob is shown now (its presentation), in the switch.
    QRectF knobFrame() const;

    void draw(QPainter& painter) override;
    void touchesBegan(const QPointF& local) override;
    void touchesMoved(const QPointF& local) override;
    void touchesEnded(const QPointF& local) override;
    void touchesCancelled() override;

    // The track's colours: the white knob and marks stand out of both.
    static QColor onColor() { return QColor(46, 139, 87); }
    static QColor offColor() { return QColor(142, 148, 156); }

private:
    QRectF knobRest(bool on) const;
    void placeKnob(bool animated);
    View* mKnob = nullptr;
    bool mOn = false;
    QPointF mTouchStart;
    double mKnobStartX = 0;
    bool mDragged = false;
};

}  // namespace kit
