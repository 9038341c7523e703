// The control channel's view tree tells a program that drives the
// application when a screen slides in or out, on the manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/ControlChannel.h"
#include "gallery/ScreensFixture.h"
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

}  // namespace
