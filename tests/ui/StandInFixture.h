#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "cloud/User.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/RunLoop.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "support/CloudMember.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"

// Screen tests over the stand-in cloud service: one service a suite, made
// when a test first uses it, whose every cloud.* address the settings point
// at while a test runs.
class StandInFixture : public ::testing::Test {
protected:
    static void TearDownTestSuite() { sStandIn.reset(); }

    // The stand-in, with the settings pointed at it and the test's own
    // changes made after, and its records cleared.
    void useStandIn(const std::function<void(platform::Settings&)>& change = nullptr) {
        if (!sStandIn) {
            sStandIn = std::make_unique<testing_support::CloudStandIn>();
        }
        mSettings = std::make_unique<testing_support::ScopedSettings>([change](auto& s) {
            sStandIn->applyTo(s);
            if (change) {
                change(s);
            }
        });
        sStandIn->control("clear", nlohmann::json::object());
    }
    // Nobody signed in, the service's addresses trusted no more, no network
    // reader (the settings still point at the service until mSettings goes).
    static void leaveStandIn() {
        testing_support::signOutMember();
        BpProtocolAdapter::forgetTrustedOrigins();
        AppNetwork::reader() = nullptr;
    }

    // Serves the loop (real time passes for the service's replies and the
    // workers; the manual clock stands) until done or the bound.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        bool ok = platform::RunLoop::main().runUntil(
            [&] {
                kit::settle();
                return done();
            },
            bound);
        kit::settle();
        return ok;
    }
    static std::shared_ptr<KSAlertView> lastAlert() {
        auto all = KSAlertView::showing();
        return all.empty() ? nullptr : all.back();
    }
    // The messages of the alerts showing, oldest first.
    static std::vector<QString> alertMessages() {
        std::vector<QString> out;
        for (auto& alert : KSAlertView::showing()) {
            out.push_back(alert->mMsg);
        }
        return out;
    }
    static void dismissAlerts() {
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        kit::settle();
    }

    std::unique_ptr<testing_support::ScopedSettings> mSettings;
    static inline std::unique_ptr<testing_support::CloudStandIn> sStandIn;
};
