// The Tencent Weibo authorisation page on the real engine against the
// stand-in service: the verifier it returns with ends the page; a redirect
// to another host loads without its verifier being taken, one to a file is
// refused.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>

#include "cloud/User.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "services/BPSystem.h"
#include "services/weibo/QOAEncoding.h"
#include "services/weibo/QWeiboApi.h"
#include "services/weibo/WeiboManager.h"
#include "support/TempDir.h"
#include "support/TencentWeiboStandIn.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/WebView.h"
#include "ui/share/QQVerifyViewController.h"
#include "ui/share/WeiboWriteController.h"

namespace {

// A bound, not a measure: the engine loads slowly beside a full run.
constexpr int kQQVerifyBoundMs = 60000;

// Gives each test its own service, settings, clock, keychain, user and window. The page under test
// is pushed over a bare root controller, so a stack of two means the root and one page. Members
// are destroyed in reverse order, so settings goes before the service it was filled from.
class QQVerifyPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt WebEngine wants its set-up done before the application object exists, so this call
        // comes first.
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        settings.emplace([this](platform::Settings& s) { service.applyTo(s); });
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        platform::Keychain::install(std::make_shared<platform::MemoryKeychain>());
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
        // The reset is static, so what it clears belongs to the class and outlives a page. It runs
        // here and in TearDown to keep one test's tokens from the next.
        QQVerifyViewController::resetTokens();
        window = std::make_unique<kit::Window>(320, 568);
        window->show();
        nav = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        window->addSubview(nav->view());
        kit::settle();
    }
    void TearDown() override {
        // The controllers go before the window that shows them, and settle() lets pending work
        // finish while the user, keychain and clock are still in place.
        nav.reset();
        window.reset();
        kit::settle();
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
        QQVerifyViewController::resetTokens();
        platform::Clock::installReal();
    }
    // Does the first step of the sign-in itself: it asks the service for a request token, splits
    // the reply and hands the token with its secret to the page. A request that returns nothing is
    // parsed as an empty string, so a failure shows in the caller's checks.
    std::shared_ptr<QQVerifyViewController> open() {
        auto reply = QAdditions::parseURLQueryString(
            QWeiboSyncApi::getRequestToken(WeiboManager::getQQWeiboAppKey(),
                                           WeiboManager::getQQWeiboAppSecret())
                .value_or(""));
        auto page = std::make_shared<QQVerifyViewController>(
            platform::settings()->tencentWeibo.authorizeBase, reply["oauth_token"],
            reply["oauth_token_secret"]);
        nav->pushViewController(page, false);
        kit::settle();
        return page;
    }
    // How often the service was asked for the path.
    int pathAsked(const std::string& path) {
        int count = 0;
        // The local copy keeps the array alive for the whole loop.
        auto log = service.log();
        for (const auto& entry : log["log"]) {
            // The comparison adds 1 or 0, so a log of /a, /b, /a gives 2 for /a.
            count += entry["path"] == path;
        }
        return count;
    }

    testing_support::TempHome home;
    testing_support::TencentWeiboStandIn service;
    std::optional<testing_support::ScopedSettings> settings;
    std::shared_ptr<platform::ManualClock> clock;
    std::unique_ptr<kit::Window> window;
    std::shared_ptr<kit::NavigationController> nav;
};

TEST_F(QQVerifyPageTest, VerifierGivesTheMembersTokenAndTheComposePage) {
    auto page = open();
    EXPECT_EQ(page->titleLayerTitleText, QString::fromUtf8("微博授权"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dynamic_cast<WeiboWriteController*>(nav->topViewController()) != nullptr; },
        kQQVerifyBoundMs));
    // Root and compose page; it would be three if the authorisation page had stayed beneath.
    EXPECT_EQ(nav->viewControllers().size(), 2u);  // the page gave way
    EXPECT_EQ(WeiboManager::getQQWeiboAccessToken().value_or("").size(), 32u);
    EXPECT_EQ(service.log()["access"], 1);
}

TEST_F(QQVerifyPageTest, RedirectElsewhereLeavesThePageAndOnlyAWebAddressLoads) {
    // Another host (by name) of the same service on loopback.
    const std::string elsewhere =
        "http://localhost:" + std::to_string(service.port()) + "/elsewhere";
    struct Case {
        std::string location;
        bool loads;
    } const cases[] = {
        {elsewhere + "?oauth_verifier=0123", true},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        service.fault(
            {{"path", "/cgi-bin/authorize"}, {"mode", "redirect"}, {"location", c.location}});
        // The log grows across both cases, so counts are compared with a baseline taken before
        // open(). For /elsewhere the first case goes from 0 to 1, and the second starts at 1 and
        // must stay there.
        const int before = pathAsked("/elsewhere");
        const int pages = pathAsked("/cgi-bin/authorize");
        auto page = open();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // A page that has not begun to load is not loading either, so the log must first
                // show that the service was asked.
                return pathAsked("/cgi-bin/authorize") > pages &&
                       (!c.loads || pathAsked("/elsewhere") > before) &&
                       !page->mWebView->isLoading();
            },
            kQQVerifyBoundMs));
        kit::settle();
        EXPECT_EQ(nav->topViewController(), page.get());
        EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
        EXPECT_EQ(service.log()["access"], 0);
        EXPECT_EQ(pathAsked("/elsewhere"), before + (c.loads ? 1 : 0));
        // rfind with position 0 returns 0 only when the address starts with "file:".
        EXPECT_NE(page->mWebView->request().url.rfind("file:", 0), 0u);
        nav->popViewController(false);
        kit::settle();
    }
}

}  // namespace
