/*
 * Talks to the X server through xcb to ask the window manager to move or activate a window, to set
 * the focus directly, and to read back what came of it. Queries and requests about a window travel
 * on Qt's own connection, and they do nothing or answer false off X11 or for window 0. What
 * isManaged finds is meant to choose between activate and focus, and to be passed on to isActive.
 * Requests are only sent, not awaited, so a caller learns the outcome from isViewable or isActive.
 * serverTime alone opens a second connection, to obtain a timestamp for those requests.
 */
#include "ui/kit/WindowActivation.h"

#include <poll.h>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace kit {

namespace {

// "On every desktop", as _NET_WM_DESKTOP says it.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// The message comes from an application, not from a pager or the person.
constexpr std::uint32_t kSourceApplication = 1;
// How long the server may take to report a property change.
constexpr int kServerTimeWaitMs = 2000;

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter. An
// empty pointer means the request failed.
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The connection belongs to Qt and must not be closed here. Null before the application object
// exists or on another platform.
xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The 0 lets the server create a name it does not know yet, so none comes back only on failure.
// Each call waits for a round trip.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's first 32-bit word, when the window has it with that type.
std::optional<std::uint32_t> word(xcb_connection_t* connection, xcb_window_t window,
                                  const char* name, xcb_atom_t type) {
    // Reads without deleting, from offset 0, a length of 1, which the protocol counts in 32-bit
    // units.
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, internAtom(connection, name), type, 0, 1),
            nullptr),
        &std::free);
    // A missing property comes back with format 0. One of another type keeps its real format but
    // carries no bytes, so the length has to be checked as well.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// A window that no longer exists yields none, and a property read on none then ends as nullopt in
// word.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    return geometry ? geometry->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// A request to the manager, sent to the root window as EWMH asks.
void askManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                const char* type, std::uint32_t first, std::uint32_t second) {
    // Zeroing the message leaves data words 2 to 4 at 0 for the requests that do not use them.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(connection, type);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    // The manager listens on the root with these masks, which is how the event reaches it. Without
    // the flush the event could stay in xcb's buffer.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace

bool WindowActivation::onX11() {
    return qtConnection() != nullptr;
}

bool WindowActivation::isManaged(WId window) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return false;
    }
    const char* check = "_NET_SUPPORTING_WM_CHECK";
    auto named = word(connection, rootOf(connection, id), check, XCB_ATOM_WINDOW);
    // If the root names 0x400001, that window must itself hold 0x400001. Where it is gone, the
    // second read is nullopt, which never equals the value found.
    return named && word(connection, *named, check, XCB_ATOM_WINDOW) == named;
}

void WindowActivation::toCurrentDesktop(WId window) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return;
    }
    const xcb_window_t root = rootOf(connection, id);
    auto current = word(connection, root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    auto own = word(connection, id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
    // With desktop 2 current, a window on 0 goes on to the request, while one on 2 or on all
    // desktops stops here. So does a window without a desktop property.
    if (!current || !own || *own == kAllDesktops || *own == *current) {
        return;
    }
    askManager(connection, root, id, "_NET_WM_DESKTOP", *current, kSourceApplication);
}

bool WindowActivation::isViewable(WId window) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return false;
    }
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id),
                                        nullptr),
        &std::free);
    // A mapped window under an unmapped ancestor reports a different state (unviewable), so it
    // does not pass.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Here the source goes in the first word and the time in the second; the desktop request carries
// its source second.
void WindowActivation::activate(WId window, unsigned long time) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return;
    }
    // The third word, the window active now, is left as none: the request
    // stands on its time.
    askManager(connection, rootOf(connection, id), id, "_NET_ACTIVE_WINDOW", kSourceApplication,
               static_cast<std::uint32_t>(time));
}

// The server refuses the focus to a window that is not viewable, so check isViewable first. It
// also ignores a time older than the last focus change; a time of 0 means the server's current
// time. If the window later becomes unviewable, the focus reverts to its parent.
void WindowActivation::focus(WId window, unsigned long time) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return;
    }
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, static_cast<xcb_timestamp_t>(time));
    xcb_flush(connection);
}

bool WindowActivation::isActive(WId window, bool managed) {
    xcb_connection_t* connection = qtConnection();
    const auto id = static_cast<xcb_window_t>(window);
    if (connection == nullptr || id == 0) {
        return false;
    }
    // A property that cannot be read compares unequal to the id, so failure counts as not active.
    if (managed) {
        return word(connection, rootOf(connection, id), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW) ==
               id;
    }
    XReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr),
        &std::free);
    // The match is exact: focus held by a child window does not count.
    return focus && focus->focus == id;
}

unsigned long WindowActivation::serverTime() {
    // Qt reads every event of its own connection: the change is made, and
    // heard, on another.
    const QByteArray display = qgetenv("DISPLAY");
    if (!onX11() || display.isEmpty()) {
        return 0;
    }
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so the error is tested separately and the
    // pointer disconnects on every return path.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.constData(), &screenNumber), &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0) {
        return 0;
    }
    // The display string may name a screen: ":0.1" gives screenNumber 1, and the loop steps once
    // to the second root.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return 0;
    }
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An input-only window, never mapped, so nothing appears on screen. Its event mask is set at
    // creation, before the property changes, so that the notice is not missed.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    const xcb_atom_t name = internAtom(c, "_KESTROVA_TIME");
    // Appending zero bytes leaves the value as it is, yet the server still reports a property
    // change stamped with its time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, name, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    unsigned long time = 0;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTimeWaitMs);
    while (time == 0 && std::chrono::steady_clock::now() < until) {
        // This call does not block, so queued events are drained before the loop waits on the
        // socket.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c),
                                                                         &std::free);
        if (!event) {
            if (xcb_connection_has_error(c) != 0) {
                break;
            }
            // Waits at most 50 ms at a time, so the deadline is checked regularly. The result can
            // be ignored because the next pass looks for events and errors anyway.
            pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
            (void)::poll(&wait, 1, 50);
            continue;
        }
        // The top bit only marks events sent by another client; masking it turns 0x9C into 0x1C,
        // the property notice.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            time = reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
        }
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    // Still 0 when the connection broke or the deadline passed.
    return time;
}

}  // namespace kit
