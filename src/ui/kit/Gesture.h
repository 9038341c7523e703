#pragma once

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "ui/kit/Runtime.h"

namespace kit {

class View;
struct TouchEvent;

// The kit's own recognizers, fed with the touches of the view they are
// attached to (and of the views inside it), from mouse or touch input.
class GestureRecognizer {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized };
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action) : mAction(std::move(action)) {}
    virtual ~GestureRecognizer() = default;

    View* view() const;
    State state() const { return mState; }
    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool on) { mEnabled = on; }
    // Where the touch is now, in the coordinates of the given view (of the
    // recognizer's own view when null).
    QPointF locationInView(const View* view = nullptr) const;
    // The touch's view stops seeing it once a recognizer takes it.
    bool cancelsTouchesInView() const { return mCancelsTouches; }
    void setCancelsTouchesInView(bool on) { mCancelsTouches = on; }

    // Whether it may take the touch when it would begin (the phone
    // toolkit's should-begin question); refused, it fails.
    void setShouldBegin(std::function<bool(GestureRecognizer&)> ask) {
        mShouldBegin = std::move(ask);
    }
    // Recognizes along with the others that see the same touches instead
    // of failing them (or being failed by them) when one takes the touch.
    bool recognizesSimultaneously() const { return mSimultaneous; }
    void setRecognizesSimultaneously(bool on) { mSimultaneous = on; }
    // Waits for the other to fail before it begins, and fails when the
    // other takes the touch (a pan that yields to a quick swipe).
    void requireToFail(std::shared_ptr<GestureRecognizer> other) { mRequired.push_back(other); }

    // Touches in scene coordinates; the kit calls these. The one-point
    // calls follow the first touch of a sequence.
    virtual void touchBegan(const QPointF& scene) = 0;
    virtual void touchMoved(const QPointF& scene) = 0;
    virtual void touchEnded(const QPointF& scene) = 0;
    // Every touch of the sequence after each change (after the one-point
    // call of the same change).
    virtual void touchesChanged(const TouchEvent& event) { (void)event; }
    // The system took the touches away.
    void cancel();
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
    bool mSimultaneous = false;
    std::function<bool(GestureRecognizer&)> mShouldBegin;
    std::vector<std::weak_ptr<GestureRecognizer>> mRequired;
    // Follows the touch sequence under way.
    bool mInSequence = false;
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
    // How soon after the touch began it must have gone that far: a slower
    // move is no swipe (it is left to a pan).
    static constexpr double kMaximumDuration = 0.3;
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
    // A touch that rests this long before it is lifted has no speed left.
    static constexpr double kRestSeconds = 0.1;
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
// distance when the second came down; the location is their midpoint. It
// begins once the distance has changed by the threshold and ends when one
// of the two is lifted. A test may also script the points.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    static constexpr double kThreshold = 4;
    double scale() const { return mScale; }
    // The midpoint of the two touches when the second came down.
    QPointF startLocationInView(const View* view = nullptr) const;
    void setTouchPoints(const QPointF& a, const QPointF& b, bool ended);
    void touchBegan(const QPointF&) override {}
    void touchMoved(const QPointF&) override {}
    void touchEnded(const QPointF&) override {}
    void touchesChanged(const TouchEvent& event) override;
    void reset() override;

private:
    double mStartDistance = 0;
    double mScale = 1;
    int mFirst = 0;
    int mSecond = 0;
    bool mPair = false;
};

}  // namespace kit
