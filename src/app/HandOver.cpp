#include "app/HandOver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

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

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Appends what the socket holds now; false when it was closed or reset.
bool readWaiting(int fd, std::string& into) {
    char buffer[512];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            if (into.size() > kMaxRequestBytes) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The first line of the text without its end, when it has one.
std::optional<std::string> firstLine(const std::string& text) {
    auto end = text.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return text.substr(0, end);
}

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

// The longest time a start may give the window, a day.
constexpr long long kLongestWithinMs = 24LL * 3600 * 1000;

// The request, when the line is that request and nothing else.
std::optional<HandOverRequest> parseRequest(const std::string& line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || json.value("request", nlohmann::json()) != "front") {
        return std::nullopt;
    }
    static const std::set<std::string> kKeys = {"request", "activationToken", "startupId"};
    HandOverRequest request;
    for (const auto& [key, value] : json.items()) {
        if (key == "withinMs") {
            if (!value.is_number_integer() || value.get<long long>() < 0 ||
                value.get<long long>() > kLongestWithinMs) {
                return std::nullopt;
            }
            request.within = std::chrono::milliseconds(value.get<long long>());
        } else if (kKeys.count(key) == 0 || !value.is_string()) {
            return std::nullopt;
        }
    }
    request.activationToken = json.value("activationToken", "");
    request.startupId = json.value("startupId", "");
    return request;
}

// The start's word once the holder asked whether it still waits: the time
// it gives the window, when it said go.
std::optional<std::chrono::milliseconds> goIn(const std::string& line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || json.value("go", nlohmann::json()) != true ||
        !json.contains("withinMs") || !json["withinMs"].is_number_integer()) {
        return std::nullopt;
    }
    const long long within = json["withinMs"].get<long long>();
    if (within < 1 || within > kLongestWithinMs) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(within);
}

}  // namespace

// A start's connection, kept after its answer until the window's verdict
// is told (or the teller goes untold, which closes it all the same).
class HandOverListener::Connection {
public:
    explicit Connection(int fd) : mFd(fd) {}
    ~Connection() { ::close(mFd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return mFd; }
    // Asks the start whether it still waits; the time it gives the window
    // when it said go, nothing when it gave up (its socket is shut), said
    // anything else or said nothing in time.
    std::optional<std::chrono::milliseconds> confirm() {
        if (!sendAll(mFd, nlohmann::json{{"ready", true}}.dump() + "\n")) {
            return std::nullopt;
        }
        const auto until = Clock::now() + kStartsWordMs;
        std::string text;
        for (;;) {
            if (auto line = firstLine(text)) {
                return goIn(*line);
            }
            pollfd wait{mFd, POLLIN, 0};
            int ready = ::poll(&wait, 1, millisecondsUntil(until));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return std::nullopt;
            }
            if (!readWaiting(mFd, text) || text.size() > kMaxRequestBytes) {
                if (auto line = firstLine(text)) {
                    return goIn(*line);
                }
                return std::nullopt;
            }
        }
    }
    void tell(bool inFront, const std::string& why) {
        if (mTold.exchange(true)) {
            return;
        }
        nlohmann::json line = {{"front", inFront}};
        if (!inFront) {
            line["why"] = why;
        }
        // A start that gave up has shut its socket: the line fails, unheard.
        (void)sendAll(mFd, line.dump() + "\n");
        ::shutdown(mFd, SHUT_RDWR);
    }

private:
    int mFd;
    std::atomic<bool> mTold{false};
};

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
    stop();
    platform::RunLoop::main().cancelOwner(this);
    if (mStop >= 0) {
        ::close(mStop);
    }
}

void HandOverListener::stop() {
    if (mThread.joinable()) {
        std::uint64_t one = 1;
        (void)::write(mStop, &one, sizeof one);
        mThread.join();
    }
    if (mListen >= 0) {
        // Closing the socket lets go of the starts still queued on it: they
        // hear a reset and ask again, or find the folder free.
        ::close(mListen);
        mListen = -1;
        ::unlink(mSocket.c_str());
    }
}

void HandOverListener::setHandler(Handler handler) {
    std::optional<std::pair<HandOverRequest, std::shared_ptr<Connection>>> pending;
    {
        std::scoped_lock lock(mMutex);
        mHandler = handler;
        if (handler) {
            pending = std::exchange(mPending, std::nullopt);
        }
    }
    if (handler && pending) {
        carryOut(pending->first, pending->second, handler);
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
        }
    }
}

