/*
 * Drives the share page and the authorisation page against a local service that can be told to
 * fail. Each test starts with a fresh keychain, one member and a navigation stack in the fixture's
 * window, then works the pages through their own controls and methods. Requests finish on the main
 * run loop, so results are read after settling the interface or waiting for an alert. The service
 * and the authorisation page's tokens are static and outlive a test, which is why setup and
 * teardown put them back.
 */
#include <gtest/gtest.h>

#include "cloud/User.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"
#include "services/weibo/QOAEncoding.h"
#include "services/weibo/QWeiboApi.h"
#include "services/weibo/WeiboManager.h"
#include "support/LogCapture.h"
#include "support/TencentWeiboStandIn.h"
#include "ui/ShellFixture.h"
#include "ui/UiTest.h"
#include "ui/kit/Runtime.h"
#include "ui/share/QQVerifyViewController.h"
#include "ui/share/WeiboWriteController.h"
#include "ui/shell/KSAlertView.h"

namespace {

using namespace std::chrono_literals;

// A signed-in member, the stand-in Tencent Weibo service (one per suite)
// behind the client's addresses and a keychain in memory.
class WeiboSharePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sService = std::make_unique<testing_support::TencentWeiboStandIn>();
    }
    static void TearDownTestSuite() { sService.reset(); }

    void SetUp() override {
        settings.emplace([](platform::Settings& s) { sService->applyTo(s); });
        // A fault that holds only a path makes that path answer normally, as the successful cases
        // of PostOutcomesAsTheServiceAnswers rely on. The service is shared by the suite, so a
        // fault set by the previous test could otherwise still apply here.
        for (const char* path : {"/api/t/add", "/cgi-bin/access_token"}) {
            sService->fault({{"path", path}});
        }
        keychain = std::make_shared<platform::MemoryKeychain>();
        platform::Keychain::install(keychain);
        auto user = std::make_shared<User>();
        user->mUserId = "1001";
        BPSystem::setUser(user);
        QQVerifyViewController::resetTokens();
        nav = std::make_shared<kit::NavigationController>(std::make_shared<kit::ViewController>());
        nav->setNavigationBarHidden(true);
        nav->view()->setFrame(QRectF(0, 20, 320, 548));
        f.window->addSubview(nav->view());
        kit::settle();
    }
    void TearDown() override {
        // The navigation controller goes first, while the fixture's window that holds its view
        // still exists, and settling lets pending interface work finish before the user and
        // keychain are taken away.
        nav.reset();
        kit::settle();
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
        QQVerifyViewController::resetTokens();
        settings.reset();
    }

    // A request token as the authorisation page would carry it, and the
    // verifier the service gives back for it.
    struct Authorised {
        std::string token, secret, verifier;
    };
    // Plays the member's part of the sign-in without a page: it fetches a request token, opens the
    // authorisation address and reads the verifier from the query of the location that comes back.
    static Authorised authorise() {
        auto reply = QAdditions::parseURLQueryString(
            QWeiboSyncApi::getRequestToken("604718293", "3c2762a4df1bacbeb0d6750a6f2af2d8")
                .value_or(""));
        auto [status, location] =
            sService->get("/cgi-bin/authorize?oauth_token=" + reply["oauth_token"]);
        // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole location is parsed
        // instead of substr throwing.
        auto back = QAdditions::parseURLQueryString(location.substr(location.find('?') + 1));
        return {reply["oauth_token"], reply["oauth_token_secret"], back["oauth_verifier"]};
    }
    // Stores an access token pair for the member straight from the service.
    static void storeAccessToken() {
        // Needs a current user, because the manager keeps the pair per member; SetUp has already
        // set one.
        auto a = authorise();
        auto reply = QAdditions::parseURLQueryString(
            QWeiboSyncApi::getAccessToken("604718293", "3c2762a4df1bacbeb0d6750a6f2af2d8", a.token,
                                          a.secret, a.verifier)
                .value_or(""));
        WeiboManager::setQQWeiboAccessToken(reply["oauth_token"]);
        WeiboManager::setQQWeiboAccessTokenSecret(reply["oauth_token_secret"]);
    }
    // Runs the main loop until the condition holds or 20 seconds pass, and returns false on the
    // timeout. Callers assert the result before they touch what they waited for.
    static bool waitFor(const std::function<bool()>& done) {
        bool ok = platform::RunLoop::main().runUntil(
            [&] {
                // Settling before each check lets the condition see interface changes caused by
                // the events just handled.
                kit::settle();
                return done();
            },
            20s);
        kit::settle();
        return ok;
    }
    static QString alertText() {
        // With no alert up this gives a null string, so a comparison fails in the test instead of
        // back() being called on an empty list.
        auto shown = KSAlertView::showing();
        return shown.empty() ? QString() : shown.back()->mMsg;
    }
    // Type 0 posts to Tencent Weibo and type 1 to Sina Weibo. The caller shares ownership, so the
    // page can still be examined after it leaves the stack.
    std::shared_ptr<WeiboWriteController> pushCompose(int type) {
        auto page = std::make_shared<WeiboWriteController>(type);
        nav->pushViewController(page, false);
        kit::settle();
        return page;
    }

    static inline std::unique_ptr<testing_support::TencentWeiboStandIn> sService;
    ShellFixture f;
    std::optional<testing_support::ScopedSettings> settings;
    std::shared_ptr<platform::MemoryKeychain> keychain;
    std::shared_ptr<kit::NavigationController> nav;
};

