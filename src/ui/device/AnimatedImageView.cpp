/*
 * Shows the first picture at once, then steps through the names on a repeating timer; fewer than
 * two names start no timer.
 */
#include "ui/device/AnimatedImageView.h"

AnimatedImageView::AnimatedImageView(const QRectF& frame, std::vector<std::string> names,
                                     std::chrono::milliseconds cycle)
    : kit::ImageView(frame), mNames(std::move(names)), mCycle(cycle) {
    if (!mNames.empty()) {
        setImageName(mNames.front());
    }
}

void AnimatedImageView::startAnimating() {
    if (mNames.size() < 2) {
        return;
    }
    // Three pictures in 1000 ms give 333 ms each; the floor of 1 ms covers a division that yields
    // 0.
    const auto step = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(1),
                                                          mCycle / static_cast<int>(mNames.size()));
    mTimer.start(step, true, [this] {
        mIndex = (mIndex + 1) % static_cast<int>(mNames.size());
        setImageName(mNames[mIndex]);
    });
}

void AnimatedImageView::stopAnimating() {
    mTimer.invalidate();
}
