#include "ui/share/WBBounce.h"

#include "ui/kit/Layer.h"
#include "ui/kit/Runtime.h"

#include <utility>

namespace {

constexpr const char* kWBBounceTransformKey = "WBBounceTransform";
constexpr const char* kWBBounceOpacityKey = "WBBounceOpacity";

// Moves the bounce on when a stage ran to its end (a stage replaced or
// taken off says nothing).
class WBBounceStageEnd : public kit::AnimationDelegate {
public:
    WBBounceStageEnd(std::weak_ptr<WBBounce> bounce, void (WBBounce::*next)())
        : mBounce(std::move(bounce)), mNext(next) {}
    void animationDidStop(kit::Animation*, bool finished) override {
        if (!finished) {
            return;
        }
        if (auto bounce = mBounce.lock()) {
            ((*bounce).*mNext)();
        }
    }

private:
    std::weak_ptr<WBBounce> mBounce;
    void (WBBounce::*mNext)();
};

}  // namespace

std::shared_ptr<WBBounce> WBBounce::play(kit::View* view, std::function<void()> done) {
    auto bounce = std::make_shared<WBBounce>();
    bounce->mView = view;
    bounce->mDone = std::move(done);
    bounce->stage(0, 0.3, 0.5, 1.1, kOutDuration, &WBBounce::bounceOutAnimationStopped);
    return bounce;
}

void WBBounce::stage(double fromAlpha, double fromScale, double toAlpha, double toScale,
                     double duration, void (WBBounce::*next)()) {
    if (!mView) {
        return;
    }
    auto* layer = mView->layer();
    auto transform = kit::BasicAnimation::animationWithKeyPath("transform");
    transform->fromValue = kit::scaled(QMatrix4x4(), fromScale, fromScale, 1);
    transform->toValue = kit::scaled(QMatrix4x4(), toScale, toScale, 1);
    transform->duration = duration;
    transform->fillMode = kit::FillMode::Both;
    transform->removedOnCompletion = false;
    // The panel that plays the bounce holds it; the stage only looks.
    transform->delegate = std::make_shared<WBBounceStageEnd>(shared_from_this(), next);
    auto opacity = kit::BasicAnimation::animationWithKeyPath("opacity");
    opacity->fromValue = fromAlpha;
    opacity->toValue = toAlpha;
    opacity->duration = duration;
    opacity->fillMode = kit::FillMode::Both;
    opacity->removedOnCompletion = false;
    layer->addAnimation(opacity, kWBBounceOpacityKey);
    layer->addAnimation(transform, kWBBounceTransformKey);
}

void WBBounce::stop() {
    mDone = nullptr;
    QPointer<kit::View> view = std::exchange(mView, nullptr);
    if (view) {
        view->layer()->removeAnimationForKey(kWBBounceTransformKey);
        view->layer()->removeAnimationForKey(kWBBounceOpacityKey);
    }
}

void WBBounce::bounceOutAnimationStopped() {
    stage(0.5, 1.1, 0.8, 0.9, kInDuration, &WBBounce::bounceInAnimationStopped);
}

void WBBounce::bounceInAnimationStopped() {
    stage(0.8, 0.9, 1, 1, kNormalDuration, &WBBounce::bounceNormalAnimationStopped);
}

void WBBounce::bounceNormalAnimationStopped() {
    allAnimationsStopped();
}

void WBBounce::allAnimationsStopped() {
    // The last stage rests at the model's own values; it is taken off
    // after the layer has finished telling of its end.
    QPointer<kit::View> view = mView;
    kit::performAfter(std::chrono::milliseconds(0), [view] {
        if (view) {
            view->layer()->removeAnimationForKey(kWBBounceTransformKey);
            view->layer()->removeAnimationForKey(kWBBounceOpacityKey);
        }
    });
    if (auto done = std::move(mDone)) {
        done();
    }
}
