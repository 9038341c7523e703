// The application's hand-over socket: a new start is answered at once and
// its tokens reach the window on the main loop, once the answer went out,
// and it hears whether the window came to the front;
// nothing but that one request is taken; a holder that does not answer, or
// does not even take the connection, leaves the new start to its bound, and
// a start that gave up is not carried out.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/HandOver.h"
#include "platform/RunLoop.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

sockaddr_un unixAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A socket bound at the path, as another process left it or holds it.
int boundSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A raw client: connects, sends the bytes and reads until the listener
// closes; what it answered. Given a word, it sends that once the listener
// has sent two lines (its answer and its question).
std::string exchange(const fs::path& socketPath, const std::string& bytes,
                     const std::string& word = {}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(socketPath);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[256];
    bool said = word.empty();
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
        if (!said && std::count(answer.begin(), answer.end(), '\n') >= 2) {
            said = true;
            (void)::send(fd, word.data(), word.size(), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
    return answer;
}

// A start's ask with the bound from now, made beside the main loop, which
// is served meanwhile: the window's verdict comes from there.
HandOverReply askServed(const fs::path& folder, const HandOverRequest& request,
                        std::chrono::milliseconds bound) {
    auto reply = std::async(std::launch::async, [&] {
        return askToComeToFront(folder, request, std::chrono::steady_clock::now() + bound);
    });
    platform::RunLoop::main().runUntil(
        [&] { return reply.wait_for(0s) == std::future_status::ready; }, bound + 30s);
    return reply.get();
}

// The pid that answered, whatever it then said of its window, or none.
std::optional<pid_t> ask(const fs::path& folder, const HandOverRequest& request,
                         std::chrono::milliseconds bound) {
    auto reply = askServed(folder, request, bound);
    if (reply.outcome == HandOverReply::Outcome::Unanswered ||
        reply.outcome == HandOverReply::Outcome::Gone) {
        return std::nullopt;
    }
    return reply.pid;
}

int connectedClient(const fs::path& socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(socketPath);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class HandOverTest : public ::testing::Test {
protected:
    // The main loop served until the window heard as many requests.
    bool heard(std::size_t count) {
        return platform::RunLoop::main().runUntil([&] { return requests.size() >= count; }, 10s);
    }
    // Each request is heard and its window said to be in front.
    void listenFor(HandOverListener& listener) {
        listener.setHandler([this](const HandOverRequest& r, const HandOverListener::Teller& tell) {
            EXPECT_TRUE(platform::RunLoop::isMainThread());
            requests.push_back(r);
            tell(true, "");
        });
    }

    testing_support::TempDir folder;
    std::vector<HandOverRequest> requests;
};

// A start that comes while the application is still starting (no window
// yet) is answered all the same, and the window comes forward once there,
// as long as the start still waits.
TEST_F(HandOverTest, ANewStartIsAnsweredAtOnceAndItsTokensReachTheWindow) {
    HandOverListener listener(folder.path());
    ASSERT_TRUE(listener.listening());
    testing_support::LogCapture log;
    auto waiting = std::async(std::launch::async, [&] {
        return askToComeToFront(folder.path(), {"wayland-token", "x11-id_TIME42"},
                                std::chrono::steady_clock::now() + 30s);
    });
    // Posted to the main loop once the answer went out (the listener says
    // so after), kept there until there is a window.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return log.contains("asks for the window"); }, 10s));
    platform::RunLoop::main().runOnce(0ms);
    EXPECT_TRUE(requests.empty());
    listenFor(listener);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].activationToken, "wayland-token");
    EXPECT_EQ(requests[0].startupId, "x11-id_TIME42");
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    const HandOverReply reply = waiting.get();
    EXPECT_EQ(reply.outcome, HandOverReply::Outcome::InFront);
    EXPECT_EQ(reply.pid, ::getpid());

    ASSERT_EQ(ask(folder.path(), {}, 5s), ::getpid());
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(requests[1].activationToken, "");
    EXPECT_EQ(requests[1].startupId, "");
}

// A start that gave up at its bound while the main loop was busy elsewhere
// (or before the window was there) has ended saying that nothing came
// forward: when the main loop comes to its request, nothing is done for
// it, and its outcome says that it was let go. A later start is carried
// out as ever.
TEST_F(HandOverTest, AStartThatGaveUpWhileTheMainLoopWasBusyIsNotCarriedOutLater) {
    HandOverListener listener(folder.path());
    testing_support::LogCapture log;
    for (bool windowThere : {true, false}) {
        SCOPED_TRACE(windowThere ? "busy" : "still starting");
        if (windowThere) {
            listenFor(listener);
        }
        // The main loop is not served while the start asks.
        const HandOverReply reply = askToComeToFront(folder.path(), {"late", ""},
                                                     std::chrono::steady_clock::now() + 300ms);
        EXPECT_EQ(reply.outcome, HandOverReply::Outcome::Withdrawn);
        EXPECT_EQ(reply.pid, ::getpid());
        ASSERT_TRUE(log.contains("asks for the window"));
        // The main loop comes back to it (and the window comes).
        if (windowThere) {
            platform::RunLoop::main().runUntil(
                [&] { return log.contains("gave up before the window could come to it"); }, 10s);
        } else {
            platform::RunLoop::main().runOnce(0ms);
            listenFor(listener);
        }
        EXPECT_TRUE(log.contains("gave up before the window could come to it"));
        platform::RunLoop::main().runOnce(0ms);
        EXPECT_TRUE(requests.empty());
        log.clear();
        listener.setHandler(nullptr);
    }
    listenFor(listener);
    EXPECT_EQ(ask(folder.path(), {"next", ""}, 10s), ::getpid());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].activationToken, "next");
}

