#pragma once

#include <QtGui/qwindowdefs.h>

namespace kit {

// Bringing a window forward on X11 goes through the window manager, and
// what Qt does on its own is not enough there: it holds back activating a
// window the manager has unmapped (minimised, or on another virtual
// desktop), and asks with the time of the last event it saw, which a
// manager that prevents focus stealing takes for an old request and only
// marks the window as wanting attention. So the window is moved to the
// desktop the person is on, and made active once it is mapped, with the
// launch's time or the server's time now. With no manager the window
// takes the focus itself. Nothing happens off X11.
class WindowActivation {
public:
    static bool onX11();
    // Whether a manager that speaks EWMH runs on the window's screen: the
    // root names its window, and that window is still there and names
    // itself (a killed manager leaves the root's mark behind).
    static bool isManaged(WId window);
    // Asks the manager to put the window on the current desktop, when it
    // stands on another one; a window shown on every desktop stays.
    static void toCurrentDesktop(WId window);
    // Whether the window is mapped and every window above it is: the
    // manager has shown it.
    static bool isViewable(WId window);
    // Asks the manager to make the window active, as an application asks,
    // at the time given (an X server time).
    static void activate(WId window, unsigned long time);
    // Gives a mapped window the focus at the time given, as a client does
    // where no manager runs.
    static void focus(WId window, unsigned long time);
    // Whether the window is the one the person works in now: the manager's
    // active window, or with no manager the one with the keyboard's focus.
    static bool isActive(WId window, bool managed);
    // The X server's time now (0 when it cannot be had): the time of a
    // property change on a window of a connection of its own.
    static unsigned long serverTime();
};

}  // namespace kit
