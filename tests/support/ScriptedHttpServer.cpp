/*
 * Accepts connections, reads one request head from each, stores it and lets a replaceable script
 * carry on the conversation. serve() runs on mThread and passes an accepted socket to handle(),
 * which records the request and runs the script with an Exchange tied to that socket and to the
 * request's index. mMutex guards the script, the recorded requests and the finished count, which
 * tests may read meanwhile. The destructor makes mStopFd readable, which wakes the waits that poll
 * it.
 */
#include "support/ScriptedHttpServer.h"
#include "platform/TextUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

// Tested before each read, not after, so the last read may pass it by up to one buffer; a head
// completed by that read is still accepted.
constexpr std::size_t kMaxHead = 64 * 1024;

using platform::equalsIgnoreCase;
using platform::trimBlanks;

// Expects a head that ends with the empty line, as handle() cuts it. For "POST /a HTTP/1.1" the
// spaces are at 4 and 7, so the target starts at 5 and has 7 - 4 - 1 = 2 characters.
ScriptedHttpServer::Request parseHead(std::string head) {
    ScriptedHttpServer::Request request;
    std::string_view rest(head);
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    request.method = std::string(line.substr(0, first));
    if (first != std::string_view::npos) {
        request.target = std::string(line.substr(first + 1, second - first - 1));
    }
    rest.remove_prefix(end + 2);
    while (!rest.empty()) {
        end = rest.find("\r\n");
        line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(trimBlanks(line.substr(0, colon)),
                                     trimBlanks(line.substr(colon + 1)));
    }
    // Moved only now, because the views used above point into this string.
    request.head = std::move(head);
    return request;
}

}  // namespace

std::optional<std::string> ScriptedHttpServer::Request::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (equalsIgnoreCase(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t ScriptedHttpServer::Request::count(std::string_view name) const {
    return std::count_if(headers.begin(), headers.end(),
                         [&](const auto& field) { return equalsIgnoreCase(field.first, name); });
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : mScript(std::move(script)) {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listenOn(htonl(INADDR_LOOPBACK));
}

ScriptedHttpServer::ScriptedHttpServer(const NetNamespace& ns, Script script)
    : mScript(std::move(script)) {
    // A socket belongs to the network namespace it was created in, so only this call has to run
    // inside; binding and listening can follow on the calling thread.
    ns.runInside([this] { mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    listenOn(htonl(INADDR_ANY));
}

// Binds to port 0 so that the kernel picks a free port, which getsockname() then reads back. The
// thread starts last because serve() needs both descriptors ready.
void ScriptedHttpServer::listenOn(std::uint32_t host) {
    mStopFd = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    socklen_t length = sizeof address;
    if (mListenFd < 0 || mStopFd < 0 ||
        ::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListenFd, 16) != 0 ||
        ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen");
    }
    mPort = ntohs(address.sin_port);
    mThread = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    std::uint64_t one = 1;
    // The counter is never read back, so the descriptor stays readable and every later poll of it
    // sees the stop. The serving thread is joined first, since it alone adds workers; the
    // descriptors are closed once no thread uses them.
    [[maybe_unused]] ssize_t n = ::write(mStopFd, &one, sizeof one);
    mThread.join();
    for (auto& worker : mWorkers) {
        worker.join();
    }
    ::close(mListenFd);
    ::close(mStopFd);
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + std::string(path);
}

void ScriptedHttpServer::setScript(Script script) {
    std::scoped_lock lock(mMutex);
    mScript = std::move(script);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::scoped_lock lock(mMutex);
    return {mRequests.begin(), mRequests.end()};
}

std::size_t ScriptedHttpServer::requestCount() const {
    std::scoped_lock lock(mMutex);
    return mRequests.size();
}

std::size_t ScriptedHttpServer::finishedCount() const {
    std::scoped_lock lock(mMutex);
    return mFinished;
}

bool ScriptedHttpServer::stopping() const {
    pollfd stop{mStopFd, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
}

// The change runs with mMutex held, so it must not call a member that locks it again.
void ScriptedHttpServer::update(std::size_t index, const std::function<void(Request&)>& change) {
    std::scoped_lock lock(mMutex);
    change(mRequests[index]);
}

void ScriptedHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mStopFd, POLLIN, 0}};
        // An interrupted poll leaves both revents at 0, so the loop simply waits again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto serveOne = [this, fd] {
                    handle(fd);
                    ::close(fd);
                    // Counted after the close, so a test that sees the new count knows the socket
                    // is closed. Connections that ended without a full head count too, so this can
                    // exceed the number of requests.
                    std::scoped_lock lock(mMutex);
                    ++mFinished;
                };
                if (mConcurrent) {
                    mWorkers.emplace_back(serveOne);
                } else {
                    // Served on the accepting thread, so further connections wait in the listen
                    // queue until the script returns.
                    serveOne();
                }
            }
        }
    }
}

