#pragma once

#include <QImage>
#include <QRectF>

#include "ui/kit/View.h"

// Draws one picture in the view: unscaled and centred when it fits, else
// fitted inside keeping its proportions. The picture is rendered once at
// the view's size and then let go, so a page keeps only what it drew.
class ShowImageView : public kit::View {
public:
    explicit ShowImageView(const QRectF& frame = {});

    const QImage& imageToShow() const { return mImage; }
    void setImageToShow(const QImage& image);
    // Where a picture of the given size is drawn in a view of the given
    // size.
    static QRectF drawRect(const QSizeF& view, const QSizeF& image);
    // Where the picture was drawn; empty before the first drawing.
    QRectF drawnRect() const { return mDrawn; }
    bool hasRendered() const { return !mRendered.isNull(); }

    void draw(QPainter& painter) override;

private:
    void render();
    QImage mImage;
    QImage mRendered;
    QRectF mDrawn;
};
