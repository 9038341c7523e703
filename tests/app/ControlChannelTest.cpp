// The control channel's view tree tells a program that drives the
// application when a screen slides in or out, on the manual clock.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/ControlChannel.h"
#include "gallery/ScreensFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/kit/Runtime.h"

using namespace std::chrono_literals;

namespace {

using ControlChannelTree = gallery::ScreensFixture;

TEST_F(ControlChannelTree, SaysWhileAScreenSlidesInOrOut) {
    launch(568);
    pass();
    const std::pair<const char*, std::function<void()>> slides[] = {
        {"a push", [&] { nav().pushViewController(std::make_shared<kit::ViewController>(), true); }},
        {"a pop", [&] { nav().popViewController(true); }},
        {"a modal screen",
         [&] { nav().presentViewController(std::make_shared<kit::ViewController>(), true); }},
        {"its dismissal", [&] { nav().dismissViewController(true); }},
    };
    EXPECT_FALSE(control->tree().value("transition", true));
    for (const auto& [what, slide] : slides) {
        slide();
        kit::advance(100ms);
        EXPECT_TRUE(control->tree().value("transition", false)) << what;
        kit::advance(400ms);
        EXPECT_FALSE(control->tree().value("transition", true)) << what;
    }
}

// A channel with no socket asked for (every page of the gallery, a run
// without the option) has nothing to say; a path longer than a socket
// address holds leaves the reason for the caller, who names the path once.
TEST_F(ControlChannelTree, NamesASocketPathThatDoesNotFitAndSaysNothingOfNone) {
    launch(568);
    const std::string tooLong = "/tmp/" + std::string(sizeof(sockaddr_un::sun_path), 'k');
    const struct {
        const char* what;
        std::string path;
        bool told;
    } cases[] = {
        {"no path", "", false},
        {"a path too long", tooLong, true},
    };
    for (const auto& c : cases) {
        testing_support::LogCapture log;
        ControlChannel channel(*delegate, c.path);
        EXPECT_FALSE(channel.listening()) << c.what;
        EXPECT_FALSE(log.contains("control channel")) << c.what;
        EXPECT_EQ(channel.error().find("bytes a socket's address holds") != std::string::npos,
                  c.told)
            << c.what << ": " << channel.error();
    }
}

// A command without the fields it acts on is refused, naming the first one
// missing or of the wrong kind, and does nothing; a program that drives the
// application never takes a tap that went nowhere for one that was made.
TEST_F(ControlChannelTree, ACommandWithoutItsFieldsNamesTheFieldAndDoesNothing) {
    launch(568);
    pass();
    const struct {
        nlohmann::json command;
        const char* error;
    } cases[] = {
        {{{"cmd", "tap"}}, "missing field: x"},
        {{{"cmd", "tap"}, {"x", 10}}, "missing field: y"},
        {{{"cmd", "tap"}, {"x", "10"}, {"y", 10}}, "field x is not a number"},
        {{{"cmd", "swipe"}}, "missing field: x1"},
        {{{"cmd", "swipe"}, {"x1", 1}, {"y1", 2}, {"x2", 3}}, "missing field: y2"},
        {{{"cmd", "type"}}, "missing field: match"},
        {{{"cmd", "type"}, {"match", {{"class", "N3kit9TextFieldE"}}}}, "missing field: text"},
        {{{"cmd", "type"}, {"match", {{"class", "N3kit9TextFieldE"}}}, {"text", 5}},
         "field text is not a string"},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = control->handle(c.command);
        EXPECT_FALSE(answer.value("ok", true)) << c.command.dump();
        EXPECT_EQ(answer.value("error", ""), c.error) << c.command.dump();
    }
    // With its fields, a tap is made as before.
    EXPECT_TRUE(control->handle({{"cmd", "tap"}, {"x", 10}, {"y", 10}}).value("ok", false));
    EXPECT_TRUE(control->handle({{"cmd", "tap"}, {"match", {{"class", "nothing-is-this"}}}})
                    .value("error", "") == "not found");
}

// A line whose fields are of the wrong kind, or that lacks one a command
// needs, is answered with an error naming the field, over the socket as a
// driving program sends it; the application goes on answering after each.
TEST_F(ControlChannelTree, AMalformedLineOnTheSocketIsRefusedNamingTheField) {
    launch(568);
    pass();
    testing_support::TempDir dir;
    const std::string path = (dir / "control").string();
    ControlChannel channel(*delegate, path);
    ASSERT_TRUE(channel.listening()) << channel.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::string pending;
    auto ask = [&](const std::string& line) -> nlohmann::json {
        const std::string out = line + "\n";
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) {
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pending.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buffer, std::size_t(n));
            }
        }
        const auto end = pending.find('\n');
        if (end == std::string::npos) {
            return nullptr;
        }
        const std::string answer = pending.substr(0, end);
        pending.erase(0, end + 1);
        return nlohmann::json::parse(answer, nullptr, false);
    };
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {R"({})", "missing field: cmd"},
        {R"({"cmd":["tap"]})", "field cmd is not a string"},
        {R"({"cmd":5})", "field cmd is not a string"},
        {R"({"cmd":null})", "field cmd is not a string"},
        {R"({"cmd":{}})", "field cmd is not a string"},
        {R"({"cmd":"tap","match":{"class":"x"},"nth":"x"})", "field nth is not an integer"},
        {R"({"cmd":"tap","match":5})", "field match is not an object"},
        {R"({"cmd":"type","match":{"class":"x"},"text":"a","nth":"x"})",
         "field nth is not an integer"},
        {R"({"cmd":"pinch","x":"a","y":1})", "field x is not a number"},
        {R"({"cmd":"rotate"})", "missing field: orientation"},
        {R"({"cmd":"rotate","orientation":"x"})", "field orientation is not an integer"},
        {R"({"cmd":"screenshot"})", "missing field: path"},
        {R"({"cmd":"screenshot","path":5})", "field path is not a string"},
        {R"({"cmd":"screenshot","path":["a"]})", "field path is not a string"},
        {R"({"cmd":"open","page":5})", "field page is not a string"},
        {R"({"cmd":"window","state":5})", "field state is not a string"},
        {R"({"cmd":"send"})", "missing field: files"},
        {R"({"cmd":"send","files":5})", "field files is not an array"},
        {R"({"cmd":"send","files":{"a":1}})", "field files is not an array"},
        {R"({"cmd":"send","files":["/p/a.jpg",5]})",
         "field files holds a value that is not a string"},
    };
    const auto depth = nav().viewControllers().size();
    for (const auto& c : cases) {
        const nlohmann::json answer = ask(c.line);
        ASSERT_TRUE(answer.is_object()) << c.line << ": no answer";
        EXPECT_FALSE(answer.value("ok", true)) << c.line;
        EXPECT_EQ(answer.value("error", ""), c.error) << c.line;
        EXPECT_TRUE(ask(R"({"cmd":"tree"})").value("ok", false)) << "after " << c.line;
    }
    // Nothing was pushed by a refused command.
    EXPECT_EQ(nav().viewControllers().size(), depth);
    ::close(fd);
}

}  // namespace
