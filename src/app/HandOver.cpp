#include "app/HandOver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace fs = std::filesystem;

namespace {

// A request is one short line; a client that sends nothing, or more than
// this, is let go so that the next one is heard.
constexpr std::size_t kMaxRequestBytes = 4096;
constexpr int kClientReadMs = 2000;
constexpr auto kConnectRetry = std::chrono::milliseconds(50);

// The socket's address. A data folder deep enough that the path does not
// fit a socket address is reached through a descriptor of the folder
// (/proc/self/fd/N/NAME), which the caller closes after bind or connect.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    int folderFd = -1;

    explicit SocketAddress(const fs::path& path) {
        address.sun_family = AF_UNIX;
        std::string text = path.string();
        if (text.size() >= sizeof address.sun_path) {
            folderFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            text = "/proc/self/fd/" + std::to_string(folderFd) + "/" + path.filename().string();
        }
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    }
    ~SocketAddress() {
        if (folderFd >= 0) {
            ::close(folderFd);
        }
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Reads up to the first line end, within the time; the line without it, or
// nothing when it did not come whole.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point until) {
    std::string line;
    char buffer[512];
    while (line.size() <= kMaxRequestBytes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return line;
        }
    }
    return std::nullopt;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The request, when the line is that request and nothing else.
std::optional<HandOverRequest> parseRequest(const std::string& line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || json.value("request", nlohmann::json()) != "front") {
        return std::nullopt;
    }
    static const std::set<std::string> kKeys = {"request", "activationToken", "startupId"};
    HandOverRequest request;
    for (const auto& [key, value] : json.items()) {
        if (kKeys.count(key) == 0 || !value.is_string()) {
            return std::nullopt;
        }
    }
    request.activationToken = json.value("activationToken", "");
    request.startupId = json.value("startupId", "");
    return request;
}

}  // namespace

HandOverListener::HandOverListener(const fs::path& folder) : mSocket(folder / kSocketName) {
    // The folder is held by this process: what stands at the name is what a
    // holder before it left behind.
    ::unlink(mSocket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress address(mSocket);
    if (fd < 0 || ::bind(fd, address.get(), address.length) != 0 || ::listen(fd, 8) != 0) {
        platform::logf(
            "HandOverListener: cannot listen on %s (%s); a second start cannot hand "
            "over to this one",
            mSocket.c_str(), std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    mListen = fd;
    mStop = ::eventfd(0, EFD_CLOEXEC);
    mThread = std::thread([this] { serve(); });
}

HandOverListener::~HandOverListener() {
    if (mThread.joinable()) {
        std::uint64_t one = 1;
        (void)::write(mStop, &one, sizeof one);
        mThread.join();
    }
    platform::RunLoop::main().cancelOwner(this);
    if (mListen >= 0) {
        ::close(mListen);
        ::unlink(mSocket.c_str());
    }
    if (mStop >= 0) {
        ::close(mStop);
    }
}

void HandOverListener::setHandler(Handler handler) {
    std::optional<HandOverRequest> pending;
    {
        std::scoped_lock lock(mMutex);
        mHandler = handler;
        if (handler) {
            pending = std::exchange(mPending, std::nullopt);
        }
    }
    if (handler && pending) {
        handler(*pending);
    }
}

void HandOverListener::serve() {
    for (;;) {
        pollfd fds[2] = {{mListen, POLLIN, 0}, {mStop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        int client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            answer(client);
            ::close(client);
        }
    }
}

void HandOverListener::answer(int client) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        platform::logf("HandOverListener: a request from user %u refused",
                       static_cast<unsigned>(peer.uid));
        return;
    }
    auto line = readLine(
        client, std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientReadMs));
    auto request = line ? parseRequest(*line) : std::nullopt;
    if (!request) {
        platform::logf("HandOverListener: a request that is not one (pid %d) refused",
                       static_cast<int>(peer.pid));
        return;
    }
    platform::logf("HandOverListener: a new start (pid %d) asks for the window",
                   static_cast<int>(peer.pid));
    // On its way to the main loop before the new start hears the answer.
    deliver(*request);
    sendAll(client, nlohmann::json{{"pid", ::getpid()}}.dump() + "\n");
}

void HandOverListener::deliver(const HandOverRequest& request) {
    platform::RunLoop::main().post(
        [this, request] {
            Handler handler;
            {
                std::scoped_lock lock(mMutex);
                if (!mHandler) {
                    // The window is not there yet: it comes forward when
                    // the application sets the handler.
                    mPending = request;
                    return;
                }
                handler = mHandler;
            }
            handler(request);
        },
        this);
}

std::optional<pid_t> askToComeToFront(const fs::path& folder, const HandOverRequest& request,
                                      std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    const std::string line = nlohmann::json{{"request", "front"},
                                            {"activationToken", request.activationToken},
                                            {"startupId", request.startupId}}
                                 .dump() +
                             "\n";
    const fs::path socketPath = folder / HandOverListener::kSocketName;
    while (std::chrono::steady_clock::now() < until) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return std::nullopt;
        }
        SocketAddress address(socketPath);
        if (::connect(fd, address.get(), address.length) != 0) {
            // No listener yet: the holder is still starting (or is no
            // application).
            ::close(fd);
            std::this_thread::sleep_for(kConnectRetry);
            continue;
        }
        std::optional<std::string> reply;
        if (sendAll(fd, line)) {
            reply = readLine(fd, until);
        }
        ::close(fd);
        if (!reply) {
            return std::nullopt;
        }
        auto json = nlohmann::json::parse(*reply, nullptr, false);
        if (!json.is_object() || !json.contains("pid") || !json["pid"].is_number_integer()) {
            return std::nullopt;
        }
        return static_cast<pid_t>(json["pid"].get<long long>());
    }
    return std::nullopt;
}
