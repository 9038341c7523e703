/*
 * Answers how the device is held and what hardware it is, with an orientation told by the window
 * going before the setting.
 */
#include "platform/Device.h"

#include <sys/utsname.h>

#include <atomic>

#include "platform/Settings.h"

namespace platform::device {

namespace {

std::atomic<int>& told() {
    // -1 stands for nothing told yet; 0 is a told value and hides the setting.
    static std::atomic<int> value{-1};
    return value;
}

}  // namespace

int orientation() {
    const int value = told().load();
    return value >= 0 ? value : settings()->ui.orientation;
}

void setOrientation(int orientation) {
    told().store(orientation);
}

std::string model() {
    return "iPhone";
}

std::string machineIdentifier() {
    utsname name{};
    if (::uname(&name) != 0) {
        return "";
    }
    return name.machine;
}

}  // namespace platform::device
