#pragma once

// A freshly launched application per page, at one screen height, and the
// checks every page of the screen gallery passes: nothing of the page
// leaves a black band at the window's foot or sides, and each button and
// image view on it stands out from what is drawn behind it.
//
// KESTROVA_SCREENS_DIR=DIR also writes each page as DIR/<page>-<height>.png
// (device pixel ratio 2): scripts/app-screens makes the gallery this way.
// KESTROVA_SCREENS_ONLY=PREFIX walks only the pages so named.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "app/ControlChannel.h"
#include "peer/TpRerave.h"
#include "platform/Clock.h"
#include "support/TempDir.h"
#include "ui/kit/Controller.h"
#include "ui/shell/KSViewController.h"
#include "ui/timeline/TimeLineViewController.h"

namespace gallery {

// Whether KESTROVA_SCREENS_ONLY lets the page so named be walked.
bool pageWanted(const std::string& name);

class ScreensFixture : public ::testing::Test {
protected:
    void launch(int height);
    void close();
    void SetUp() override;
    void TearDown() override;
    // Lets every slide and fade run to its end.
    void pass();
    // Waits on work of another thread: up to ten seconds of real time.
    bool waitReally(const std::function<bool()>& done);
    kit::NavigationController& nav() { return *delegate->navigationController(); }
    KSViewController& root() { return *delegate->viewController(); }
    TimeLineViewController& home() {
        return dynamic_cast<TimeLineViewController&>(*root().mViewControllers.at(1));
    }
    void push(std::shared_ptr<kit::ViewController> screen);

    // Launches the application at that height, brings the page up with
    // reach, writes its picture to the gallery folder when one is named,
    // checks it, and closes the application.
    void showPage(const std::string& name, int height, const std::function<void()>& reach);

    std::optional<testing_support::ScopedSettings> settings;
    std::optional<testing_support::TempHome> homeFolder;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<TpRerave> rerave;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ControlChannel> control;
};

}  // namespace gallery
