// The Sina Weibo authorisation panel on the real engine, against the
// stand-in service on 127.0.0.1.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "services/weibo/WBAuthorize.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"
#include "ui/kit/Runtime.h"
#include "ui/share/WBAuthorizeWebView.h"

namespace {

using testing_support::SinaWeiboStandIn;

// A bound, not a measure: the engine loads slowly beside a full run.
constexpr int kWBAuthorizeBoundMs = 60000;

// Keeps what the authoriser reports. The two optionals tell "nothing reported" from an empty
// value, which lets a test wait for either outcome and also assert that neither came.
struct WBAuthorizeOutcome : WBAuthorizeDelegate {
    void authorizeDidSucceedWithAccessToken(WBAuthorize&, const std::string& token,
                                            const std::string& user, long long lifetime) override {
        accessToken = token;
        userID = user;
        expiresIn = lifetime;
    }
    void authorizeDidFailWithError(WBAuthorize&, const WBError& e) override { error = e; }
    std::optional<std::string> accessToken;
    std::string userID;
    long long expiresIn = 0;
    std::optional<WBError> error;
};

// Drives WBAuthorize with real panels and keeps hold of each one through the factory, so the tests
// can look inside a panel that the authoriser opened by itself.
class WBAuthorizeWebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit::WebView::prepareEngine();
        uitest::app();
    }
    void SetUp() override {
        window = std::make_unique<kit::Window>(320, 480);
        window->show();
        WBAuthorizeWebView::install();
        // Set after install() so that this factory is the one in force. It captures the fixture,
        // so TearDown has to clear it before the fixture goes.
        WBAuthorize::panelFactory() = [this] {
            auto panel = std::make_shared<WBAuthorizeWebView>();
            panels.push_back(panel);
            return panel;
        };
        authorize =
            std::make_shared<WBAuthorize>(SinaWeiboStandIn::kAppKey, SinaWeiboStandIn::kAppSecret);
        // Names under .invalid never resolve, so this address cannot be loaded as a page; the code
        // has to be taken from the navigation itself.
        authorize->redirectURI = "http://back.invalid/cb";
        // A plain pointer to a member. The outcome is declared before authorize and so outlives
        // it.
        authorize->delegate = &outcome;
        kit::settle();
    }
    void TearDown() override {
        // The authoriser goes first, so that hiding the panels afterwards has no authoriser of
        // this fixture left to report to.
        authorize.reset();
        for (auto& panel : panels) {
            if (panel->isShowing()) {
                panel->hide(false);
            }
        }
        panels.clear();
        WBAuthorize::panelFactory() = nullptr;
        window.reset();
        kit::settle();
    }
    // Waits (bounded) for the page's load to end, refused or not.
    bool pageSettled(std::size_t pagesBefore) {
        return QTest::qWaitFor(
            [this, pagesBefore] {
                // Reads only the first panel, so a caller must have emptied the list before
                // startAuthorize(). The count has to exceed the one taken before the start, since
                // a web view that has not begun also says it is not loading.
                return !panels.empty() && panels[0]->webView && !panels[0]->webView->isLoading() &&
                       service.requestsTo("/oauth2/authorize").size() > pagesBefore;
            },
            kWBAuthorizeBoundMs);
    }

    testing_support::TempHome home;
    SinaWeiboStandIn service;
    testing_support::ScopedSettings settings{[this](platform::Settings& s) { service.applyTo(s); }};
    std::unique_ptr<kit::Window> window;
    std::vector<std::shared_ptr<WBAuthorizeWebView>> panels;
    WBAuthorizeOutcome outcome;
    std::shared_ptr<WBAuthorize> authorize;
};

TEST_F(WBAuthorizeWebViewTest, CodeOfTheWayBackIsExchangedForAToken) {
    authorize->startAuthorize();
    // Checked without a wait: startAuthorize() must create its panel before it returns.
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_TRUE(panels[0]->isShowing());
    // Waiting for either outcome makes a failure end the wait at once instead of running to the
    // bound.
    ASSERT_TRUE(QTest::qWaitFor([this] { return outcome.accessToken || outcome.error; },
                                kWBAuthorizeBoundMs));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.userID, SinaWeiboStandIn::kUserID);
    EXPECT_EQ(outcome.expiresIn, SinaWeiboStandIn::kLifetimeSeconds);
    auto exchange = service.requestsTo("/oauth2/access_token");
    ASSERT_EQ(exchange.size(), 1u);
    // The exchange must repeat the address set on the authoriser in SetUp.
    EXPECT_EQ(exchange[0]["form"]["redirect_uri"], "http://back.invalid/cb");
    // The panel went away with the code; the way back itself was not loaded.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panels[0]->isShowing(); }, kWBAuthorizeBoundMs));
}

// The outcome is not reset between cases, so a report from any of them would also fail the ones
// after it.
TEST_F(WBAuthorizeWebViewTest, RedirectsElsewhereOrARefusalReportNothing) {
    struct Case {
        const char* mode;
        bool loadsElsewhere;  // another host loads; a file does not
    } const cases[] = {{"offsite", true}, {"file", false}, {"refuse", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        service.setAuthorizeMode(c.mode);
        std::size_t before = service.requestsTo("/oauth2/authorize").size();
        const std::size_t elsewhere = service.requestsTo("/elsewhere/cb").size();
        authorize->startAuthorize();
        ASSERT_TRUE(pageSettled(before));
        if (c.loadsElsewhere) {
            // pageSettled() can return between the authorise page and the redirect's target, so
            // the second load gets a wait of its own.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return service.requestsTo("/elsewhere/cb").size() > elsewhere &&
                           !panels[0]->webView->isLoading();
                },
                kWBAuthorizeBoundMs));
        }
        kit::settle();
        EXPECT_EQ(service.requestsTo("/elsewhere/cb").size(),
                  elsewhere + (c.loadsElsewhere ? 1 : 0));
        EXPECT_FALSE(outcome.accessToken);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(service.requestsTo("/oauth2/access_token").empty());
        // Each case opens a new panel, and pageSettled() looks at index 0. Without the clear, the
        // next case would watch the old panel.
        for (auto& panel : panels) {
            if (panel->isShowing()) {
                panel->hide(false);
            }
        }
        panels.clear();
    }
}

}  // namespace
