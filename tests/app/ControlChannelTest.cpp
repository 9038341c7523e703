// The control channel's view tree tells a program that drives the
// application when a screen slides in or out, on the manual clock.
#include <gtest/gtest.h>

#include <sys/un.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ControlChannel.h"
#include "gallery/ScreensFixture.h"
#include "support/LogCapture.h"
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
// without the option) says nothing; a path longer than a socket address
// holds is named, since nothing else tells why the channel is not there.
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
        EXPECT_EQ(log.count("does not fit"), c.told ? 1u : 0u) << c.what;
        if (c.told) {
            EXPECT_TRUE(log.contains(c.path)) << c.what;
        }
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

}  // namespace