TEST_F(HandOverTest, NothingButTheOneRequestIsTaken) {
    HandOverListener listener(folder.path());
    listenFor(listener);
    const fs::path socketPath = folder / HandOverListener::kSocketName;
    const std::string refused[] = {
        "\n",
        "{}\n",
        "front\n",
        R"({"request":"back"})"
        "\n",
        R"({"request":"front","command":"rm -rf ~"})"
        "\n",
        R"({"request":"front","startupId":5})"
        "\n",
        R"({"request":"front","withinMs":-1})"
        "\n",
        R"({"request":"front","withinMs":"5"})"
        "\n",
        R"(["request","front"])"
        "\n",
        std::string(5000, 'x') + "\n",
        // No line end: the listener lets the client go and hears the next.
        R"({"request":"front"})",
    };
    for (const std::string& bytes : refused) {
        SCOPED_TRACE(bytes.substr(0, 60));
        EXPECT_EQ(exchange(socketPath, bytes), "");
    }
    platform::RunLoop::main().runOnce(0ms);
    EXPECT_TRUE(requests.empty());
    // Still there for a real one, which says go when asked.
    auto answered = std::async(std::launch::async, [&] {
        return exchange(socketPath,
                        R"({"request":"front","withinMs":300})"
                        "\n",
                        R"({"go":true,"withinMs":300})"
                        "\n");
    });
    EXPECT_TRUE(heard(1));
    EXPECT_EQ(answered.get(), "{\"pid\":" + std::to_string(::getpid()) +
                                  "}\n{\"ready\":true}\n{\"front\":true}\n");
    // One that says anything else when asked is let be.
    for (const std::string word : {R"({"go":false,"withinMs":300})", R"({"go":true})",
                                   R"({"go":true,"withinMs":0})", "go"}) {
        SCOPED_TRACE(word);
        auto refusedWord = std::async(std::launch::async, [&] {
            return exchange(socketPath,
                            R"({"request":"front","withinMs":300})"
                            "\n",
                            word + "\n");
        });
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return refusedWord.wait_for(0s) == std::future_status::ready; }, 10s));
        EXPECT_EQ(refusedWord.get(),
                  "{\"pid\":" + std::to_string(::getpid()) +
                      "}\n{\"ready\":true}\n{\"front\":false,\"why\":\"the start gave up "
                      "before the window could come\"}\n");
    }
    EXPECT_EQ(requests.size(), 1u);
}

