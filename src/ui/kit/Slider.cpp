/*
 * Lays out a slider from three child pieces, two track parts and a thumb, and turns drags into
 * values. Value and range setters, image changes, layout and drags all end in place(), which
 * derives the three frames from the value, the range and the current pictures. thumbRect() maps a
 * value to a thumb position and valueForThumbLeft() maps it back, so both must use the same travel
 * room. mTracking lasts from a touch on the thumb to its end or cancel; state() reads it, so the
 * images are refreshed after each change of it.
 */
#include "ui/kit/Slider.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "ui/kit/Art.h"

namespace kit {

// One part of the slider: a picture by art name or, without one, the
// slider's own drawn look for that part.
class SliderPiece : public View {
public:
    enum class Kind { MinimumTrack, MaximumTrack, Thumb };
    SliderPiece(Kind kind) : mKind(kind) { setUserInteractionEnabled(false); }
    void setName(const std::string& name) {
        mName = name;
        update();
    }
    const std::string& name() const { return mName; }
    void draw(QPainter& painter) override {
        QRectF r = boundingRect();
        if (!mName.empty()) {
            if (mKind == Kind::Thumb) {
                Art::draw(painter, mName, r);
            } else {
                drawTrack(painter, r);
            }
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        switch (mKind) {
            case Kind::MinimumTrack:
            case Kind::MaximumTrack: {
                painter.setPen(Qt::NoPen);
                painter.setBrush(mKind == Kind::MinimumTrack ? QColor(46, 110, 190)
                                                             : QColor(190, 194, 200));
                double radius = r.height() / 2;
                painter.drawRoundedRect(r, radius, radius);
                break;
            }
            case Kind::Thumb:
                painter.setPen(QPen(QColor(120, 124, 130), 1));
                painter.setBrush(Qt::white);
                painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
                break;
        }
    }

private:
    // A track picture keeps its two ends as drawn (a rounded end stays
    // round, a margin stays as wide) and stretches only its middle column:
    // each end is the picture's width less one point, halved. A track
    // shorter than both ends shows the outer part of each.
    void drawTrack(QPainter& painter, const QRectF& r) {
        const QSizeF natural = Art::size(mName);
        if (natural.isEmpty() || r.width() <= 0) {
            Art::draw(painter, mName, r);
            return;
        }
        // Source rectangles count pixels of the picture at this scale, hence the factor on each;
        // target rectangles do not.
        constexpr double kScale = 4;
        const QImage picture = Art::image(mName, kScale);
        // A picture 23 wide has ends of 11 and a middle of 1; one 24 wide has ends of 11 and a
        // middle of 2. On a track 10 wide each end is cut to 5, taken from 0 to 5 and from 18 to
        // 23 of the 23.
        const double cap = std::floor((natural.width() - 1) / 2);
        const double end = std::min(cap, r.width() / 2);
        const double h = natural.height() * kScale;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(r.left(), r.top(), end, r.height()), picture,
                          QRectF(0, 0, end * kScale, h));
        painter.drawImage(QRectF(r.right() - end, r.top(), end, r.height()), picture,
                          QRectF((natural.width() - end) * kScale, 0, end * kScale, h));
        // Here end equals cap, since a track limited to half its width per end leaves no middle.
        if (r.width() > 2 * end) {
            painter.drawImage(QRectF(r.left() + end, r.top(), r.width() - 2 * end, r.height()),
                              picture,
                              QRectF(cap * kScale, 0, (natural.width() - 2 * cap) * kScale, h));
        }
    }

