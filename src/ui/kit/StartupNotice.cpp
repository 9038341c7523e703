#include "ui/kit/StartupNotice.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace kit {

namespace {

// The message protocol's pieces: 20 bytes of text each.
constexpr std::size_t kPiece = 20;

// xcb hands its replies over as heap blocks the caller frees.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A value as the message texts write it: quoted when it holds a blank, a
// quote or a backslash.
std::string quoted(const std::string& value) {
    if (value.find_first_of(" \"\\") == std::string::npos) {
        return value;
    }
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The "remove" message for the id, sent to the root window in pieces from
// the message window.
void sendRemove(xcb_connection_t* connection, xcb_window_t root, xcb_window_t from,
                const std::string& startupId) {
    // The text with its terminating zero, in pieces.
    std::string text = StartupNotice::removeMessage(startupId);
    text.push_back('\0');
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        xcb_client_message_event_t piece{};
        piece.response_type = XCB_CLIENT_MESSAGE;
        piece.format = 8;
        piece.window = from;
        piece.type = at == 0 ? begin : more;
        std::memcpy(piece.data.data8, text.data() + at, std::min(kPiece, text.size() - at));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&piece));
    }
}

}  // namespace

unsigned long StartupNotice::timeOf(const std::string& startupId) {
    std::size_t at = startupId.rfind("_TIME");
    if (at == std::string::npos) {
        return 0;
    }
    const char* digits = startupId.c_str() + at + 5;
    char* end = nullptr;
    unsigned long time = std::strtoul(digits, &end, 10);
    return end != digits && *end == '\0' ? time : 0;
}

std::string StartupNotice::removeMessage(const std::string& startupId) {
    return "remove: ID=" + quoted(startupId);
}

bool StartupNotice::complete(WId window, const std::string& startupId) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || window == 0 || startupId.empty()) {
        return false;
    }
    const auto id = static_cast<xcb_window_t>(window);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    if (!geometry) {
        return false;
    }
    const xcb_window_t root = geometry->root;

    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_STARTUP_ID"),
                        atom(connection, "UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(startupId.size()), startupId.data());

    sendRemove(connection, root, id, startupId);
    xcb_flush(connection);
    return true;
}

bool StartupNotice::remove(const std::string& startupId) {
    const char* display = std::getenv("DISPLAY");
    if (startupId.empty() || display == nullptr || *display == '\0') {
        return false;
    }
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display, &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return false;
    }
    const xcb_window_t root = screens.data->root;
    // The messages come from a window of the sender's own, made for them
    // and never shown.
    const xcb_window_t from = xcb_generate_id(connection.get());
    xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, from, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    sendRemove(connection.get(), root, from, startupId);
    xcb_destroy_window(connection.get(), from);
    // A round trip: the messages have reached the server before the
    // connection goes.
    std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()),
                                        nullptr));
    return true;
}

}  // namespace kit
