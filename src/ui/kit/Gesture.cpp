/*
 * Turns touch positions into gesture states and runs a recognizer's action as its state changes.
 * The subclasses keep start and current points in scene coordinates, judge distance, direction or
 * time from them, and pass the outcome to setState, which decides whether a gesture may begin. Tap
 * and swipe finish in a single Recognized step, while pan, long press and pinch go through Began,
 * Changed and Ended. They start a gesture only from Possible, so reset has to run between one
 * gesture and the next.
 */
#include "ui/kit/Gesture.h"

#include <cmath>

#include "ui/kit/View.h"

namespace kit {

View* GestureRecognizer::view() const { return mView; }

QPointF GestureRecognizer::locationInView(const View* view) const {
    // With no view given and the recognizer's own view gone, the scene point is returned unmapped.
    const View* in = view ? view : mView.data();
    return in ? in->mapFromScene(mNow) : mNow;
}

void GestureRecognizer::reset() {
    mState = State::Possible;
}

bool GestureRecognizer::isActive() const {
    return mState != State::Failed && mState != State::Cancelled;
}

// A gesture that has begun reports Cancelled to its action, while one still Possible fails
// silently. Finished states are left alone, so a late cancel can't run the action again.
void GestureRecognizer::cancel() {
    if (mState == State::Began || mState == State::Changed) {
        setState(State::Cancelled);
    } else if (mState == State::Possible) {
        mState = State::Failed;
    }
}

// Leaving Possible for Began or Recognized is the guarded step: the recognizers in mRequired are
// consulted first, then mShouldBegin. The state may therefore stay Possible or become Failed, and
// callers can't assume they got what they asked for. A change to Failed runs no action.
void GestureRecognizer::setState(State state) {
    if ((state == State::Began || state == State::Recognized) && mState == State::Possible) {
        for (const auto& weak : mRequired) {
            auto other = weak.lock();
            // A recognizer that is destroyed, detached from its view or outside the current touch
            // sequence can't hold this one back.
            if (!other || !other->mInSequence || !other->view()) {
                continue;
            }
            if (other->hasTaken()) {
                mState = State::Failed;
                return;
            }
            if (other->state() == State::Possible) {
                // Asked again on the next move.
                return;
            }
        }
        if (mShouldBegin && !mShouldBegin(*this)) {
            mState = State::Failed;
            return;
        }
    }
    mState = state;
    if (state == State::Began || state == State::Changed || state == State::Ended ||
        state == State::Recognized || state == State::Cancelled) {
        if (mAction) {
            // The copy keeps the callable alive for the whole call, even if the action leads to
            // this recognizer being destroyed.
            auto action = mAction;
            action(*this);
        }
    }
}

void TapGestureRecognizer::touchBegan(const QPointF& scene) {
    mStart = mNow = scene;
}

void TapGestureRecognizer::touchMoved(const QPointF& scene) {
    mNow = scene;
    // Measured straight from the start point: exactly 10 still passes, 11 fails, and moving back
    // doesn't revive the tap because touchEnded requires Possible.
    if (QLineF(mStart, mNow).length() > kSlop) {
        setState(State::Failed);
    }
}

void TapGestureRecognizer::touchEnded(const QPointF& scene) {
    mNow = scene;
    if (state() == State::Possible) {
        setState(State::Recognized);
    }
}

void SwipeGestureRecognizer::touchBegan(const QPointF& scene) {
    mStart = mNow = scene;
    mStartTime = platform::now();
}

bool SwipeGestureRecognizer::check() {
    // Time is judged first, so a move that reaches the distance after 0.3 seconds still fails.
    if (std::chrono::duration<double>(platform::now() - mStartTime).count() > kMaximumDuration) {
        setState(State::Failed);
        return false;
    }
    QPointF d = mNow - mStart;
    double along = 0;
    double across = 0;
    switch (mDirection) {
        case SwipeDirection::Right:
            along = d.x(), across = d.y();
            break;
        case SwipeDirection::Left:
            along = -d.x(), across = d.y();
            break;
        case SwipeDirection::Down:
            along = d.y(), across = d.x();
            break;
        case SwipeDirection::Up:
            along = -d.y(), across = d.x();
            break;
    }
    if (std::abs(across) > kMinimumDistance && std::abs(across) > along) {
        setState(State::Failed);
        return false;
    }
    // For a swipe to the right, a move of (40, 15) passes since 15 is at most half of 40. A move
    // of (40, 25) neither passes nor fails, and waits for the next point.
    if (along >= kMinimumDistance && std::abs(across) <= along / 2) {
        setState(State::Recognized);
        return true;
    }
    return false;
}

void SwipeGestureRecognizer::touchMoved(const QPointF& scene) {
    mNow = scene;
    if (state() == State::Possible) {
        check();
    }
}

void SwipeGestureRecognizer::touchEnded(const QPointF& scene) {
    mNow = scene;
    // The lift point gets a last check, as it may be the first to reach the distance; a swipe
    // still undecided then fails.
    if (state() == State::Possible && !check()) {
        setState(State::Failed);
    }
}

void PanGestureRecognizer::touchBegan(const QPointF& scene) {
    mStart = mNow = mLast = scene;
    mLastTime = platform::now();
    mVelocity = {};
}

void PanGestureRecognizer::touchMoved(const QPointF& scene) {
    mNow = scene;
    auto now = platform::now();
    double seconds = std::chrono::duration<double>(now - mLastTime).count();
    // Two moves with the same clock reading would divide by zero, so the earlier velocity stays.
    // Otherwise 8 points in 0.02 seconds give 400 points per second.
    if (seconds > 0) {
        mVelocity = (scene - mLast) / seconds;
    }
    mLast = scene;
    mLastTime = now;
    if (state() == State::Possible) {
        // Tried again on later moves while setState holds the pan at Possible. Translation counts
        // from the touch's start, so the action first sees a length of at least 10, not zero.
        if (QLineF(mStart, mNow).length() >= kThreshold) {
            setState(State::Began);
        }
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchEnded(const QPointF& scene) {
    mNow = scene;
    // Without this, the velocity of the last move would survive a pause before the lift. It is
    // cleared before Ended so that the action reads zero.
    if (std::chrono::duration<double>(platform::now() - mLastTime).count() > kRestSeconds) {
        mVelocity = {};
    }
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

void LongPressGestureRecognizer::touchBegan(const QPointF& scene) {
    mStart = mNow = scene;
    mTimer.start(std::chrono::milliseconds(static_cast<long>(minimumPressDuration * 1000)), false,
                 [this] {
                     // cancel() can fail the press without stopping the timer, so the state is
                     // checked again when it fires.
                     if (state() == State::Possible) {
                         setState(State::Began);
                     }
                 });
}

void LongPressGestureRecognizer::touchMoved(const QPointF& scene) {
    mNow = scene;
    // Drift past the tap's slop rules the press out only before it begins; afterwards the finger
    // may go any distance and its moves report Changed.
    if (state() == State::Possible && QLineF(mStart, mNow).length() > TapGestureRecognizer::kSlop) {
        mTimer.invalidate();
        setState(State::Failed);
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void LongPressGestureRecognizer::touchEnded(const QPointF& scene) {
    mNow = scene;
    mTimer.invalidate();
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

void LongPressGestureRecognizer::reset() {
    // Stopped before the state returns to Possible, or a timer left from the last touch could
    // begin a press in the next one.
    mTimer.invalidate();
    GestureRecognizer::reset();
}

QPointF PinchGestureRecognizer::startLocationInView(const View* view) const {
    const View* in = view ? view : this->view();
    return in ? in->mapFromScene(mStart) : mStart;
}

// The first call from Possible sets the reference distance and asks to begin at scale 1, whatever
// ended says. Later calls are measured against it: 100 apart, then 150, gives 1.5.
void PinchGestureRecognizer::setTouchPoints(const QPointF& a, const QPointF& b, bool ended) {
    double distance = QLineF(a, b).length();
    mNow = (a + b) / 2;
    if (state() == State::Possible) {
        mStart = mNow;
        mStartDistance = distance;
        mScale = 1;
        setState(State::Began);
        return;
    }
    if (mStartDistance > 0) {
        mScale = distance / mStartDistance;
    }
    if (ended) {
        setState(State::Ended);
        // Comes after the action has run for Ended, which still reads the final scale before it
        // goes back to 1.
        reset();
    } else {
        setState(State::Changed);
    }
}

void PinchGestureRecognizer::touchesChanged(const TouchEvent& event) {
    const Touch* a = mPair ? event.touchWithId(mFirst) : nullptr;
    const Touch* b = mPair ? event.touchWithId(mSecond) : nullptr;
    auto lifted = [](const Touch* t) {
        return !t || t->phase == TouchPhase::Ended || t->phase == TouchPhase::Cancelled;
    };
    if (state() == State::Possible) {
        // Losing either finger before the pinch begins drops the pair, and two touches still down
        // can form a new one with a fresh reference distance.
        if (mPair && (lifted(a) || lifted(b))) {
            mPair = false;
        }
        if (!mPair) {
            // The first two touches down make the pair.
            auto down = event.touchesDown();
            if (down.size() < 2) {
                return;
            }
            mFirst = down[0].id;
            mSecond = down[1].id;
            mPair = true;
            mStartDistance = QLineF(down[0].scenePosition, down[1].scenePosition).length();
            mScale = 1;
            mStart = mNow = (down[0].scenePosition + down[1].scenePosition) / 2;
            return;
        }
        double distance = QLineF(a->scenePosition, b->scenePosition).length();
        // Spreading or closing both count: from 100 apart, 103 waits and 110 begins at scale 1.1.
        // A pair that started on one point never begins here, which keeps the division below from
        // meeting zero.
        if (std::abs(distance - mStartDistance) < kThreshold || mStartDistance <= 0) {
            return;
        }
        mScale = distance / mStartDistance;
        mNow = (a->scenePosition + b->scenePosition) / 2;
        setState(State::Began);
        return;
    }
    if (state() != State::Began && state() != State::Changed) {
        return;
    }
    // A touch absent from the event counts as lifted. The last scale is then kept, since a
    // distance needs both points, and the gesture ends rather than being cancelled.
    if (lifted(a) || lifted(b)) {
        if (a && b) {
            mScale = QLineF(a->scenePosition, b->scenePosition).length() / mStartDistance;
        }
        setState(a && b && (a->phase == TouchPhase::Cancelled || b->phase == TouchPhase::Cancelled)
                     ? State::Cancelled
                     : State::Ended);
        return;
    }
    // An event in which neither finger of the pair moved, such as one for a third touch, runs no
    // action.
    if (a->phase == TouchPhase::Stationary && b->phase == TouchPhase::Stationary) {
        return;
    }
    mScale = QLineF(a->scenePosition, b->scenePosition).length() / mStartDistance;
    mNow = (a->scenePosition + b->scenePosition) / 2;
    setState(State::Changed);
}

void PinchGestureRecognizer::reset() {
    mPair = false;
    mScale = 1;
    GestureRecognizer::reset();
}

}  // namespace kit
