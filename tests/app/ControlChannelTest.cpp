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

}  // namespace
