#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "ui/kit/View.h"

// The bounce both Sina Weibo panels come in with: from alpha 0 and scale
// 0.3 to alpha 0.5 and scale 1.1 over 0.2 s, to 0.8 and 0.9 over 0.13 s,
// to 1 and 1 over 0.13 s, each stage after the one before.
class WBBounce : public std::enable_shared_from_this<WBBounce> {
public:
    static constexpr double kOutDuration = 0.2;
    static constexpr double kInDuration = 0.13;
    static constexpr double kNormalDuration = 0.13;
    static constexpr double kTotalDuration = kOutDuration + kInDuration + kNormalDuration;

    // Plays it on the view's layer; done runs when the last stage ended.
    static std::shared_ptr<WBBounce> play(kit::View* view, std::function<void()> done = {});

    // Ends the bounce where it is: the panel goes back to its own alpha
    // and scale, and done is not run.
    void stop();

    void bounceOutAnimationStopped();
    void bounceInAnimationStopped();
    void bounceNormalAnimationStopped();
    void allAnimationsStopped();

private:
    void stage(double fromAlpha, double fromScale, double toAlpha, double toScale, double duration,
               void (WBBounce::*next)());

    QPointer<kit::View> mView;
    std::function<void()> mDone;
};
