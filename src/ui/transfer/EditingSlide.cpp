/*
 * Applies a row's layout changes at once or over a quarter of a second, then clears the check
 * button.
 */
#include "ui/transfer/EditingSlide.h"

#include <QPointer>

#include "ui/kit/Controls.h"

void slideEditing(bool animated, const std::function<void()>& changes,
                  kit::Button* unselectAfter) {
    if (!animated) {
        changes();
        if (unselectAfter != nullptr) {
            unselectAfter->setSelected(false);
        }
        return;
    }
    // The button may be deleted during the animation; QPointer then reads as null and the
    // completion skips it.
    QPointer<kit::Button> button(unselectAfter);
    kit::View::animate(0.25, changes, [button](bool) {
        if (button) {
            button->setSelected(false);
        }
    });
}
