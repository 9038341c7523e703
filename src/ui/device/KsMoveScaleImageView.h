#pragma once

#include "ui/kit/Controls.h"

// The picture of the avatar editor: one finger moves it, two move and scale
// it (scale kept within 0.4 and 3.9); it is never turned. It changes only
// its own transform and reads touches in its own coordinates.
class KsMoveScaleImageView : public kit::ImageView {
public:
    static constexpr double kMinScale = 0.4;
    static constexpr double kMaxScale = 3.9;

    using kit::ImageView::ImageView;

    bool handlesTouches() const override { return true; }
    void touchPointsBegan(const std::vector<kit::Touch>&, const kit::TouchEvent&) override {}
    void touchPointsEnded(const std::vector<kit::Touch>&, const kit::TouchEvent&) override {}
    void touchPointsMoved(const std::vector<kit::Touch>& touches,
                          const kit::TouchEvent& event) override;
    // The distance of two points, cut to a whole number.
    static int distanceBetweenPoint1(const QPointF& a, const QPointF& b);
};
