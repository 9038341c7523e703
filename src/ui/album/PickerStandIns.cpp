/*
 * Animates a letter image up and out of a content view, and hands out the one camera object that
 * the pickers share. A started animation runs on its own and reports its end through didStop.
 */
#include "ui/album/PickerStandIns.h"

#include "platform/Log.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"

// The object must be owned by a shared_ptr: the end handler holds only a weak reference, and
// didStop is not called if the object has gone by then.
bool LetterAnimationStandIn::start(const std::string& devName, const std::string& devType,
                                   int fileCount, kit::View* contentView,
                                   std::function<void()> didStop) {
    if (devType.empty() || fileCount == 0 || !contentView) {
        return false;
    }
    platform::logf("letter stand-in: %d files to %s (%s)", fileCount, devName.c_str(),
                   devType.c_str());
    mRunning = true;
    auto* letter = new kit::ImageView(QRectF(130, contentView->bounds().height() - 150, 60, 40),
                                      "send_letter");
    letter->setBackgroundColor(QColor(255, 255, 255, 230));
    letter->setCornerRadius(4);
    contentView->addSubview(letter);
    mLetter = letter;
    kit::View::animate(
        kDurationMs / 1000.0,
        [letter] {
            letter->setFrame(QRectF(150, -40, 20, 14));
            letter->setAlpha(0.2);
        },
        [weak = weak_from_this(), didStop = std::move(didStop)](bool) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // The view may have been deleted during the flight; the QPointer is then null.
            if (self->mLetter) {
                self->mLetter->removeFromSuperview();
                self->mLetter->deleteLater();
            }
            // Cleared before didStop, so the callback sees isRunning as false and may start again.
            self->mRunning = false;
            didStop();
        });
    return true;
}

PickerCamera& PickerCamera::shared() {
    static PickerCamera camera;
    return camera;
}
