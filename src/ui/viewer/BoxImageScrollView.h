#pragma once

#include <QImage>

#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// A zoomable picture: the image view at the scale that fits the picture in
// the view (or fills its width or its height, by type), zoomed within the
// given limits, centred while it is smaller than the view.
class BoxImageScrollView : public kit::ScrollView, public kit::ScrollViewDelegate {
public:
    // Types of the second form: fill the width, fill the height; any other
    // fits the picture inside.
    static constexpr int kFitWidthType = 226;
    static constexpr int kFitHeightType = 227;
    static constexpr double kLeastMaximumZoom = 5.0;
    static constexpr double kMinimumZoom = 0.25;

    BoxImageScrollView(const QRectF& frame, const QImage& image);
    BoxImageScrollView(const QRectF& frame, const QImage& image, int type, double maximumZoomScale,
                       double minimumZoomScale);

    // Every subview follows the view's width and height.
    void addSubview(kit::View* child) override;
    void layoutSubviews() override;

    kit::View* viewForZoomingInScrollView(kit::ScrollView&) override { return imageView; }
    void scrollViewDidEndZooming(kit::ScrollView&, kit::View* view, double scale) override;

    kit::ImageView* imageView = nullptr;
    double imageScale = 1;

private:
    void setUp(const QImage& image);
};