void ScriptedHttpServer::handle(int fd) {
    std::string data;
    std::size_t headEnd = std::string::npos;
    char buffer[16384];
    while (headEnd == std::string::npos && data.size() < kMaxHead) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {mStopFd, POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0 || fds[1].revents != 0) {
            return;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        // Searches all the data so far, since the empty line may be split between two reads.
        headEnd = data.find("\r\n\r\n");
    }
    // A head over the limit is dropped without a reply or a record.
    if (headEnd == std::string::npos) {
        return;
    }
    std::size_t index;
    Script script;
    {
        std::scoped_lock lock(mMutex);
        mRequests.push_back(parseHead(data.substr(0, headEnd + 4)));
        index = mRequests.size() - 1;
        // Copied under the lock, so setScript() affects later requests but not this one. The
        // script must run unlocked, because request() and readBody() take mMutex themselves.
        script = mScript;
    }
    Exchange exchange(*this, fd, index);
    // The last read may have gone past the head. With "\r\n\r\n" found at 14, the head is 18 bytes
    // and the body starts at offset 18.
    exchange.mBuffered = data.substr(headEnd + 4);
    if (script) {
        script(exchange);
    } else {
        exchange.readWholeBody();
        exchange.respond(200, "ok");
    }
}

ScriptedHttpServer::Exchange::Exchange(ScriptedHttpServer& server, int fd, std::size_t index)
    : mServer(server), mFd(fd), mIndex(index) {}

const ScriptedHttpServer::Request& ScriptedHttpServer::Exchange::request() const {
    // The lock covers the lookup, as another connection may be adding to the deque; the reference
    // stays valid after it is released.
    std::scoped_lock lock(mServer.mMutex);
    return mServer.mRequests[mIndex];  // only this thread changes it
}

std::uint64_t ScriptedHttpServer::Exchange::contentLength() const {
    auto length = request().header("Content-Length");
    // Without the field the length is 0, and readWholeBody() then reads nothing.
    return length ? std::stoull(*length) : 0;
}

bool ScriptedHttpServer::Exchange::waitReadable(std::chrono::milliseconds bound) {
    pollfd fds[2] = {{mFd, POLLIN, 0}, {mServer.mStopFd, POLLIN, 0}};
    // A stop wins even when data is ready; timeout and poll failure also give false.
    return ::poll(fds, 2, static_cast<int>(bound.count())) > 0 && fds[1].revents == 0;
}

std::string ScriptedHttpServer::Exchange::readBody(std::uint64_t n) {
    std::string got;
    // Bytes that came with the head go first: for n = 10 with 4 buffered, 6 are read from the
    // socket. The 10 seconds below bound each wait, not the whole read.
    std::size_t fromBuffer = static_cast<std::size_t>(std::min<std::uint64_t>(n, mBuffered.size()));
    got = mBuffered.substr(0, fromBuffer);
    mBuffered.erase(0, fromBuffer);
    char buffer[65536];
    while (got.size() < n && waitReadable(std::chrono::seconds(10))) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(n - got.size(), sizeof buffer));
        ssize_t r = ::recv(mFd, buffer, want, 0);
        if (r <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(r));
    }
    mBodyRead += got.size();
    // Recorded only once the read is over, so requests() does not show a body part while it is
    // still arriving.
    mServer.update(mIndex, [&](Request& request) { request.body += got; });
    return got;
}

void ScriptedHttpServer::Exchange::readWholeBody() {
    // Takes off what the script has read already: of 100 announced bytes with 30 read, 70 are
    // left.
    std::uint64_t length = contentLength();
    if (length > mBodyRead) {
        readBody(length - mBodyRead);
    }
}

bool ScriptedHttpServer::Exchange::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ScriptedHttpServer::Exchange::respond(
    int status, std::string_view body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
    // The caller's fields are added as given and replace nothing, so a "Content-Length" among them
    // would be sent twice.
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) {
        reply += name + ": " + value + "\r\n";
    }
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += body;
    return write(reply);
}

bool ScriptedHttpServer::Exchange::waitForClose(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(left)) {
            return false;
        }
        // Anything still arriving is discarded and neither recorded nor counted as body, so read
        // the wanted body first. A reset counts as closed.
        ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
    }
}

bool ScriptedHttpServer::Exchange::waitUntil(const std::function<bool()>& done,
                                             std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // Tested before the bound and the stop, so a condition that already holds succeeds even with a
    // bound of zero. No lock is held here, so done() may call requestCount().
    while (!done()) {
        if (mServer.stopping() || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
