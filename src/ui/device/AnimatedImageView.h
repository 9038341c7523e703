#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"

// An image view that cycles through pictures in a given time, repeating
// without end, on the main loop's clock; it stops when it goes.
class AnimatedImageView : public kit::ImageView {
public:
    AnimatedImageView(const QRectF& frame, std::vector<std::string> names,
                      std::chrono::milliseconds cycle);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return mTimer.isValid(); }
    int frameIndex() const { return mIndex; }

private:
    std::vector<std::string> mNames;
    std::chrono::milliseconds mCycle;
    int mIndex = 0;
    kit::Timer mTimer;
};
