#pragma once

#include <functional>

#include "ui/kit/View.h"

// A clear area that runs its action when tapped while enabled: it draws
// nothing of its own and lies over what it stands for (the icon of a
// field, the verification picture).
class TapArea : public kit::View {
public:
    TapArea(const QRectF& frame, std::function<void()> action);
    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool enabled) { mEnabled = enabled; }
    // Runs the action as a tap would.
    void sendActions();

private:
    std::function<void()> mAction;
    bool mEnabled = true;
};