TEST_F(WeiboSharePages, ComposePageHoldsTheShareTextAndItsControls) {
    auto page = pushCompose(0);
    EXPECT_EQ(page->titleLayerTitleText, QString::fromUtf8("分享到微博"));
    EXPECT_TRUE(page->mTextView->text().startsWith(
        QString::fromUtf8("TavrelZandrovek真棒，可以好友之间互传文件，你们赶紧下载试试！")));
    EXPECT_EQ(page->mSendButton->frame(), QRectF(8, 170, 303, 46));
    EXPECT_EQ(page->mTextView->frame(), QRectF(7, 14, 306, 115));
    EXPECT_FALSE(
        page->shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation::LandscapeLeft));
    page->mBackButton->sendActions();
    kit::settle();
    EXPECT_NE(nav->topViewController(), page.get());
}

TEST_F(WeiboSharePages, PostOutcomesAsTheServiceAnswers) {
    storeAccessToken();
    struct Case {
        const char* name;
        const char* text;
        nlohmann::json fault;  // null: the service answers well
        const char* alert;
    } cases[] = {
        {"a post", "大家好 & =/+", nullptr, "分享成功"},
        {"blanks only are sent", "   ", nullptr, "分享成功"},
        {"ret not 0", "x", {{"mode", "ret"}, {"value", 4}}, "分享失败"},
        {"ret as text", "x", {{"mode", "ret"}, {"value", "abc"}}, "分享失败"},
        {"not JSON", "x", {{"mode", "malformed"}}, "分享失败"},
        {"100 MB", "x", {{"mode", "huge"}}, "分享失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json fault = c.fault.is_null() ? nlohmann::json::object() : c.fault;
        fault["path"] = "/api/t/add";
        sService->fault(fault);
        auto page = pushCompose(0);
        page->mTextView->setText(QString::fromUtf8(c.text));
        page->mSendButton->sendActions();
        // The answer arrives through the run loop. This must be an assertion that stops the test,
        // since back() below needs at least one alert.
        ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
        EXPECT_EQ(alertText(), QString::fromUtf8(c.alert));
        // The connection is let go after success and failure alike, and the page stays on top in
        // both cases.
        EXPECT_EQ(page->mConnection, nullptr);
        EXPECT_EQ(nav->topViewController(), page.get());
        // An alert left up would satisfy the next case's wait at once, before its own answer came.
        KSAlertView::showing().back()->hidden();
        nav->popViewController(false);
        kit::settle();
    }
    auto posts = sService->log()["posts"];
    // Guards the indexing below. Posts 0 and 1 belong to the first two cases, so the order of the
    // table matters; the text must arrive with its spaces, '&' and '+' intact.
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[0], "大家好 & =/+");
    EXPECT_EQ(posts[1], "   ");
}

TEST_F(WeiboSharePages, EmptyTextAndMissingTokensAreRefused) {
    auto page = pushCompose(0);
    page->mTextView->setText(QString());
    page->mSendButton->sendActions();
    // Settling is enough here, with no wait for the service: empty text is refused before a
    // connection is made. Three blanks, by contrast, count as text and are sent.
    kit::settle();
    EXPECT_EQ(alertText(), QString::fromUtf8("请填写内容再发送"));
    KSAlertView::showing().back()->hidden();
    EXPECT_EQ(page->mConnection, nullptr);

    // No stored token: the service refuses the post.
    page->mTextView->setText(QString::fromUtf8("x"));
    page->mSendButton->sendActions();
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    EXPECT_EQ(alertText(), QString::fromUtf8("分享失败"));
    KSAlertView::showing().back()->hidden();

    // No Sina Weibo token for the member: nothing goes there.
    auto sina = pushCompose(1);
    sina->mSendButton->sendActions();
    kit::settle();
    EXPECT_EQ(alertText(), QString::fromUtf8("分享失败"));
}

