#pragma once

#include <QtGui/qwindowdefs.h>

#include <string>

namespace kit {

// The X11 side of a launch with startup notification: the launcher hands
// the started program a startup id (DESKTOP_STARTUP_ID), whose "_TIME"
// part is the moment the person asked. A start that hands over to a
// running window completes the launch there: the window carries the id
// (_NET_STARTUP_ID) and is made active at the launch's time (see
// WindowActivation), and the launch is ended ("remove" on
// _NET_STARTUP_INFO), so that the launcher's busy cursor stops. A start
// that is refused ends its launch too. Nothing happens off X11.
class StartupNotice {
public:
    // The launch's time from the id, 0 when it carries none.
    static unsigned long timeOf(const std::string& startupId);
    // The texts of a "remove" message for the id, in the 20-byte pieces
    // that _NET_STARTUP_INFO_BEGIN and then _NET_STARTUP_INFO carry.
    static std::string removeMessage(const std::string& startupId);
    // Completes the launch in the window; false when not on X11.
    static bool complete(WId window, const std::string& startupId);
    // Ends the launch of a start that opens no window, on a connection of
    // its own to the display in DISPLAY; false when there is none (or no
    // id).
    static bool remove(const std::string& startupId);
};

}  // namespace kit
