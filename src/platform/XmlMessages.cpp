/*
 * Feeds libxml2's two error callbacks into the log. Generic messages come as printf-style
 * fragments, so they gather in a per-thread buffer until a newline completes a line; structured
 * errors come whole and are logged at once. Both paths replace control bytes before logging.
 * Handlers are installed at two levels: as defaults once per process, and for the calling thread
 * once per thread.
 */
#include "platform/XmlMessages.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Log.h"

namespace platform {

namespace {

// A message may carry bytes of the document; control bytes would break
// the log's lines.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    return out;
}

// libxml2 writes a generic message in pieces; whole lines go to the log.
constexpr std::size_t kMaxPending = 4096;
thread_local std::string tPending;

// With "ab\ncd" pending, "ab" is logged and "cd" stays for the next piece; with all set, "cd" is
// logged too and the buffer emptied. Empty lines are dropped.
void flushLines(bool all) {
    std::size_t start = 0;
    for (std::size_t end = tPending.find('\n'); end != std::string::npos;
         end = tPending.find('\n', start)) {
        if (end > start) {
            logLine("xml: " + printable(std::string_view(tPending).substr(start, end - start)));
        }
        start = end + 1;
    }
    tPending.erase(0, start);
    if (all && !tPending.empty()) {
        logLine("xml: " + printable(tPending));
        tPending.clear();
    }
}

void onGenericMessage(void* /*context*/, const char* format, ...) {
    std::array<char, 512> small{};
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small.data(), small.size(), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    // A longer piece is cut; the log line says so by its end.
    tPending.append(small.data(), std::min(static_cast<std::size_t>(n), small.size() - 1));
    // A line that outgrows kMaxPending is logged unfinished, so text without newlines cannot grow
    // the buffer without limit.
    flushLines(tPending.size() > kMaxPending);
}

void onStructuredMessage(void* /*userData*/, xmlErrorPtr error) {
    if (error == nullptr) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "";
    // Trailing newlines go first, since printable() would turn each into a question mark.
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    logf("xml: %s (code %d, line %d)", printable(message).c_str(), error->code, error->line);
}

void install() {
    xmlSetGenericErrorFunc(nullptr, onGenericMessage);
    xmlSetStructuredErrorFunc(nullptr, onStructuredMessage);
}

}  // namespace

void routeXmlMessagesToLog() {
    static std::once_flag defaults;
    std::call_once(defaults, [] {
        xmlInitParser();
        xmlThrDefSetGenericErrorFunc(nullptr, onGenericMessage);
        xmlThrDefSetStructuredErrorFunc(nullptr, onStructuredMessage);
    });
    // The defaults do not reach a thread that is already running, so each caller's thread installs
    // its own once.
    thread_local bool routed = false;
    if (!routed) {
        install();
        routed = true;
    }
}

}  // namespace platform