TEST(QQVerifyViewController, ValueForKeyTakesTheFirstExactPairUndecoded) {
    struct Case {
        const char* query;
        const char* value;  // nullptr: none
    } cases[] = {
        {"oauth_token=a&oauth_verifier=v%41", "v%41"},
        {"oauth_verifier=&x=1", ""},
        {"oauth_verifier=a=b&oauth_verifier=c", "c"},
        {"xoauth_verifier=1", nullptr},
        {"oauth_verifier", nullptr},
        {"", nullptr},
    };
    // A null value means no pair was found, while an empty string means the key is there with
    // nothing after '='. In "oauth_verifier=a=b&oauth_verifier=c" the first part has a second '='
    // and is passed over, so the result is "c".
    for (const auto& c : cases) {
        auto value = QQVerifyViewController::valueForKey("oauth_verifier", c.query);
        if (c.value == nullptr) {
            EXPECT_FALSE(value.has_value()) << c.query;
        } else {
            EXPECT_EQ(value.value_or("<none>"), c.value) << c.query;
        }
    }
}

TEST_F(WeiboSharePages, VerifierEndsTheAuthorisationAndKeepsTheMembersPair) {
    auto a = authorise();
    auto page = std::make_shared<QQVerifyViewController>(
        sService->url("/cgi-bin/authorize?oauth_token="), a.token, a.secret);
    std::string callback = sService->url("/callback?oauth_token=" + a.token);
    struct Case {
        std::string url;
        bool goesOn;
    } cases[] = {
        {sService->url("/cgi-bin/authorize?oauth_token=" + a.token), true},
        {callback + "&oauth_verifier=", true},
        // Another host of a sign-in loads, and brings no verifier.
        {"https://passport.example/login?entry=1", true},
        {"http://elsewhere.example/login?oauth_verifier=" + a.verifier, true},
        {"file:///etc/passwd?oauth_verifier=" + a.verifier, false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        // True lets the address load. An empty verifier, or a real one on another host, loads
        // without ending the authorisation; file and javascript addresses are stopped.
        EXPECT_EQ(page->shouldStartLoad(c.url), c.goesOn) << c.url;
    }
    // Has to stand before the real callback, which stores a token: it shows that none of the
    // addresses above started an exchange.
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
    // The load is stopped because the page takes the verifier itself and exchanges it for the
    // access token pair.
    EXPECT_FALSE(page->shouldStartLoad(callback + "&oauth_verifier=" + a.verifier));
    kit::settle();
    auto token = WeiboManager::getQQWeiboAccessToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(QQVerifyViewController::getTokenKey(), token);
    EXPECT_EQ(WeiboManager::getQQWeiboAccessTokenSecret().value_or("").size(), 32u);
    // The token is the member's own.
    auto other = std::make_shared<User>();
    other->mUserId = "2002";
    BPSystem::setUser(other);
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
}

TEST_F(WeiboSharePages, AFailedExchangeKeepsNothing) {
    // Stored once, before the loop: the first case shows that a failed exchange drops the old
    // pair, the later ones that nothing new is kept.
    WeiboManager::setQQWeiboAccessToken(std::string("old-token"));
    WeiboManager::setQQWeiboAccessTokenSecret(std::string("old-secret"));
    struct Case {
        const char* name;
        nlohmann::json fault;
    } cases[] = {
        {"a 1 MB token", {{"mode", "bigtoken"}, {"size", 1 << 20}}},
        {"a 4 KB token", {{"mode", "bigtoken"}, {"size", 4096}}},
        {"not a form", {{"mode", "malformed"}}},
        {"100 MB", {{"mode", "huge"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = authorise();
        nlohmann::json fault = c.fault;
        // Only the exchange fails. Request tokens and authorisation use other paths, so
        // authorise() still works in the next round with this fault in place.
        fault["path"] = "/cgi-bin/access_token";
        sService->fault(fault);
        auto page = std::make_shared<QQVerifyViewController>(
            sService->url("/cgi-bin/authorize?oauth_token="), a.token, a.secret);
        // Nothing settles or waits after this call, so the stored pair must be gone by the time it
        // returns.
        page->exchange(a.verifier);
        EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
        EXPECT_FALSE(WeiboManager::getQQWeiboAccessTokenSecret().has_value());
        EXPECT_FALSE(QQVerifyViewController::getTokenKey().has_value());
    }
}

}  // namespace
