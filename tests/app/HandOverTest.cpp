// The application's hand-over socket: a new start is answered at once and
// its tokens reach the window on the main loop; nothing but that one
// request is taken; a holder that does not answer leaves the new start to
// its bound.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/HandOver.h"
#include "platform/RunLoop.h"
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
// closes; what it answered.
std::string exchange(const fs::path& socketPath, const std::string& bytes) {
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
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

class HandOverTest : public ::testing::Test {
protected:
    // The main loop served until the window heard as many requests.
    bool heard(std::size_t count) {
        return platform::RunLoop::main().runUntil([&] { return requests.size() >= count; }, 10s);
    }
    void listenFor(HandOverListener& listener) {
        listener.setHandler([this](const HandOverRequest& r) {
            EXPECT_TRUE(platform::RunLoop::isMainThread());
            requests.push_back(r);
        });
    }

    testing_support::TempDir folder;
    std::vector<HandOverRequest> requests;
};

// A start that comes while the application is still starting (no window
// yet) is answered all the same, and the window comes forward once there.
TEST_F(HandOverTest, ANewStartIsAnsweredAtOnceAndItsTokensReachTheWindow) {
    HandOverListener listener(folder.path());
    ASSERT_TRUE(listener.listening());
    auto pid = askToComeToFront(folder.path(), {"wayland-token", "x11-id_TIME42"}, 5s);
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(*pid, ::getpid());
    // Posted to the main loop, kept there until there is a window.
    platform::RunLoop::main().runOnce(0ms);
    EXPECT_TRUE(requests.empty());
    listenFor(listener);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].activationToken, "wayland-token");
    EXPECT_EQ(requests[0].startupId, "x11-id_TIME42");

    ASSERT_EQ(askToComeToFront(folder.path(), {}, 5s), ::getpid());
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(requests[1].activationToken, "");
    EXPECT_EQ(requests[1].startupId, "");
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
    // Still there for a real one.
    EXPECT_EQ(exchange(socketPath, R"({"request":"front"})"
                                   "\n"),
              "{\"pid\":" + std::to_string(::getpid()) + "}\n");
    EXPECT_TRUE(heard(1));
}

// A holder that is stopped, or is no application (nothing listens), never
// answers: the new start gives up at its bound.
TEST_F(HandOverTest, AHolderThatDoesNotAnswerLeavesTheNewStartToItsBound) {
    EXPECT_FALSE(askToComeToFront(folder.path(), {}, 300ms).has_value());

    // Listening, but never serving: as a holder stopped with SIGSTOP.
    int fd = boundSocket(folder / HandOverListener::kSocketName);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_FALSE(askToComeToFront(folder.path(), {}, 300ms).has_value());
    ::close(fd);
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
    EXPECT_EQ(askToComeToFront(deep, {"t", ""}, 5s), ::getpid());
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
        EXPECT_EQ(askToComeToFront(folder.path(), {}, 5s), ::getpid());
    }
    EXPECT_FALSE(fs::exists(folder / HandOverListener::kSocketName));
}

}  // namespace
