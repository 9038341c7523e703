#include "ui/kit/Gesture.h"

#include <cmath>

#include "ui/kit/View.h"

namespace kit {

QPointF GestureRecognizer::locationInView(const View* view) const {
    const View* in = view ? view : mView.data();
    return in ? in->mapFromScene(mNow) : mNow;
}

void GestureRecognizer::reset() {
    mState = State::Possible;
}

bool GestureRecognizer::isActive() const {
    return mState != State::Failed && mState != State::Cancelled;
}

void GestureRecognizer::setState(State state) {
    mState = state;
    if (state == State::Began || state == State::Changed || state == State::Ended ||
        state == State::Recognized) {
        if (mAction) {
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
}

bool SwipeGestureRecognizer::check() {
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
    if (seconds > 0) {
        mVelocity = (scene - mLast) / seconds;
    }
    mLast = scene;
    mLastTime = now;
    if (state() == State::Possible) {
        if (QLineF(mStart, mNow).length() >= kThreshold) {
            setState(State::Began);
        }
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchEnded(const QPointF& scene) {
    mNow = scene;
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
                     if (state() == State::Possible) {
                         setState(State::Began);
                     }
                 });
}

void LongPressGestureRecognizer::touchMoved(const QPointF& scene) {
    mNow = scene;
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
    mTimer.invalidate();
    GestureRecognizer::reset();
}

void PinchGestureRecognizer::setTouchPoints(const QPointF& a, const QPointF& b, bool ended) {
    double distance = QLineF(a, b).length();
    mNow = (a + b) / 2;
    if (state() == State::Possible) {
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
        reset();
    } else {
        setState(State::Changed);
    }
}

}  // namespace kit
