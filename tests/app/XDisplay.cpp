/*
 * Queries and steers an X server over xcb for tests: it reads window manager properties, sends the
 * requests a pager would send and collects startup messages. Queries wait for a reply and turn a
 * missing one into zero, false or no value, while requests to the manager are only flushed, so
 * their effect has to be waited for. Incoming events pass through one reader, which stores the
 * latest server time and the assembled texts in members; the clock and the message wait both drive
 * it.
 */
#include "app/XDisplay.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace appdriver {

namespace {

// xcb hands out replies allocated with malloc, so they must go to free and not to delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// What a pager's request says of itself (EWMH's source indication).
constexpr std::uint32_t kSourcePager = 2;

}  // namespace

// Both failures store a reason in mError and return before mConnection is assigned. The other
// methods use the connection unchecked, so they need a construction that succeeded.
XDisplay::XDisplay(const testing_support::NetNamespace& ns, const std::string& number) {
    // Connected from inside the namespace, to its server's abstract socket:
    // the socket file in /tmp/.X11-unix is shared by every namespace, and
    // an X server of another test with the same number may have taken it.
    int screen = 0;
    xcb_connection_t* connection = nullptr;
    // A socket stays in the network namespace it was made in, so the connection keeps working
    // after runInside returns.
    if (!ns.runInside([&] { connection = xcb_connect((":" + number).c_str(), &screen); })) {
        mError = "cannot enter the namespace " + ns.name();
        return;
    }
    // xcb_connect returns an object even when it fails, and that object must still be disconnected
    // to be released.
    if (int error = xcb_connection_has_error(connection); error != 0) {
        mError = "cannot connect to :" + number + " (xcb error " + std::to_string(error) + ")";
        xcb_disconnect(connection);
        return;
    }
    mConnection = connection;
    mRoot = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data->root;
    // A window for the time: its property changes come with the server's.
    mTimeWindow = xcb_generate_id(mConnection);
    // The server sends property changes only to clients that select them, so without this mask
    // serverTime would wait in vain.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, mTimeWindow, mRoot, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(mConnection);
}

XDisplay::~XDisplay() {
    if (mConnection != nullptr) {
        xcb_disconnect(mConnection);
    }
}

// The 0 for only_if_exists makes the server create an unknown name, so a zero result means that
// the request failed and not that the name is new.
std::uint32_t XDisplay::atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            mConnection,
            xcb_intern_atom(mConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

// Reads one 32-bit item. An absent property has format 0 and one of another type comes back
// without a value, so both give no value, as does a window that is gone.
std::optional<std::uint32_t> XDisplay::cardinal(std::uint32_t window, const char* name,
                                                std::uint32_t type) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            mConnection, xcb_get_property(mConnection, 0, window, atom(name), type, 0, 1), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

std::optional<std::uint32_t> XDisplay::currentDesktop() {
    return cardinal(mRoot, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
}

std::optional<std::uint32_t> XDisplay::desktopOf(std::uint32_t window) {
    return cardinal(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
}

std::uint32_t XDisplay::activeWindow() {
    return cardinal(mRoot, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW).value_or(0);
}

// Viewable is stricter than mapped: each ancestor has to be mapped as well.
bool XDisplay::viewable(std::uint32_t window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(mConnection, xcb_get_window_attributes(mConnection, window),
                                        nullptr),
        &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Besides a window this can be 0 for no focus or 1 for the focus that follows the pointer's root.
std::uint32_t XDisplay::focusedWindow() {
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(mConnection, xcb_get_input_focus(mConnection), nullptr),
        &std::free);
    return focus ? focus->focus : 0;
}

// Looks only at direct children of the root, so under a manager that puts windows into frames the
// result is the frame and not the application's own window.
std::uint32_t XDisplay::topmostWindow() {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, mRoot), nullptr), &std::free);
    if (!tree) {
        return 0;
    }
    // The children come bottom first.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        if (viewable(children[i])) {
            return children[i];
        }
    }
    return 0;
}

