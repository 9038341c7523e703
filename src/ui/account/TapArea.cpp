/*
 * Turns a tap on a transparent view into one call of the stored action.
 */
#include "ui/account/TapArea.h"

#include "ui/kit/Gesture.h"

TapArea::TapArea(const QRectF& frame, std::function<void()> action)
    : kit::View(frame), mAction(std::move(action)) {
    setBackgroundColor(Qt::transparent);
    auto tap = std::make_shared<kit::TapGestureRecognizer>([this](auto&) { sendActions(); });
    tap->setShouldBegin([this](auto&) { return mEnabled; });
    addGestureRecognizer(tap);
}

void TapArea::sendActions() {
    // Checked again because a direct call does not pass through the recognizer's check.
    if (mEnabled && mAction) {
        mAction();
    }
}
