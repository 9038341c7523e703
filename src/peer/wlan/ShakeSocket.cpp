/*
 * Runs a non-blocking IPv4 TCP connection whose waits can be ended from another thread, and masks
 * sensitive values in text. The waits in connect, waitReadable and sendAll poll the socket
 * together with an eventfd that stop writes to. Nothing here reads that eventfd back, so a stop
 * stays in force through close and a later connect. Where connect or waitReadable fails, errno
 * holds the reason.
 */
#include "peer/wlan/ShakeSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/Log.h"

ShakeSocket::ShakeSocket() : mWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ShakeSocket::~ShakeSocket() {
    close();
    if (mWake >= 0) {
        ::close(mWake);
    }
}

bool ShakeSocket::connect(const std::string& address, int port, bool* socketFailed) {
    close();
    if (socketFailed != nullptr) {
        *socketFailed = false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mFd < 0) {
        if (socketFailed != nullptr) {
            *socketFailed = true;
        }
        return false;
    }
    if (::connect(mFd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        // Closing can overwrite errno, so the reason is carried across it.
        int saved = errno;
        close();
        errno = saved;
        return false;
    }
    pollfd fds[2] = {{mFd, POLLOUT, 0}, {mWake, POLLIN, 0}};
    while (true) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The wake descriptor is looked at before the connection's outcome: a stop that arrives
        // together with a finished connect still wins, and reads as ECANCELED.
        if (n < 0 || (fds[1].revents & POLLIN) != 0) {
            int saved = n < 0 ? errno : ECANCELED;
            close();
            errno = saved;
            return false;
        }
        break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Poll returning only means that the attempt has ended, a refusal included; SO_ERROR tells
    // which way it went.
    if (::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close();
        errno = error != 0 ? error : EIO;
        return false;
    }
    return true;
}

ShakeSocket::Wait ShakeSocket::waitReadable(std::chrono::milliseconds timeout) {
    if (mFd < 0) {
        errno = EBADF;
        return Wait::Failed;
    }
    pollfd fds[2] = {{mFd, POLLIN, 0}, {mWake, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0) {
        // A signal also counts as Timeout, so that answer can come before the full time has
        // passed.
        return errno == EINTR ? Wait::Timeout : Wait::Failed;
    }
    // Tested ahead of the socket, so that waiting data cannot hold up a stop.
    if ((fds[1].revents & POLLIN) != 0) {
        return Wait::Stopped;
    }
    if (n == 0) {
        return Wait::Timeout;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
        errno = EBADF;
        return Wait::Failed;
    }
    // An error or hang-up shows as a read of its own.
    return Wait::Readable;
}

long ShakeSocket::read(char* buffer, std::size_t size) {
    while (true) {
        // The socket is non-blocking: with nothing to read this gives -1 and EAGAIN, while 0 means
        // the peer has closed its side.
        ssize_t n = ::recv(mFd, buffer, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

bool ShakeSocket::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process. A send may take only part: of 1000 bytes with 600
        // taken, the next round offers the last 400.
        ssize_t n = ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{mFd, POLLOUT, 0}, {mWake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            // A stop while the send buffer is full gives up here, and earlier parts of the bytes
            // may already have been sent.
            if ((fds[1].revents & POLLIN) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

void ShakeSocket::close() {
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

void ShakeSocket::stop() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(mWake, &one, sizeof one);
}

// A poll with zero timeout looks at the eventfd without consuming its count, so asking does not
// undo the stop.
bool ShakeSocket::stopped() const {
    pollfd fd{mWake, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

namespace {

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool endsValue(char c) {
    return c == '"' || c == '\'' || c == '&' || c == ';' || c == ' ' || c == '\r' || c == '\n' ||
           c == '<' || c == '>';
}

// Calls found(valueBegin, valueEnd) for every value of name= or name="..."
// in text, the name standing as a whole word.
template <typename Found>
void eachValue(std::string_view text, std::string_view name, Found found) {
    std::size_t at = 0;
    while ((at = text.find(name, at)) != std::string_view::npos) {
        std::size_t begin = at + name.size();
        // In "old_session_id=5" the underscore before the name makes it part of a longer word, so
        // the match is passed over. Moving the position past the name first keeps the loop
        // advancing on every skip.
        bool whole = at == 0 || !isNameChar(text[at - 1]);
        at = begin;
        if (!whole || begin >= text.size() || text[begin] != '=') {
            continue;
        }
        ++begin;
        if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'')) {
            ++begin;
        }
        std::size_t end = begin;
        while (end < text.size() && !endsValue(text[end])) {
            ++end;
        }
        if (end > begin) {
            found(begin, end);
        }
        at = end;
    }
}

}  // namespace

std::string shakeLoggable(std::string_view text) {
    // Session values are collected first and replaced last, so that each is masked wherever it
    // occurs in the text, even away from its name.
    std::vector<std::string> sessions;
    eachValue(text, "session_id", [&](std::size_t begin, std::size_t end) {
        sessions.emplace_back(text.substr(begin, end - begin));
    });
    std::string out(text);
    for (std::string_view name : {"longitude", "latitude", "accuracy"}) {
        std::string masked;
        std::size_t copied = 0;
        // For "latitude=12.5&x=1" the value spans 9 to 13: "latitude=" is copied, "***" added, and
        // the tail "&x=1" follows after the walk.
        eachValue(out, name, [&](std::size_t begin, std::size_t end) {
            masked.append(out, copied, begin - copied);
            masked.append("***");
            copied = end;
        });
        masked.append(out, copied, std::string::npos);
        out = std::move(masked);
    }
    for (const std::string& session : sessions) {
        std::string mask = platform::maskSecret(session);
        // The search resumes behind the inserted mask, so a mask that contained the session itself
        // could not keep the loop going forever.
        for (std::size_t at = out.find(session); at != std::string::npos;
             at = out.find(session, at + mask.size())) {
            out.replace(at, session.size(), mask);
        }
    }
    return out;
}
