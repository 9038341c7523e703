#pragma once

#include <array>
#include <optional>
#include <string>

#include "ui/kit/Control.h"
#include "ui/kit/Controls.h"

namespace kit {

// A value between a minimum and a maximum chosen by dragging a thumb along
// a track. The track left of the thumb shows the minimum track image, the
// rest the maximum track image; each image, and the thumb's, may differ by
// state. A continuous slider sends ValueChanged while the thumb moves, a
// non-continuous one once when it is let go. Touches that do not start on
// the thumb move nothing.
class Slider : public Control {
public:
    static constexpr double kDefaultThumb = 23;
    static constexpr double kDefaultTrack = 4;
    static constexpr double kAnimationDuration = 0.2;

    explicit Slider(const QRectF& frame = {});

    double minimumValue() const { return mMinimum; }
    void setMinimumValue(double value);
    double maximumValue() const { return mMaximum; }
    void setMaximumValue(double value);
    double value() const { return mValue; }
    // Clamped to the range; animated moves the thumb on the kit's clock.
    void setValue(double value, bool animated = false);
    bool isContinuous() const { return mContinuous; }
    void setContinuous(bool on) { mContinuous = on; }

    void setThumbImage(const std::string& name, ControlState state = ControlState::Normal);
    std::string thumbImage(ControlState state = ControlState::Normal) const;
    std::string currentThumbImage() const { return thumbImage(state()); }
    void setMinimumTrackImage(const std::string& name, ControlState state = ControlState::Normal);
    std::string minimumTrackImage(ControlState state = ControlState::Normal) const;
    void setMaximumTrackImage(const std::string& name, ControlState state = ControlState::Normal);
    std::string maximumTrackImage(ControlState state = ControlState::Normal) const;
    ControlState state() const;

    // Geometry in the slider: the track, and the thumb for a value.
    QRectF trackRect() const;
    QRectF thumbRect(double value) const;
    // The thumb where it is shown now (moving while animated).
    QRectF currentThumbRect() const;

    void layoutSubviews() override;
    void touchesBegan(const QPointF& local) override;
    void touchesMoved(const QPointF& local) override;
    void touchesEnded(const QPointF& local) override;
    void touchesCancelled() override;

private:
    using Images = std::array<std::optional<std::string>, 4>;
    static std::string pick(const Images& images, ControlState state);
    QSizeF thumbSize() const;
    double valueForThumbLeft(double x) const;
    void place(double value, bool animated);
    void refreshImages();

    double mMinimum = 0;
    double mMaximum = 1;
    double mValue = 0;
    bool mContinuous = true;
    Images mThumb;
    Images mMinTrack;
    Images mMaxTrack;
    double mGrabOffset = 0;
    double mValueAtGrab = 0;
    class SliderPiece* mMinTrackView = nullptr;
    class SliderPiece* mMaxTrackView = nullptr;
    class SliderPiece* mThumbView = nullptr;
};

}  // namespace kit
