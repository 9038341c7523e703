#pragma once

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "ui/kit/Runtime.h"

namespace kit {

class View;

// The kit's own recognizers, fed with the touches of the view they are
// attached to (and of the views inside it), from mouse or touch input.
class GestureRecognizer {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized };
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action) : mAction(std::move(action)) {}
    virtual ~GestureRecognizer() = default;

    View* view() const { return mView; }
    State state() const { return mState; }
    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool on) { mEnabled = on; }
    // Where the touch is now, in the coordinates of the given view (of the
    // recognizer's own view when null).
    QPointF locationInView(const View* view = nullptr) const;
    // The touch's view stops seeing it once a recognizer takes it.
    bool cancelsTouchesInView() const { return mCancelsTouches; }
    void setCancelsTouchesInView(bool on) { mCancelsTouches = on; }

    // Touches in scene coordinates; the kit calls these.
    virtual void touchBegan(const QPointF& scene) = 0;
    virtual void touchMoved(const QPointF& scene) = 0;
    virtual void touchEnded(const QPointF& scene) = 0;
    virtual void reset();
    bool isActive() const;
    bool hasTaken() const {
        return mState == State::Began || mState == State::Changed || mState == State::Recognized ||
               mState == State::Ended;
    }

protected:
    void setState(State state);
    QPointF mStart;
    QPointF mNow;
    platform::Clock::time_point mStartTime;

private:
    friend class View;
    Action mAction;
    QPointer<View> mView;
    State mState = State::Possible;
    bool mEnabled = true;
    bool mCancelsTouches = true;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    // A tap moves less than this.
    static constexpr double kSlop = 10;
    void touchBegan(const QPointF& scene) override;
    void touchMoved(const QPointF& scene) override;
    void touchEnded(const QPointF& scene) override;
};

enum class SwipeDirection { Right, Left, Up, Down };

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    SwipeGestureRecognizer(SwipeDirection direction, Action action)
        : GestureRecognizer(std::move(action)), mDirection(direction) {}
    SwipeDirection direction() const { return mDirection; }
    // How far a swipe must go along its direction, and how straight.
    static constexpr double kMinimumDistance = 30;
    void touchBegan(const QPointF& scene) override;
    void touchMoved(const QPointF& scene) override;
    void touchEnded(const QPointF& scene) override;

private:
    bool check();
    SwipeDirection mDirection;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr double kThreshold = 10;
    QPointF translation() const { return mNow - mStart; }
    // Points per second over the last moves, on the platform clock.
    QPointF velocity() const { return mVelocity; }
    void touchBegan(const QPointF& scene) override;
    void touchMoved(const QPointF& scene) override;
    void touchEnded(const QPointF& scene) override;

private:
    QPointF mLast;
    platform::Clock::time_point mLastTime;
    QPointF mVelocity;
};

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration = 0.5;
    void touchBegan(const QPointF& scene) override;
    void touchMoved(const QPointF& scene) override;
    void touchEnded(const QPointF& scene) override;
    void reset() override;

private:
    Timer mTimer;
};

// Two touch points: the scale is the distance between them over their
// distance at the start. Mouse input gives one point, so pinches come from
// touch screens or from a test's setTouchPoints().
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale() const { return mScale; }
    void setTouchPoints(const QPointF& a, const QPointF& b, bool ended);
    void touchBegan(const QPointF&) override {}
    void touchMoved(const QPointF&) override {}
    void touchEnded(const QPointF&) override {}

private:
    double mStartDistance = 0;
    double mScale = 1;
};

}  // namespace kit