// The start hears whether the window came to the front, as the window
// tells it within the time the start gave (less than its bound); a window
// that says nothing leaves the start without a word of it.
TEST_F(HandOverTest, TheStartHearsWhetherTheWindowCameToTheFront) {
    HandOverListener listener(folder.path());
    struct Case {
        const char* name;
        std::optional<std::pair<bool, std::string>> told;
        HandOverReply::Outcome outcome;
    } cases[] = {
        {"in front", std::make_pair(true, ""), HandOverReply::Outcome::InFront},
        {"not shown", std::make_pair(false, "the window manager did not show it"),
         HandOverReply::Outcome::NotInFront},
        {"nothing said", std::nullopt, HandOverReply::Outcome::Unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::chrono::milliseconds> given;
        listener.setHandler([&](const HandOverRequest& r, const HandOverListener::Teller& tell) {
            given.push_back(r.within);
            if (c.told) {
                tell(c.told->first, c.told->second);
            }
        });
        auto reply = askServed(folder.path(), {}, 3s);
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_EQ(reply.pid, ::getpid());
        EXPECT_EQ(reply.why, c.told && !c.told->first ? c.told->second : "");
        ASSERT_EQ(given.size(), 1u);
        EXPECT_GT(given[0], 1s);
        EXPECT_LT(given[0], 3s);
    }
}

// A holder that is stopped, or is no application (nothing listens), never
// answers: the new start gives up at its bound, also when the holder's
// queue is full and a blocking connect would wait for ever.
TEST_F(HandOverTest, AHolderThatDoesNotAnswerLeavesTheNewStartToItsBound) {
    EXPECT_FALSE(ask(folder.path(), {}, 300ms).has_value());

    // Listening, but never serving: as a holder stopped with SIGSTOP.
    const fs::path socketPath = folder / HandOverListener::kSocketName;
    int fd = boundSocket(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_FALSE(ask(folder.path(), {}, 300ms).has_value());
    // Earlier starts that gave up fill the queue.
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = unixAddress(socketPath);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            break;
        }
        queued.push_back(client);
    }
    auto later = std::async(std::launch::async, [&] {
        return askToComeToFront(folder.path(), {}, std::chrono::steady_clock::now() + 300ms);
    });
    ASSERT_EQ(later.wait_for(30s), std::future_status::ready)
        << "the start is still waiting to connect";
    EXPECT_EQ(later.get().outcome, HandOverReply::Outcome::Unanswered);
    for (int client : queued) {
        ::close(client);
    }
    ::close(fd);
}

// The request of a start that gave up before its answer (it said that it
// started nothing) is not carried out when the holder comes to it later;
// the next start's is.
TEST_F(HandOverTest, AStartThatGaveUpIsNotCarriedOut) {
    HandOverListener listener(folder.path());
    listenFor(listener);
    const fs::path socketPath = folder / HandOverListener::kSocketName;
    // The listener is busy with a client that says nothing yet, as a
    // holder busy elsewhere.
    int busy = connectedClient(socketPath);
    ASSERT_GE(busy, 0);
    // A start asks and gives up at its bound while the listener is busy.
    auto reply =
        askToComeToFront(folder.path(), {"late", ""}, std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(reply.outcome, HandOverReply::Outcome::Unanswered);
    ::close(busy);
    // The listener now comes to the given-up request, then to a new one.
    EXPECT_EQ(ask(folder.path(), {"next", ""}, 10s), ::getpid());
    ASSERT_TRUE(heard(1));
    platform::RunLoop::main().runOnce(0ms);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].activationToken, "next");
}

// Once the application quits, a start finds nobody to hand over to.
TEST_F(HandOverTest, AStoppedListenerTakesNoMoreRequests) {
    HandOverListener listener(folder.path());
    listenFor(listener);
    listener.stop();
    EXPECT_FALSE(listener.listening());
    EXPECT_FALSE(fs::exists(folder / HandOverListener::kSocketName));
    auto reply = askToComeToFront(folder.path(), {}, std::chrono::steady_clock::now() + 200ms,
                                  [] { return false; });
    EXPECT_EQ(reply.outcome, HandOverReply::Outcome::Gone);
    platform::RunLoop::main().runOnce(0ms);
    EXPECT_TRUE(requests.empty());
}

// A data folder too deep for a socket address is reached through the
// folder itself.
TEST_F(HandOverTest, ADeepDataFolderIsReachedAsWell) {
    fs::path deep = folder.path();
    while (deep.string().size() < 150) {
        deep /= "a-folder-of-some-length";
    }
    fs::create_directories(deep);
    HandOverListener listener(deep);
    ASSERT_TRUE(listener.listening());
    EXPECT_TRUE(fs::exists(deep / HandOverListener::kSocketName));
    listenFor(listener);
    EXPECT_EQ(ask(deep, {"t", ""}, 5s), ::getpid());
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(requests[0].activationToken, "t");
}

// A socket that a killed application left at the name is replaced; the
// listener takes its socket away when it goes.
TEST_F(HandOverTest, ASocketLeftBehindIsReplacedAndItsOwnGoesWithIt) {
    int left = boundSocket(folder / HandOverListener::kSocketName);
    ASSERT_GE(left, 0);
    ::close(left);
    {
        HandOverListener listener(folder.path());
        ASSERT_TRUE(listener.listening());
        listenFor(listener);
        EXPECT_EQ(ask(folder.path(), {}, 5s), ::getpid());
    }
    EXPECT_FALSE(fs::exists(folder / HandOverListener::kSocketName));
}

}  // namespace
