#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "cloud/User.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"
#include "ui/ShellFixture.h"
#include "ui/UiTest.h"
#include "ui/kit/Runtime.h"
#include "ui/share/WeiboWriteController.h"
#include "ui/shell/KSAlertView.h"

// A signed-in member, the stand-in Weibo service (one per suite) behind the
// share pages' addresses, a keychain in memory and a navigation controller
// on the window for the pages.
template <class StandIn>
class SharePagesFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sService = std::make_unique<StandIn>(); }
    static void TearDownTestSuite() { sService.reset(); }

    void SetUp() override {
        // Reads sService, so the suite's service has to exist before a test is set up.
        settings.emplace([](platform::Settings& s) { sService->applyTo(s); });
        keychain = std::make_shared<platform::MemoryKeychain>();
        platform::Keychain::install(keychain);
        signIn("1001");
        nav = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        kit::settle();
    }
    void TearDown() override {
        // The pages go first, while the settings, keychain and member they may still use are in
        // place.
        nav.reset();
        kit::settle();
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
        settings.reset();
    }

    // Replaces the current member, so a test can change members halfway and see what belongs to
    // whom.
    static void signIn(const char* id) {
        auto user = std::make_shared<User>();
        user->mUserId = id;
        BPSystem::setUser(user);
    }
    // Runs the main loop until done holds or 20 seconds have passed, and returns false in the
    // latter case. The kit is settled before each question, so done sees finished layout, and once
    // more at the end.
    static bool waitFor(const std::function<bool()>& done) {
        bool ok = platform::RunLoop::main().runUntil(
            [&] {
                kit::settle();
                return done();
            },
            std::chrono::seconds(20));
        kit::settle();
        return ok;
    }
    static QString alertText() {
        auto shown = KSAlertView::showing();
        // With no alert up this gives an empty string, so a comparison fails in place of reading
        // from an empty list.
        return shown.empty() ? QString() : shown.back()->mMsg;
    }
    std::shared_ptr<WeiboWriteController> pushCompose(int type) {
        auto page = std::make_shared<WeiboWriteController>(type);
        nav->pushViewController(page, false);
        kit::settle();
        return page;
    }

    // Each StandIn type has its own copy of this static, so suites for different services do not
    // share one.
    static inline std::unique_ptr<StandIn> sService;
    ShellFixture f;
    std::optional<testing_support::ScopedSettings> settings;
    std::shared_ptr<platform::MemoryKeychain> keychain;
    std::shared_ptr<kit::NavigationController> nav;
};
