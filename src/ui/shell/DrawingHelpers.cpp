/*
 * Draws dashed lines and cap-inset pictures, puts thin lines around a rectangle, and scales or
 * turns images. The two views paint from their own fields each time draw() runs, while the
 * ImageUtility functions and fixOrientation() keep no state between calls. View sizes are in
 * points, but the pixels of a stretched picture are addressed at two to a point.
 */
#include "ui/shell/DrawingHelpers.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>

#include "ui/kit/Art.h"

DottedLine::DottedLine(const QRectF& frame, int dir) : kit::View(frame), direction(dir) {
    setUserInteractionEnabled(false);
}

std::vector<std::pair<double, double>> DottedLine::segments(double length, int dash, int gap) {
    std::vector<std::pair<double, double>> out;
    // A step of at least 1 keeps the loop moving when dash and gap are both 0. Length 20 with dash
    // 8 and gap 6 steps by 14 and gives (0, 8) and (14, 20), the last dash cut at the end.
    int step = std::max(1, dash + gap);
    for (double s = 0; s < length; s += step) {
        out.push_back({s, std::min(s + dash, length)});
    }
    return out;
}

void DottedLine::draw(QPainter& painter) {
    // A direction other than 0 (horizontal) or 1 (vertical) draws nothing.
    if (direction != 0 && direction != 1) {
        return;
    }
    double w = frame().width();
    double h = frame().height();
    bool horizontal = direction == 0;
    painter.save();
    // Flat caps end each dash exactly at its length; square ones would add half the pen's width at
    // both ends and eat into the gaps.
    painter.setPen(QPen(mRealLineColor, horizontal ? h : w, Qt::SolidLine, Qt::FlatCap));
    for (auto [a, b] : segments(horizontal ? w : h, mRealLineLong, mDottedLineLong)) {
        if (horizontal) {
            painter.drawLine(QPointF(a, 0), QPointF(b, 0));
        } else {
            painter.drawLine(QPointF(0, a), QPointF(0, b));
        }
    }
    painter.restore();
}

ResizableImageView::ResizableImageView(const QRectF& frame, const std::string& name,
                                       const QMarginsF& caps)
    : kit::ImageView(frame, name), mCaps(caps) {}

void ResizableImageView::draw(QPainter& painter) {
    QRectF r = boundingRect();
    QSizeF natural = kit::Art::size(imageName());
    // Without a natural size there is nothing to cut into parts, so the plain drawing takes over.
    if (natural.isEmpty()) {
        kit::ImageView::draw(painter);
        return;
    }
    // Nine parts: corners as they are, edges stretched one way, the middle both.
    QImage src = kit::Art::image(imageName(), 2);
    // Must match the scale asked of kit::Art::image() above, since it turns points into source
    // pixels.
    double s = 2;
    double l = mCaps.left(), t = mCaps.top(), rr = mCaps.right(), b = mCaps.bottom();
    double xs[] = {0, l, natural.width() - rr, natural.width()};
    double ys[] = {0, t, natural.height() - b, natural.height()};
    // With a picture 20 wide, side caps of 4 and a view 100 wide, xs is 0, 4, 16, 20 and xd is 0,
    // 4, 96, 100: the middle 12 points stretch to 92.
    double xd[] = {0, std::min(l, r.width()), std::max(r.width() - rr, 0.0), r.width()};
    double yd[] = {0, std::min(t, r.height()), std::max(r.height() - b, 0.0), r.height()};
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            QRectF from(xs[i] * s, ys[j] * s, (xs[i + 1] - xs[i]) * s, (ys[j + 1] - ys[j]) * s);
            QRectF to(xd[i], yd[j], xd[i + 1] - xd[i], yd[j + 1] - yd[j]);
            // A view narrower than its two caps together gives the middle a negative width, and
            // that part is left out.
            if (from.width() > 0 && from.height() > 0 && to.width() > 0 && to.height() > 0) {
                painter.drawImage(to, src, from);
            }
        }
    }
}

ResizableImageView* ImageUtility::ResizableImage(const std::string& name, const QMarginsF& caps,
                                                 const QRectF& frame) {
    // Nothing here keeps the new view; it is the caller's to place.
    return new ResizableImageView(frame, name, caps);
}

QImage ImageUtility::scaleImage(const QImage& image, double factor) {
    return image.transformed(QTransform::fromScale(factor, factor), Qt::SmoothTransformation);
}

void ImageUtility::AddFrameLineWithSuperView(kit::View* view, const QRectF& f) {
    // The sides are one point taller than the rectangle so that they reach the lower edge of the
    // bottom line, which lies just below it.
    auto* left =
        new kit::ImageView(QRectF(f.x() - 0.5, f.y(), 0.5, f.height() + 1), "tablecell_side");
    auto* right =
        new kit::ImageView(QRectF(f.x() + f.width(), f.y(), 0.5, f.height() + 1), "tablecell_side");
    left->setAutoresizingMask(kit::FlexibleHeight);
    right->setAutoresizingMask(kit::FlexibleHeight);
    auto* bottom =
        new kit::ImageView(QRectF(f.x(), f.y() + f.height(), f.width(), 1), "tablecell_bottom");
    // The sides grow with the view's height, while the bottom line moves down with its lower edge.
    bottom->setAutoresizingMask(kit::FlexibleTopMargin);
    view->addSubview(left);
    view->addSubview(right);
    view->addSubview(bottom);
}

QImage fixOrientation(const QImage& image, ImageOrientation o) {
    using O = ImageOrientation;
    if (o == O::Up) {
        return image;
    }
    // The stored pixels are turned by these to stand upright.
    QTransform t;
    switch (o) {
        case O::Down:
        case O::DownMirrored:
            t.rotate(180);
            break;
        case O::Left:
        case O::LeftMirrored:
            t.rotate(-90);
            break;
        case O::Right:
        case O::RightMirrored:
            t.rotate(90);
            break;
        // UpMirrored comes here: it needs no turn, only the mirroring below.
        default:
            break;
    }
    // A quarter turn swaps the sides: 3000 by 2000 comes out as 2000 by 3000.
    QImage upright = image.transformed(t);
    if (o == O::UpMirrored || o == O::DownMirrored || o == O::LeftMirrored ||
        o == O::RightMirrored) {
        upright = upright.mirrored(true, false);
    }
    return upright;
}
