#include "ui/viewer/ShowImageView.h"

#include <QPainter>

ShowImageView::ShowImageView(const QRectF& frame) : View(frame) {}

void ShowImageView::setImageToShow(const QImage& image) {
    mImage = image;
    mRendered = QImage();
    mDrawn = QRectF();
    setNeedsDisplay();
}

QRectF ShowImageView::drawRect(const QSizeF& view, const QSizeF& image) {
    double W = view.width(), H = view.height();
    double w = image.width(), h = image.height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) {
        return {};
    }
    if (W > w && H > h) {
        return {(W - w) / 2, (H - h) / 2, w, h};
    }
    if (H / W > h / w) {
        double drawnHeight = W * h / w;
        return {0, (H - drawnHeight) / 2, W, drawnHeight};
    }
    double drawnWidth = H * w / h;
    return {(W - drawnWidth) / 2, 0, drawnWidth, H};
}

// The phone toolkit keeps a view's drawing in its layer and frees the
// picture; Qt asks for the drawing again on every repaint, so the drawing
// is kept as a bitmap of the view's size (at twice its points) instead.
void ShowImageView::render() {
    QSizeF size = bounds().size();
    mDrawn = drawRect(size, mImage.size());
    QImage out(qMax(1, qRound(size.width() * 2)), qMax(1, qRound(size.height() * 2)),
               QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(2);
    out.fill(Qt::transparent);
    if (!mDrawn.isEmpty()) {
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(mDrawn, mImage);
    }
    mRendered = out;
    mImage = QImage();
}

void ShowImageView::draw(QPainter& painter) {
    if (!mImage.isNull()) {
        render();
    }
    if (!mRendered.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(bounds(), mRendered);
    }
}
