/*
 * Shows one decoded picture in a scroll view that is its own delegate. Either constructor first
 * works out imageScale and the zoom limits from the ratios of view to picture, then calls setUp,
 * which sizes the content, adds the image view and centres it. After that, layoutSubviews keeps a
 * small picture centred and the end of a zoom updates imageScale.
 */
#include "ui/viewer/BoxImageScrollView.h"

#include <algorithm>

#include "platform/Log.h"

using namespace kit;

namespace {

// Height and width ratios of the view to the picture.
struct Ratios {
    double hr = 0;
    double wr = 0;
};

Ratios ratiosOf(const QSizeF& view, const QImage& image) {
    // Zero ratios avoid a division by zero and give a scale of 0 where the scale is taken from
    // them.
    if (image.isNull()) {
        return {};
    }
    return {view.height() / image.height(), view.width() / image.width()};
}

}  // namespace

BoxImageScrollView::BoxImageScrollView(const QRectF& frame, const QImage& image)
    : ScrollView(frame) {
    setShowsIndicators(false);
    setBouncesZoom(false);
    setDecelerationRate(kDecelerationRateFast);
    setDelegate(this);
    const Ratios r = ratiosOf(frame.size(), image);
    imageScale = std::min({r.hr, r.wr, 1.0});
    // The zoom that covers the view in both directions, at least 5. A picture of 4000 by 1000 in a
    // view of 400 by 800 has ratios 0.8 and 0.1, so it is shown at 0.1 and zooms up to 8.
    double maximum = imageScale > 0 ? std::max(r.hr, r.wr) / imageScale : kLeastMaximumZoom;
    setMaximumZoomScale(std::max(maximum, kLeastMaximumZoom));
    setMinimumZoomScale(kMinimumZoom);
    setUp(image);
}

BoxImageScrollView::BoxImageScrollView(const QRectF& frame, const QImage& image, int type,
                                       double maximumZoomScale, double minimumZoomScale)
    : ScrollView(frame) {
    setShowsIndicators(false);
    setDecelerationRate(kDecelerationRateFast);
    setDelegate(this);
    const Ratios r = ratiosOf(frame.size(), image);
    // The two filling types have no cap at 1, so a picture 100 wide in a view 400 wide is enlarged
    // by 4; the fitting form leaves it at its own size.
    imageScale = type == kFitWidthType    ? r.wr
                 : type == kFitHeightType ? r.hr
                                          : std::min({r.hr, r.wr, 1.0});
    setMaximumZoomScale(maximumZoomScale);
    setMinimumZoomScale(minimumZoomScale);
    setUp(image);
}

void BoxImageScrollView::setUp(const QImage& image) {
    platform::logf("BoxImageScrollView imageScale: %f", imageScale);
    const QSizeF size(image.width() * imageScale, image.height() * imageScale);
    // The content first: a subview follows the content's size once it is
    // in it.
    setContentSize(size);
    imageView = new ImageView(QRectF(QPointF(0, 0), size));
    imageView->setImage(image);
    addSubview(imageView);
    layoutSubviews();
}

// The mask set here ties a child to the content's size, which is why setUp sets that size before
// adding the image view.
void BoxImageScrollView::addSubview(View* child) {
    if (child != nullptr) {
        child->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    }
    ScrollView::addSubview(child);
}

void BoxImageScrollView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // The image view does not exist until setUp makes it, and a layout before then has nothing to
    // centre.
    if (imageView == nullptr) {
        return;
    }
    const QRectF frame = imageView->frame();
    const QSizeF area = bounds().size();
    const double x = frame.width() < area.width() ? (area.width() - frame.width()) / 2 : 0;
    const double y = frame.height() < area.height() ? (area.height() - frame.height()) / 2 : 0;
    if (QPointF(x, y) != frame.topLeft()) {
        imageView->setFrame(QRectF(QPointF(x, y), frame.size()));
    }
}

void BoxImageScrollView::scrollViewDidEndZooming(ScrollView&, View*, double scale) {
    imageScale *= scale;
}