std::optional<std::string> HandOverListener::readRequest(int client) {
    const auto until = Clock::now() + std::chrono::milliseconds(kClientReadMs);
    std::string text;
    for (;;) {
        if (auto line = firstLine(text)) {
            return line;
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {mStop, POLLIN, 0}};
        int ready = ::poll(fds, 2, millisecondsUntil(until));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return std::nullopt;
        }
        // A start gives up by closing: what it sent before is still read.
        const bool open = readWaiting(client, text);
        if (!open || text.size() > kMaxRequestBytes) {
            return firstLine(text);
        }
    }
}

void HandOverListener::answer(int fd) {
    auto connection = std::make_shared<Connection>(fd);
    const int client = fd;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        platform::logf("HandOverListener: a request from user %u refused",
                       static_cast<unsigned>(peer.uid));
        return;
    }
    auto line = readRequest(client);
    auto request = line && line->size() <= kMaxRequestBytes ? parseRequest(*line) : std::nullopt;
    if (!request) {
        platform::logf("HandOverListener: a request that is not one (pid %d) refused",
                       static_cast<int>(peer.pid));
        return;
    }
    // Answered first: a start that has given up (it ended, saying that it
    // started nothing) has shut its socket, the answer fails, and the
    // window stays as it is.
    if (!sendAll(client, nlohmann::json{{"pid", ::getpid()}}.dump() + "\n")) {
        platform::logf(
            "HandOverListener: a new start (pid %d) gave up before it was answered; the "
            "window stays as it is",
            static_cast<int>(peer.pid));
        return;
    }
    deliver(*request, connection);
    platform::logf("HandOverListener: a new start (pid %d) asks for the window",
                   static_cast<int>(peer.pid));
}

void HandOverListener::deliver(const HandOverRequest& request, std::shared_ptr<Connection> start) {
    platform::RunLoop::main().post(
        [this, request, start] {
            Handler handler;
            {
                std::scoped_lock lock(mMutex);
                if (!mHandler) {
                    // The window is not there yet: it comes forward when
                    // the application sets the handler, if the start still
                    // waits then.
                    mPending.emplace(request, start);
                    return;
                }
                handler = mHandler;
            }
            carryOut(request, start, handler);
        },
        this);
}

void HandOverListener::carryOut(HandOverRequest request, const std::shared_ptr<Connection>& start,
                                const Handler& handler) {
    // The main loop may come to a request long after it came (busy, or
    // still starting): the start is asked whether it still waits, and one
    // that gave up meanwhile (it ended, saying that nothing came forward)
    // gets nothing done for it, now or later.
    auto within = start->confirm();
    if (!within) {
        platform::logf(
            "HandOverListener: a new start gave up before the window could come to it; the "
            "window stays as it is");
        start->tell(false, "the start gave up before the window could come");
        return;
    }
    request.within = *within;
    handler(request,
            [start](bool inFront, const std::string& why) { start->tell(inFront, why); });
}

namespace {

enum class Exchange {
    Answered,    // the answer came (and the window's verdict, when it did)
    Unheard,     // nobody took the request, or the holder let it go unanswered
    Unanswered,  // taken, and the deadline passed without an answer
};

// The whole lines of the text, without their ends.
std::vector<std::string> wholeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Whether the holder asks, in that line, whether the start still waits.
bool isReady(const std::string& line) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    return json.is_object() && json.value("ready", nlohmann::json()) == true;
}

// The window's verdict, a line after the answer; nothing when none is
// there whole.
std::optional<std::pair<bool, std::string>> verdictIn(const std::vector<std::string>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto json = nlohmann::json::parse(lines[i], nullptr, false);
        if (!json.is_object() || !json.contains("front") || !json["front"].is_boolean()) {
            continue;
        }
        const bool inFront = json["front"].get<bool>();
        std::string why;
        if (!inFront && json.contains("why") && json["why"].is_string()) {
            why = json["why"].get<std::string>();
        }
        return std::make_pair(inFront, why);
    }
    return std::nullopt;
}

// The time the holder's window is given: what is left of the start's, less
// a margin for the verdict to come back; nothing when too little is left.
std::optional<std::chrono::milliseconds> timeForTheWindow(Clock::time_point deadline) {
    constexpr std::chrono::milliseconds kLongestMargin(500);
    const auto left = std::chrono::milliseconds(millisecondsUntil(deadline));
    const auto margin = std::clamp(left / 5, kLeastMargin, kLongestMargin);
    if (left < 2 * margin) {
        return std::nullopt;
    }
    return left - margin;
}

