/*
 * Runs a control's targets from a copy of the list, ending early if one deletes the control.
 */
#include "ui/kit/Control.h"

#include <QPointer>

namespace kit {

void Control::sendActions(ControlEvent event) {
    QPointer<View> self(this);
    auto targets = mTargets;
    for (auto& [on, target] : targets) {
        if (!self) {
            return;
        }
        if (on == event) {
            target(*this);
        }
    }
}

}  // namespace kit
