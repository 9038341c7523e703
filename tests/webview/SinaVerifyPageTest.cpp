// The Sina Weibo authorisation page on the real engine against the stand-in
// service: the code of the way back gives the member's token and the
// compose page, which posts through the service; a way back to another
// host loads without its code being taken, and it, a file: address or the
// refusal code leaves the page as it is.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>

#include "cloud/User.h"
#include "platform/Keychain.h"
#include "services/BPSystem.h"
#include "services/weibo/WeiboManager.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/WebView.h"
#include "ui/share/SinaVerifyViewController.h"
#include "ui/share/WeiboWriteController.h"
#include "ui/shell/KSAlertView.h"

namespace {

using testing_support::SinaWeiboStandIn;

// A bound, not a measure: the engine loads slowly beside a full run.
constexpr int kSinaVerifyBoundMs = 60000;

// Runs the whole sign-in through the page's own controls and judges it by two things: what the
// service recorded and which controller is on top of the stack.
class SinaVerifyPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        platform::Keychain::install(std::make_shared<platform::MemoryKeychain>());
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
        window = std::make_unique<kit::Window>(320, 568);
        window->show();
        nav = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        window->addSubview(nav->view());
        kit::settle();
    }
    void TearDown() override {
        // The list of alerts is static. One left over from a test would satisfy a later wait for
        // an alert before anything had been posted.
        for (auto& alert : KSAlertView::showing()) {
            alert->hidden();
        }
        nav.reset();
        window.reset();
        kit::settle();
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
    }
    std::shared_ptr<SinaVerifyViewController> open() {
        auto page = std::make_shared<SinaVerifyViewController>();
        nav->pushViewController(page, false);
        kit::settle();
        return page;
    }

    testing_support::TempHome home;
    SinaWeiboStandIn service;
    // Must stay declared after service, because its initialiser calls into service while the
    // fixture is being built.
    testing_support::ScopedSettings settings{[this](platform::Settings& s) { service.applyTo(s); }};
    std::unique_ptr<kit::Window> window;
    std::shared_ptr<kit::NavigationController> nav;
};

TEST_F(SinaVerifyPageTest, TheWayBackGivesTheMembersTokenAndAComposePageThatPosts) {
    auto page = open();
    EXPECT_EQ(page->titleLayerTitleText, QString::fromUtf8("微博授权"));
    ASSERT_NE(page->mWebView, nullptr);
    // Only the top edge moves: content bounds of 0, 0, 320 by 500 would give a frame at y -2 that
    // is 502 high, with the bottom edge unchanged.
    EXPECT_EQ(page->mWebView->frame(),
              page->contentLayerView->bounds().adjusted(0, -2, 0, 0));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dynamic_cast<WeiboWriteController*>(nav->topViewController()) != nullptr; },
        kSinaVerifyBoundMs));
    EXPECT_EQ(nav->viewControllers().size(), 2u);  // the page gave way
    auto token = WeiboManager::getSinaWeiboAccessToken();
    ASSERT_TRUE(token.has_value());
    // Exactly one request means the code was exchanged once. The size is asserted before the first
    // element is read.
    auto exchange = service.requestsTo("/oauth2/access_token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_FALSE(exchange[0].contains("error")) << exchange[0].dump();
    // Both sides are JSON arrays, so the order of the fields counts as well as their names.
    EXPECT_EQ(exchange[0]["fields"], nlohmann::json({"client_id", "client_secret", "grant_type",
                                                     "redirect_uri", "code"}));
    EXPECT_EQ(exchange[0]["form"]["grant_type"], "authorization_code");
    EXPECT_EQ(exchange[0]["form"]["redirect_uri"], SinaWeiboStandIn::kRedirectUri);

    // The cast needs no check of its own, as the wait above ended only once the top controller was
    // a compose page.
    auto* compose = dynamic_cast<WeiboWriteController*>(nav->topViewController());
    EXPECT_EQ(compose->mType, WeiboWriteController::kTypeSina);
    // Nothing is typed first, so the text that arrives must be the default from shareText().
    compose->mSendButton->sendActions();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !KSAlertView::showing().empty(); }, kSinaVerifyBoundMs));
    EXPECT_EQ(KSAlertView::showing().back()->mMsg, QString::fromUtf8("分享成功"));
    auto posts = service.requestsTo("/2/statuses/update.json");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].contains("error")) << posts[0].dump();
    EXPECT_EQ(posts[0]["form"]["status"], WeiboWriteController::shareText().toStdString());
    // Ties the two halves together: the post carries the very token that the exchange stored.
    EXPECT_EQ(posts[0]["form"]["access_token"], *token);
}

// Runs three answers of the service through one fixture. Since the request log is never cleared,
// the counts within a case are relative, while the checks after the loop cover all three cases at
// once.
TEST_F(SinaVerifyPageTest, AWayBackElsewhereOrARefusalLeavesThePage) {
    struct Case {
        const char* mode;
        bool loadsElsewhere;
    } const cases[] = {{"offsite", true}, {"file", false}, {"refuse", false}};
    for (const auto& c : cases) {
        const char* mode = c.mode;
        SCOPED_TRACE(mode);
        service.setAuthorizeMode(mode);
        // "offsite" takes this count from 0 to 1; "file" and "refuse" then start at 1 and must
        // leave it there.
        const std::size_t elsewhere = service.requestsTo("/elsewhere/cb").size();
        std::size_t before = service.requestsTo("/oauth2/authorize").size();
        auto page = open();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The authorise request has to be seen first, because isLoading() is also false
                // before a load begins. Only "offsite" has a second request to wait for.
                return service.requestsTo("/oauth2/authorize").size() > before &&
                       (!c.loadsElsewhere ||
                        service.requestsTo("/elsewhere/cb").size() > elsewhere) &&
                       !page->mWebView->isLoading();
            },
            kSinaVerifyBoundMs));
        kit::settle();
        EXPECT_EQ(nav->topViewController(), page.get());
        // No request of the page's own is pending and the spinner is at rest, so the page is not
        // stuck halfway through an exchange.
        EXPECT_EQ(page->mRequest, nullptr);
        EXPECT_FALSE(page->mIndicatorView->isAnimating());
        EXPECT_EQ(service.requestsTo("/elsewhere/cb").size(),
                  elsewhere + (c.loadsElsewhere ? 1 : 0));
        // No file is shown.
        const std::string shown = page->mWebView->request().url;
        EXPECT_NE(shown.rfind("file:", 0), 0u) << shown;
        // The user leaves with the back button.
        page->mBackButton->sendActions();
        // Leaving may take a while, and the next case needs the stack back at the root alone
        // before it pushes its page.
        ASSERT_TRUE(QTest::qWaitFor([&] { return nav->viewControllers().size() == 1; },
                                    kSinaVerifyBoundMs));
    }
    EXPECT_TRUE(service.requestsTo("/oauth2/access_token").empty());
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
}

}  // namespace
