/*
 * Runs a TCP listener on the loopback interface that a test drives step by step, holding one peer
 * connection at a time. Construction starts listening, and accept must succeed before bytes can
 * flow. Both read methods and closedByPeer append what they receive to one shared buffer, so bytes
 * picked up by one call remain for the next. Waits are bounded by a deadline, and failures after
 * construction come back as false, nullopt or a short string.
 */
#include "ScriptedRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "peer/wlan/TpShakePackets.h"

namespace testing_support {

namespace {

// The remaining time is recomputed on each pass, so a signal that interrupts poll does not extend
// the deadline. Hang-up and error events also make poll return a positive count, hence true means
// that the next call on fd will not block, not that data exists.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

ScriptedRelay::ScriptedRelay() {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it back
    // into address for mPort.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (mListen < 0 || ::bind(mListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(mListen, 8) != 0 ||
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("relay stand-in cannot listen");
    }
    mPort = ntohs(address.sin_port);
}

ScriptedRelay::~ScriptedRelay() {
    closeConnection();
    ::close(mListen);
}

bool ScriptedRelay::accept(std::chrono::milliseconds bound) {
    if (!waitFor(mListen, POLLIN, std::chrono::steady_clock::now() + bound)) {
        return false;
    }
    // The previous connection is dropped only once a new one is pending; a timeout leaves it and
    // its buffered bytes intact.
    closeConnection();
    mConnection = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    mBuffered.clear();
    return mConnection >= 0;
}

std::optional<std::string> ScriptedRelay::readPacket(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        // Looking in the buffer first matters when one recv brings several packets: with "a\0b\0"
        // buffered, this call returns "a" and the next returns "b" without touching the socket.
        if (auto nul = mBuffered.find('\0'); nul != std::string::npos) {
            std::string packet = mBuffered.substr(0, nul);
            mBuffered.erase(0, nul + 1);
            return packet;
        }
        if (mConnection < 0 || !waitFor(mConnection, POLLIN, deadline)) {
            return std::nullopt;
        }
        char buffer[4096];
        ssize_t n = ::recv(mConnection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        mBuffered.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ScriptedRelay::readBytes(std::size_t size, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (mBuffered.size() < size && mConnection >= 0 && waitFor(mConnection, POLLIN, deadline)) {
        char buffer[4096];
        ssize_t n = ::recv(mConnection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        mBuffered.append(buffer, static_cast<std::size_t>(n));
    }
    // On timeout or close the result is shorter than asked: with size 10 and 6 bytes received,
    // those 6 are returned and removed.
    std::string out = mBuffered.substr(0, size);
    mBuffered.erase(0, out.size());
    return out;
}

bool ScriptedRelay::sendPacket(std::string_view packet) {
    std::string bytes(packet);
    bytes.push_back('\0');
    return sendBytes(bytes);
}

bool ScriptedRelay::sendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would kill the process.
        ssize_t n = ::send(mConnection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ScriptedRelay::closedByPeer(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (mConnection >= 0 && waitFor(mConnection, POLLIN, deadline)) {
        char buffer[4096];
        ssize_t n = ::recv(mConnection, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
        // Data arriving before the close is kept, so a later read can still return it.
        mBuffered.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

void ScriptedRelay::closeConnection() {
    if (mConnection >= 0) {
        ::close(mConnection);
        // Resetting to -1 makes repeated calls harmless and stops later reads from using a closed
        // descriptor.
        mConnection = -1;
    }
}

std::string relayPacket(std::string_view command) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrova version=\"1.0\">" +
                      std::string(command) + "</Kestrova>\n";
    // A command containing resq" is framed as a reply, anything else as a request.
    bool reply = command.find("resq\"") != std::string_view::npos;
    std::string packet;
    PacketTransforSTF::muxSTFPacket(&packet, &xml, reply ? kShakeReply : kShakeRequest);
    return packet;
}

}  // namespace testing_support
