/*
 * Scrolls an inner label through a clipping view when its text is too wide. labelDidScroll
 * measures and sets the pass time, and scroll() animates one pass and posts itself for the next
 * until that time drops to 0.1 seconds or less.
 */
#include "ui/shell/BoxScrollLabel.h"

#include <QFontMetricsF>

#include <chrono>
#include <cmath>

#include "platform/RunLoop.h"

BoxScrollLabel::BoxScrollLabel() : BoxScrollLabel(QRectF()) {}

BoxScrollLabel::BoxScrollLabel(const QRectF& frame) : kit::View(frame) {
    setClipsToBounds(true);
    setBackgroundColor(Qt::transparent);
    mInner = new kit::Label(QRectF(0, 0, frame.width(), frame.height()));
    mInner->setBackgroundColor(Qt::transparent);
    addSubview(mInner);
}

BoxScrollLabel::~BoxScrollLabel() {
    // The posted next pass captures this view, so it is cancelled before the view goes.
    platform::RunLoop::main().cancelOwner(this);
}

void BoxScrollLabel::layoutSubviews() {
    if (mInner == nullptr) {
        return;
    }
    mInner->setFrame(QRectF(0, 0, frame().width(), frame().height()));
}

void BoxScrollLabel::labelDidScroll() {
    if (mInner->text().isEmpty()) {
        return;
    }
    const QFontMetricsF metrics(mInner->font());
    const double w = metrics.horizontalAdvance(mInner->text());
    const double own = frame().width();
    mInner->setFrame(QRectF(0, 0, std::max(w, own), frame().height()));
    if (w > own) {
        const double unit = metrics.horizontalAdvance(QString::fromUtf8("年"));
        // With 80 points of overflow and a 15-point character: floor(5.33) + 11 = 16, times 0.3
        // gives 4.8 seconds.
        mPassTime = unit == 0 ? 0 : (std::floor((w - own) / unit) + 11) * mUnitTime;
        // A chain already running picks up the new time at its next pass; starting another would
        // double the passes.
        if (!mScrolling) {
            scroll();
        }
    } else {
        mPassTime = 0;
    }
}

void BoxScrollLabel::scroll() {
    if (mPassTime <= 0.1) {
        mScrolling = false;
        return;
    }
    mScrolling = true;
    QRectF start = mInner->frame();
    start.moveLeft(0);
    mInner->setFrame(start);
    QRectF end = start;
    end.moveLeft(-start.width());
    kit::View::animate(
        mPassTime, [this, end] { mInner->setFrame(end); }, {}, 0, kit::Curve::Linear);
    platform::RunLoop::main().postDelayed(
        std::chrono::microseconds(std::llround(mPassTime * 1e6)), [this] { scroll(); }, this);
}

void BoxScrollLabel::labelEndScroll() {
    // The pass already posted finds 0 and ends the chain, so isLabelScrolling() stays true until
    // then.
    mPassTime = 0;
    mInner->setFrame(QRectF(0, 0, frame().width(), frame().height()));
}
