#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "ui/kit/View.h"

namespace kit {

// What a control tells its targets about.
enum class ControlEvent { TouchDown, TouchUpInside, TouchUpOutside, ValueChanged };

// A view that runs targets on its events and can be switched off.
class Control : public View {
public:
    using View::View;
    using Target = std::function<void(Control&)>;

    void addTarget(ControlEvent event, Target target) {
        mTargets.emplace_back(event, std::move(target));
    }
    // Runs the targets of the event in the order they were added; a target
    // may release the control.
    void sendActions(ControlEvent event);

    bool isEnabled() const { return mEnabled; }
    void setEnabled(bool on) {
        mEnabled = on;
        update();
    }
    bool isTracking() const { return mTracking; }

protected:
    bool mTracking = false;

private:
    bool mEnabled = true;
    std::vector<std::pair<ControlEvent, Target>> mTargets;
};

}  // namespace kit