bool XDisplay::managed() {
    // The manager's window names itself too; a window that is gone has no
    // properties to read.
    auto check = cardinal(mRoot, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    // Comparing the two values rejects a stale mark: if the root still names a destroyed window,
    // the second read has no value and differs from the first.
    return check && cardinal(*check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
}

// Appending zero bytes changes nothing but still raises a property event stamped with the server's
// time. The old time is cleared first so that it cannot be taken for the answer. After 10 seconds
// without one the result is 0, which X reads as the current time.
std::uint32_t XDisplay::serverTime() {
    mLastTime.reset();
    xcb_change_property(mConnection, XCB_PROP_MODE_APPEND, mTimeWindow, atom("_TEST_TIME"),
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(mConnection);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!mLastTime && std::chrono::steady_clock::now() < until) {
        // Waiting for a reply can move events from the socket into xcb's own queue, where poll
        // does not see them. The 50 ms limit makes sure the queue is looked at again soon.
        pollfd wait{xcb_get_file_descriptor(mConnection), POLLIN, 0};
        (void)::poll(&wait, 1, 50);
        readEvents();
    }
    return mLastTime.value_or(0);
}

// The message goes to the root, with the masks a manager listens on, while its window field names
// the window concerned. The data words not set here stay zero.
void XDisplay::askManager(std::uint32_t window, const char* type, std::uint32_t first,
                          std::uint32_t second) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(mConnection, 0, mRoot,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(mConnection);
}

void XDisplay::switchToDesktop(std::uint32_t desktop) {
    askManager(mRoot, "_NET_CURRENT_DESKTOP", desktop, serverTime());
}

void XDisplay::moveToDesktop(std::uint32_t window, std::uint32_t desktop) {
    askManager(window, "_NET_WM_DESKTOP", desktop, kSourcePager);
}

void XDisplay::showDesktop(bool on) {
    askManager(mRoot, "_NET_SHOWING_DESKTOP", on ? 1 : 0, 0);
}

bool XDisplay::showingDesktop() {
    return cardinal(mRoot, "_NET_SHOWING_DESKTOP", XCB_ATOM_CARDINAL).value_or(0) == 1;
}

// The window fills the screen and is not destroyed here; the server removes it when the connection
// closes.
std::uint32_t XDisplay::cover() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    const std::uint32_t window = xcb_generate_id(mConnection);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, window, mRoot, 0, 0,
                      screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(mConnection, window);
    xcb_flush(mConnection);
    // A manager may keep a new window from taking the focus from one the
    // person used a moment ago: the person then picks it, as a pager does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The server refuses the focus to a window that is not viewable, and mapping may go through
    // the manager first. After 20 seconds the request is made anyway.
    while (!viewable(window) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (managed()) {
        askManager(window, "_NET_ACTIVE_WINDOW", kSourcePager, serverTime());
    } else {
        xcb_set_input_focus(mConnection, XCB_INPUT_FOCUS_PARENT, window, serverTime());
        xcb_flush(mConnection);
    }
    return window;
}

// Destroying the window takes its own property along but leaves the one on the root, which then
// names a window that no longer exists. In this state managed() answers false.
void XDisplay::leaveAGoneManagersMark() {
    const std::uint32_t check = xcb_generate_id(mConnection);
    xcb_create_window(mConnection, XCB_COPY_FROM_PARENT, check, mRoot, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::uint32_t name = atom("_NET_SUPPORTING_WM_CHECK");
    xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, mRoot, name, XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb_change_property(mConnection, XCB_PROP_MODE_REPLACE, check, name, XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb_destroy_window(mConnection, check);
    xcb_flush(mConnection);
}

void XDisplay::listenForStartupMessages() {
    // Startup messages go to the root window for those who listen to its
    // property changes.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Replaces only this client's mask on the root; what other clients selected there stays as it
    // was.
    xcb_change_window_attributes(mConnection, mRoot, XCB_CW_EVENT_MASK, &events);
    xcb_flush(mConnection);
    // Drains what has arrived so far, so that the lists start empty and later results hold only
    // messages read after this call.
    readEvents();
    mStartupMessages.clear();
    mPartial.clear();
}

// Returns everything gathered since listening began, not just what is new, so atLeast counts
// earlier messages too. When the time runs out the list may be shorter, and with atLeast 0 no
// events are read at all.
std::vector<std::string> XDisplay::startupMessages(std::chrono::milliseconds bound,
                                                   std::size_t atLeast) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (mStartupMessages.size() < atLeast && std::chrono::steady_clock::now() < until) {
        pollfd wait{xcb_get_file_descriptor(mConnection), POLLIN, 0};
        (void)::poll(&wait, 1, 50);
        readEvents();
    }
    return mStartupMessages;
}

void XDisplay::readEvents() {
    const std::uint32_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const std::uint32_t more = atom("_NET_STARTUP_INFO");
    while (auto* raw = xcb_poll_for_event(mConnection)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        // The top bit marks events another client sent. A client message, kind 33, then arrives as
        // 161 and would match nothing without the mask.
        const auto kind = event->response_type & 0x7f;
        if (kind == XCB_PROPERTY_NOTIFY) {
            auto* change = reinterpret_cast<xcb_property_notify_event_t*>(raw);
            // Once the root is listened to, its property changes arrive here as well and must not
            // count as the answer to serverTime.
            if (change->window == mTimeWindow) {
                mLastTime = change->time;
            }
            continue;
        }
        if (kind != XCB_CLIENT_MESSAGE) {
            continue;
        }
        auto* message = reinterpret_cast<xcb_client_message_event_t*>(raw);
        if (message->format != 8 || (message->type != begin && message->type != more)) {
            continue;
        }
        // A new beginning drops a text whose end never came.
        if (message->type == begin) {
            mPartial.clear();
        }
        // Twenty bytes a piece; the text ends at its zero.
        const char* bytes = reinterpret_cast<const char*>(message->data.data8);
        const std::size_t length = strnlen(bytes, 20);
        mPartial.append(bytes, length);
        // A piece with fewer than 20 characters is the last: 45 characters come as 20, 20 and 5,
        // and 40 characters need a third, empty piece to end them.
        if (length < 20) {
            mStartupMessages.push_back(mPartial);
            mPartial.clear();
        }
    }
}

}  // namespace appdriver
