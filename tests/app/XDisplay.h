#pragma once

// What a desktop's window manager did, read from the X server, and what a
// person or a launcher does there: the test's own connection to an X
// server of a test namespace.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/NetNamespace.h"

namespace appdriver {

class XDisplay {
public:
    // The display's number, as XServer::number() gives it, of a server in
    // the namespace.
    XDisplay(const testing_support::NetNamespace& ns, const std::string& number);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return mConnection != nullptr; }
    // Why it is not, for a failure's message.
    const std::string& error() const { return mError; }

    // EWMH's view of the desktop, as the window manager keeps it.
    std::optional<std::uint32_t> currentDesktop();
    std::optional<std::uint32_t> desktopOf(std::uint32_t window);
    std::uint32_t activeWindow();
    bool viewable(std::uint32_t window);
    // The X server's own view, with or without a manager: the window with
    // the keyboard's focus, and the mapped child of the root on top.
    std::uint32_t focusedWindow();
    std::uint32_t topmostWindow();
    // Whether a window manager that speaks EWMH runs there.
    bool managed();
    // The server's time now.
    std::uint32_t serverTime();

    // As a pager does when the person picks a desktop, or moves a window
    // to another.
    void switchToDesktop(std::uint32_t desktop);
    void moveToDesktop(std::uint32_t window, std::uint32_t desktop);
    // The desktop's "show desktop" (Super+D, wmctrl -k on), on or off, and
    // whether the manager says it is on.
    void showDesktop(bool on);
    bool showingDesktop();
    // A window of the person's over the whole screen, mapped and picked by
    // the person: the manager makes it active; with no manager it takes
    // the focus itself, as a client there does.
    std::uint32_t cover();
    // What a window manager that was killed leaves on the root: its
    // _NET_SUPPORTING_WM_CHECK, naming its own window, which went with it.
    void leaveAGoneManagersMark();

    // From now on, the startup notification messages sent to the root
    // window are kept; each whole message text in the order they came.
    void listenForStartupMessages();
    std::vector<std::string> startupMessages(std::chrono::milliseconds bound,
                                             std::size_t atLeast = 1);

private:
    std::uint32_t atom(const char* name);
    std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* name,
                                          std::uint32_t type);
    void askManager(std::uint32_t window, const char* type, std::uint32_t first,
                    std::uint32_t second);
    // Takes the events that came; the startup pieces go to the texts.
    void readEvents();

    xcb_connection_t* mConnection = nullptr;
    std::string mError;
    std::uint32_t mRoot = 0;
    std::uint32_t mTimeWindow = 0;
    std::string mPartial;
    std::vector<std::string> mStartupMessages;
    std::optional<std::uint32_t> mLastTime;
};

}  // namespace appdriver
