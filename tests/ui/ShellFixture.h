/*
 * Puts a 320-point-wide main window on a manual clock for the shell's tests and undoes both when
 * the fixture goes.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/Clock.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/shell/KSAlertView.h"

// A window of the given height on the manual clock, in a home of its own.
class ShellFixture {
public:
    explicit ShellFixture(double height = 568) {
        uitest::app();
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        window = std::make_unique<kit::Window>(320, height);
        kit::Window::setMain(window.get());
    }
    ~ShellFixture() {
        // Alerts are hidden while the window and the manual clock are still there; the real clock
        // returns last, after settle.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        window.reset();
        kit::settle();
        platform::Clock::installReal();
    }
    testing_support::TempHome home;
    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
};