    Kind mKind;
    std::string mName;
};

Slider::Slider(const QRectF& frame) : Control(frame) {
    mMinTrackView = new SliderPiece(SliderPiece::Kind::MinimumTrack);
    mMaxTrackView = new SliderPiece(SliderPiece::Kind::MaximumTrack);
    mThumbView = new SliderPiece(SliderPiece::Kind::Thumb);
    addSubview(mMinTrackView);
    addSubview(mMaxTrackView);
    addSubview(mThumbView);
    place(mValue, false);
}

std::string Slider::pick(const Images& images, ControlState state) {
    // A state that was never set falls back to the first slot. One set to an empty name counts as
    // set and gets the drawn look.
    if (auto& v = images[static_cast<int>(state)]) {
        return *v;
    }
    return images[0].value_or(std::string());
}

ControlState Slider::state() const {
    if (!isEnabled()) {
        return ControlState::Disabled;
    }
    return mTracking ? ControlState::Highlighted : ControlState::Normal;
}

void Slider::setMinimumValue(double value) {
    mMinimum = value;
    // The other bound gives way first, because std::clamp in setValue() needs a minimum no greater
    // than the maximum. On a range of 0 to 1, a minimum of 5 gives 5 to 5 and a value of 5.
    mMaximum = std::max(mMaximum, mMinimum);
    setValue(mValue);
}

void Slider::setMaximumValue(double value) {
    mMaximum = value;
    mMinimum = std::min(mMinimum, mMaximum);
    setValue(mValue);
}

void Slider::setValue(double value, bool animated) {
    mValue = std::clamp(value, mMinimum, mMaximum);
    place(mValue, animated);
}

void Slider::setThumbImage(const std::string& name, ControlState state) {
    mThumb[static_cast<int>(state)] = name;
    if (!name.empty()) {
        Art::exists(name);
    }
    refreshImages();
}

std::string Slider::thumbImage(ControlState state) const {
    return pick(mThumb, state);
}

void Slider::setMinimumTrackImage(const std::string& name, ControlState state) {
    mMinTrack[static_cast<int>(state)] = name;
    if (!name.empty()) {
        Art::exists(name);
    }
    refreshImages();
}

std::string Slider::minimumTrackImage(ControlState state) const {
    return pick(mMinTrack, state);
}

void Slider::setMaximumTrackImage(const std::string& name, ControlState state) {
    mMaxTrack[static_cast<int>(state)] = name;
    if (!name.empty()) {
        Art::exists(name);
    }
    refreshImages();
}

std::string Slider::maximumTrackImage(ControlState state) const {
    return pick(mMaxTrack, state);
}

void Slider::refreshImages() {
    ControlState s = state();
    mThumbView->setName(pick(mThumb, s));
    mMinTrackView->setName(pick(mMinTrack, s));
    mMaxTrackView->setName(pick(mMaxTrack, s));
    // Thumb size and track height depend on the state's pictures, so new pictures need a new
    // layout even at the same value.
    place(mValue, false);
}

QSizeF Slider::thumbSize() const {
    QSizeF size;
    std::string name = pick(mThumb, state());
    if (!name.empty()) {
        size = Art::size(name);
    }
    if (size.isEmpty()) {
        size = QSizeF(kDefaultThumb, kDefaultThumb);
    }
    return size;
}

QRectF Slider::trackRect() const {
    QRectF b = bounds();
    double h = kDefaultTrack;
    std::string name = pick(mMinTrack, state());
    // The minimum track's picture sets the height of both parts, whatever the maximum track's
    // picture measures.
    if (!name.empty() && !Art::size(name).isEmpty()) {
        h = Art::size(name).height();
    }
    h = std::min(h, b.height());
    return {b.left(), b.center().y() - h / 2, b.width(), h};
}

QRectF Slider::thumbRect(double value) const {
    QRectF track = trackRect();
    QSizeF size = thumbSize();
    double span = mMaximum - mMinimum;
    // An empty range puts the thumb at the left instead of dividing by zero. Otherwise the thumb
    // travels the track's width less its own: on a track of 123 from x = 0, with a thumb of 23 and
    // a range of 0 to 1, a value of 0.5 gives x = 50.
    double f = span > 0 ? (std::clamp(value, mMinimum, mMaximum) - mMinimum) / span : 0;
    double x = track.left() + f * std::max(0.0, track.width() - size.width());
    return {x, bounds().center().y() - size.height() / 2, size.width(), size.height()};
}

QRectF Slider::currentThumbRect() const {
    return mThumbView->presentationFrame();
}

double Slider::valueForThumbLeft(double x) const {
    QRectF track = trackRect();
    double room = track.width() - thumbSize().width();
    // A thumb as wide as the track has no travel to divide by.
    if (room <= 0) {
        return mMinimum;
    }
    double f = std::clamp((x - track.left()) / room, 0.0, 1.0);
    return mMinimum + f * (mMaximum - mMinimum);
}

void Slider::place(double value, bool animated) {
    QRectF thumb = thumbRect(value);
    QRectF track = trackRect();
    // The track parts meet under the thumb's centre: a thumb of 23 at x = 50 splits the track at
    // 61.5.
    double split = thumb.center().x();
    QRectF minTrack(track.left(), track.top(), std::max(0.0, split - track.left()), track.height());
    QRectF maxTrack(split, track.top(), std::max(0.0, track.right() - split), track.height());
    auto apply = [this, thumb, minTrack, maxTrack] {
        mThumbView->setFrame(thumb);
        mMinTrackView->setFrame(minTrack);
        mMaxTrackView->setFrame(maxTrack);
    };
    if (animated) {
        View::animate(kAnimationDuration, apply);
    } else {
        apply();
    }
}

void Slider::layoutSubviews() {
    place(mValue, false);
}

void Slider::touchesBegan(const QPointF& local) {
    if (!isEnabled()) {
        return;
    }
    // The thumb is easier to catch than it is large.
    QRectF grab = thumbRect(mValue).adjusted(-10, -10, 10, 10);
    // A thumb of 23 can be caught over 43 by 43. A touch elsewhere leaves mTracking false, so its
    // moves and end are ignored.
    if (!grab.contains(local)) {
        return;
    }
    mTracking = true;
    // Keeps the thumb from jumping to the finger: caught at 60 with its left at 50, the offset is
    // 10, and a move to 85 puts the left at 75.
    mGrabOffset = local.x() - thumbRect(mValue).left();
    mValueAtGrab = mValue;
    refreshImages();
    sendActions(ControlEvent::TouchDown);
}

void Slider::touchesMoved(const QPointF& local) {
    if (!mTracking) {
        return;
    }
    double v = valueForThumbLeft(local.x() - mGrabOffset);
    // A finger held past either end keeps giving the same clamped value, which is not sent again.
    if (v == mValue) {
        return;
    }
    mValue = v;
    place(mValue, false);
    if (mContinuous) {
        sendActions(ControlEvent::ValueChanged);
    }
}

void Slider::touchesEnded(const QPointF& local) {
    if (!mTracking) {
        return;
    }
    // Cleared before the refresh, or state() would still pick the highlighted pictures.
    mTracking = false;
    refreshImages();
    // An action may delete the slider, so this is checked before the second event.
    QPointer<View> self(this);
    if (!mContinuous && mValue != mValueAtGrab) {
        sendActions(ControlEvent::ValueChanged);
    }
    if (self) {
        sendActions(bounds().adjusted(-70, -70, 70, 70).contains(local)
                        ? ControlEvent::TouchUpInside
                        : ControlEvent::TouchUpOutside);
    }
}

void Slider::touchesCancelled() {
    if (!mTracking) {
        return;
    }
    mTracking = false;
    refreshImages();
}

}  // namespace kit