// One request on one connection, within the deadline. The socket is
// non-blocking throughout: a listener that does not accept (a stopped
// holder whose queue is full) refuses the connection at once (EAGAIN)
// rather than holding the start in connect().
Exchange askOnce(const fs::path& socketPath, const std::string& line, Clock::time_point deadline,
                 HandOverReply* answer) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return Exchange::Unheard;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    {
        SocketAddress address(socketPath);
        if (::connect(fd, address.get(), address.length) != 0) {
            return Exchange::Unheard;
        }
    }
    // A short line into an empty socket: sent whole or not at all.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return Exchange::Unheard;
    }
    std::string reply;
    // Whether this start told the holder to go on: from then on its window
    // may come forward, and the start waits for its word up to the deadline.
    bool went = false;
    for (;;) {
        const std::vector<std::string> lines = wholeLines(reply);
        if (!went && lines.size() >= 2 && isReady(lines[1])) {
            const auto within = timeForTheWindow(deadline);
            if (!within) {
                // Too late for the window's word to come back in time.
                ::shutdown(fd, SHUT_RDWR);
                break;
            }
            const std::string go =
                nlohmann::json{{"go", true}, {"withinMs", within->count()}}.dump() + "\n";
            if (::send(fd, go.data(), go.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(go.size())) {
                // The holder let the request go meanwhile: it does nothing.
                break;
            }
            went = true;
        }
        if (verdictIn(lines)) {
            break;
        }
        const int left = millisecondsUntil(deadline);
        if (left == 0) {
            // Nothing may be done for a start that did not say go: its
            // socket is shut, and the holder, asking, finds it so.
            ::shutdown(fd, went ? SHUT_RD : SHUT_RDWR);
            (void)readWaiting(fd, reply);
            break;
        }
        pollfd wait{fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno != EINTR) {
            return Exchange::Unheard;
        }
        if (ready > 0) {
            const bool open = readWaiting(fd, reply);
            if (!open) {
                if (!firstLine(reply)) {
                    // Let go unanswered: the holder is quitting.
                    return Exchange::Unheard;
                }
                // Answered, and then let go: what came is all there is.
                break;
            }
        }
    }
    const std::vector<std::string> lines = wholeLines(reply);
    if (lines.empty()) {
        return Exchange::Unanswered;
    }
    auto json = nlohmann::json::parse(lines[0], nullptr, false);
    if (!json.is_object() || !json.contains("pid") || !json["pid"].is_number_integer()) {
        return Exchange::Unanswered;
    }
    answer->pid = static_cast<pid_t>(json["pid"].get<long long>());
    if (auto verdict = verdictIn(lines)) {
        answer->outcome = verdict->first ? HandOverReply::Outcome::InFront
                                         : HandOverReply::Outcome::NotInFront;
        answer->why = verdict->second;
    } else if (went) {
        answer->outcome = HandOverReply::Outcome::Unconfirmed;
    } else {
        answer->outcome = HandOverReply::Outcome::Withdrawn;
    }
    return Exchange::Answered;
}

}  // namespace

HandOverReply askToComeToFront(const fs::path& folder, const HandOverRequest& request,
                               Clock::time_point deadline,
                               const std::function<bool()>& keepAsking) {
    const fs::path socketPath = folder / HandOverListener::kSocketName;
    HandOverReply reply;
    for (;;) {
        const std::string line =
            nlohmann::json{{"request", "front"},
                           {"activationToken", request.activationToken},
                           {"startupId", request.startupId},
                           {"withinMs", timeForTheWindow(deadline)
                                            .value_or(std::chrono::milliseconds(1))
                                            .count()}}
                .dump() +
            "\n";
        switch (askOnce(socketPath, line, deadline, &reply)) {
            case Exchange::Answered:
                return reply;
            case Exchange::Unanswered:
                reply.outcome = HandOverReply::Outcome::Unanswered;
                return reply;
            case Exchange::Unheard:
                break;
        }
        // Nobody listens now: the holder is still starting, is quitting or
        // is stopped with a full queue. A holder that went is not waited for.
        if (keepAsking && !keepAsking()) {
            reply.outcome = HandOverReply::Outcome::Gone;
            return reply;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            reply.outcome = HandOverReply::Outcome::Unanswered;
            return reply;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kConnectRetry, deadline - now));
    }
}
