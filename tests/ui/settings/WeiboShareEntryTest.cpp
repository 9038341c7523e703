// The invitation page's two Weibo operations against the stand-in services:
// which share page each pushes for the member's stored tokens. The pages
// themselves (the authorisation pages start the web engine) are the
// application's opener's to make; here an opener notes what was asked.
#include <gtest/gtest.h>

#include "app/AppScreenOpener.h"
#include "cloud/User.h"
#include "platform/Keychain.h"
#include "services/BPSystem.h"
#include "services/weibo/WeiboManager.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TencentWeiboStandIn.h"
#include "ui/ShellFixture.h"
#include "ui/UiTest.h"
#include "ui/kit/Runtime.h"
#include "ui/settings/ShareViewController.h"

namespace {

using namespace std::chrono_literals;

// The application's opener, but for the Weibo pages: it notes which was
// asked for, with what, and gives a bare page in its place.
class NotingOpener : public AppScreenOpener {
public:
    // Each request becomes one entry of kind and argument, so type 0 gives "compose 0" and type 1
    // gives "compose 1". The tests can then compare the page and its type in a single step.
    std::shared_ptr<kit::ViewController> weiboCompose(int type) override {
        asked.push_back("compose " + std::to_string(type));
        return std::make_shared<kit::ViewController>();
    }
    std::shared_ptr<kit::ViewController> tencentAuthorisation(
        const std::string& url, const std::string& key, const std::string& secret) override {
        asked.push_back("tencent " + url);
        // The pair is kept apart from asked because the service makes it up for each request. Its
        // values cannot be foretold, so the test can only ask that both halves are there.
        requestToken = {key, secret};
        return std::make_shared<kit::ViewController>();
    }
    std::shared_ptr<kit::ViewController> sinaAuthorisation() override {
        asked.push_back("sina");
        return std::make_shared<kit::ViewController>();
    }
    // The tests empty this before each operation and then compare the whole vector with one entry,
    // so a second page opened by the same touch would fail them too.
    std::vector<std::string> asked;
    std::pair<std::string, std::string> requestToken;
};

class WeiboShareEntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sTencent = std::make_unique<testing_support::TencentWeiboStandIn>();
        sSina = std::make_unique<testing_support::SinaWeiboStandIn>();
    }
    static void TearDownTestSuite() {
        sTencent.reset();
        sSina.reset();
    }
    void SetUp() override {
        settings.emplace([](platform::Settings& s) {
            sTencent->applyTo(s);
            sSina->applyTo(s);
        });
        // A new keychain for each test starts it with no token left from the test before.
        platform::Keychain::install(std::make_shared<platform::MemoryKeychain>());
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
        opener = std::make_shared<NotingOpener>();
        ScreenOpener::install(opener);
        // The bare root page lies under the invitation, which makes a stack of two before a test
        // acts. A share page pushed on top brings it to the three that the tests count.
        nav = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        invitation = std::make_shared<ShareViewController>();
        nav->pushViewController(invitation, false);
        kit::settle();
    }
    void TearDown() override {
        // The stack and the invitation are let go while the settings, the member and the keychain
        // are still installed, so nothing that runs as they go finds these missing. Only
        // afterwards are the process-wide pieces put back, the opener among them.
        nav.reset();
        invitation.reset();
        kit::settle();
        AppScreenOpener::installShared();
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
        settings.reset();
    }
    int requestTokensAsked() const {
        int n = 0;
        const auto log = sTencent->log();
        for (const auto& entry : log["log"]) {
            // The comparison yields a bool, which adds 1 for a matching path and 0 for another.
            n += entry["path"] == "/cgi-bin/request_token";
        }
        return n;
    }

    static inline std::unique_ptr<testing_support::TencentWeiboStandIn> sTencent;
    static inline std::unique_ptr<testing_support::SinaWeiboStandIn> sSina;
    ShellFixture f;
    std::optional<testing_support::ScopedSettings> settings;
    std::shared_ptr<NotingOpener> opener;
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<ShareViewController> invitation;
};

// Half a pair must count as no pair: a token whose secret is missing leads to authorisation just
// as an empty store does.
TEST_F(WeiboShareEntryTest, TencentOpensTheComposePageOnlyWithAStoredPair) {
    const std::string authorisation = "tencent " + platform::settings()->tencentWeibo.authorizeBase;
    struct Case {
        const char* name;
        std::optional<std::string> token, secret;
        std::string page;
    } const cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, authorisation},
        {"a token without its secret", "tok", std::nullopt, authorisation},
        {"the pair", "tok", "sec", "compose 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both halves are written in every round, std::nullopt included, so a value from the round
        // before cannot complete a pair.
        WeiboManager::setQQWeiboAccessToken(c.token);
        WeiboManager::setQQWeiboAccessTokenSecret(c.secret);
        opener->asked.clear();
        const int fetched = requestTokensAsked();
        EXPECT_TRUE(invitation->goToQQShare());
        kit::settle();
        EXPECT_EQ(opener->asked, std::vector<std::string>{c.page});
        // The root, the invitation and the page just pushed.
        EXPECT_EQ(nav->viewControllers().size(), 3u);
        if (c.page == authorisation) {
            // The page carries a request token the service just gave out.
            EXPECT_EQ(requestTokensAsked(), fetched + 1);
            EXPECT_FALSE(opener->requestToken.first.empty());
            EXPECT_FALSE(opener->requestToken.second.empty());
        } else {
            // With a stored pair the service is not asked for a request token at all.
            EXPECT_EQ(requestTokensAsked(), fetched);
        }
        // Takes the stack back to two, which the count of three in the next round relies on.
        nav->popViewController(false);
        kit::settle();
    }
    // Without a request token there is nothing to authorise: nothing opens.
    sTencent->fault({{"path", "/cgi-bin/request_token"}, {"mode", "malformed"}});
    // The last case left both halves stored. Removing the token alone breaks the pair, so the
    // operation has to ask for a request token again and meets the fault.
    WeiboManager::setQQWeiboAccessToken(std::nullopt);
    opener->asked.clear();
    EXPECT_FALSE(invitation->goToQQShare());
    sTencent->fault({{"path", "/cgi-bin/request_token"}});
    EXPECT_TRUE(opener->asked.empty());
    // The failed operation pushed nothing, so the invitation is still on top.
    EXPECT_EQ(nav->topViewController(), invitation.get());
}

// Here the lifetime decides as well as the token: a stored token with no time left leads to the
// authorisation page, like no token.
TEST_F(WeiboShareEntryTest, SinaOpensTheComposePageOnlyWithAnUnexpiredToken) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::int64_t lifetime;
        std::string page;
    } const cases[] = {
        {"nothing stored", std::nullopt, 0, "sina"},
        {"an expired token", "2.00old", 0, "sina"},
        {"a token", "2.00new", 3600, "compose 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lifetime is in seconds from now. With 0 the token has lapsed as soon as it is
        // stored, which gives the expired case without moving a clock.
        WeiboManager::setSinaWeiboAccessToken(c.token, c.lifetime);
        opener->asked.clear();
        EXPECT_TRUE(invitation->goToSinaShare());
        kit::settle();
        EXPECT_EQ(opener->asked, std::vector<std::string>{c.page});
        EXPECT_EQ(nav->viewControllers().size(), 3u);
        nav->popViewController(false);
        kit::settle();
    }
}

}  // namespace
