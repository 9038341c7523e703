#pragma once

#include <optional>
#include <string>

#include "platform/Image.h"

namespace platform {

// How the device is held and what it is, for the layers that cannot see the
// window. The window tells every turn of the device here.
namespace device {

// 0 unknown, 1 portrait, 2 upside down, 3 landscape (home button right),
// 4 landscape (home button left), 5 face up, 6 face down. Until the window
// tells one, the ui.orientation setting.
int orientation();
void setOrientation(int orientation);

// The device's model as a phone names it: the window is laid out as a
// phone's, so "iPhone".
std::string model();

// The hardware's machine identifier (uname's machine field).
std::string machineIdentifier();

}  // namespace device

// Something on screen that can paint itself into a bitmap (the kit's views).
class Snapshotting {
public:
    virtual ~Snapshotting() = default;
    // The bounds painted at one pixel a point; nothing when it has no size.
    virtual std::optional<Image> snapshotImage() = 0;
};

}  // namespace platform
