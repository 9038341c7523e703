#include "ui/device/KsMoveScaleImageView.h"

#include <cmath>

namespace {

bool ksMoveScaleInRange(const QTransform& t) {
    return t.m11() > KsMoveScaleImageView::kMinScale && t.m11() < KsMoveScaleImageView::kMaxScale;
}

QPointF ksMoveScaleWhole(const QPointF& p) {
    return QPointF(std::trunc(p.x()), std::trunc(p.y()));
}

}  // namespace

int KsMoveScaleImageView::distanceBetweenPoint1(const QPointF& a, const QPointF& b) {
    return static_cast<int>(std::hypot(b.x() - a.x(), b.y() - a.y()));
}

void KsMoveScaleImageView::touchPointsMoved(const std::vector<kit::Touch>&,
                                            const kit::TouchEvent& event) {
    const auto& all = event.allTouches;
    if (all.size() == 1) {
        const QPointF d = all[0].locationInView(this) - all[0].previousLocationInView(this);
        QTransform t = affineTransform();
        t.translate(d.x(), d.y());
        setAffineTransform(t);
        return;
    }
    if (all.size() != 2) {
        return;
    }
    const QTransform t0 = affineTransform();
    const QPointF a = all[0].locationInView(this);
    const QPointF b = all[1].locationInView(this);
    const QPointF pa = all[0].previousLocationInView(this);
    const QPointF pb = all[1].previousLocationInView(this);
    // An accepted move or scale is not followed by a further translate by
    // a finger's offset from the view's centre: that threw the picture by
    // the offset on every step, out of the window within a few.
    const QPointF move = ksMoveScaleWhole((a + b) / 2) - ksMoveScaleWhole((pa + pb) / 2);
    QTransform moved = t0;
    moved.translate(move.x(), move.y());
    if (ksMoveScaleInRange(moved)) {
        setAffineTransform(moved);
    }
    const int now = distanceBetweenPoint1(a, b);
    const int before = distanceBetweenPoint1(pa, pb);
    // Two fingers that touched the same point give no proportion to scale by.
    if (before > 0 && now > 0) {
        const double s = double(now) / before;
        QTransform scaled = affineTransform();
        scaled.scale(s, s);
        if (ksMoveScaleInRange(scaled)) {
            setAffineTransform(scaled);
        }
    }
    const double scale = affineTransform().m11();
    if ((t0.m11() > 3.85 && scale > 3.8) || (t0.m11() < 0.41 && scale < 0.42)) {
        setAffineTransform(t0);
    }
}
