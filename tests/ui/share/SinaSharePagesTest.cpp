// The Sina Weibo share pages against the stand-in service: the
// authorisation page's navigations and token exchange, and the compose
// page's posts. The authorisation page on the web engine, giving way to the
// compose page, is in tests/webview.
#include <gtest/gtest.h>

#include "services/weibo/WeiboManager.h"
#include "support/SinaWeiboStandIn.h"
#include "ui/settings/LogoutViewController.h"
#include "ui/share/SharePagesFixture.h"
#include "ui/share/SinaVerifyViewController.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SinaWeiboStandIn;

// The share pages against the stand-in Sina Weibo service.
class SinaSharePages : public SharePagesFixture<SinaWeiboStandIn> {
protected:
    // Whether the page's token exchange has ended (or none was started).
    static bool exchangeEnded(const SinaVerifyViewController& page) {
        // This already holds before an exchange begins, so start the exchange first and wait on
        // this after. It tells only that the exchange is over: success shows in mFinished.
        return !page.mRequest || !page.mRequest->isConnected();
    }
    // Stores a token for the member as the authorisation page does.
    static void storeToken() {
        // The page is never pushed, so its exchange is started directly with a code from the
        // service and needs no web view.
        auto page = std::make_shared<SinaVerifyViewController>();
        page->requestAccessTokenWithAuthorizeCode(sService->authorizeCode());
        ASSERT_TRUE(waitFor([&] { return exchangeEnded(*page); }));
        // The ASSERT macros can stand only in a function that returns void, so the token is not
        // handed back. Callers read it from WeiboManager.
        ASSERT_TRUE(WeiboManager::getSinaWeiboAccessToken().has_value());
    }
    // Hides the fixture's version that takes a type, which is why the call below names the base
    // class.
    std::shared_ptr<WeiboWriteController> pushCompose() {
        return SharePagesFixture::pushCompose(WeiboWriteController::kTypeSina);
    }
};

TEST_F(SinaSharePages, AuthorisationAddressNamesTheApplicationAndTheWayBack) {
    // The way back is percent-encoded in full, its colon and slashes included, so it stays one
    // value of the query.
    EXPECT_EQ(SinaVerifyViewController::authorizeURL(),
              sService->base() +
                  "/oauth2/authorize?client_id=2001001&response_type=code&redirect_uri="
                  "http%3A%2F%2Fweibo.invalid%2Fhome&display=mobile");
    // Built in: the application's own id and secret.
    testing_support::ScopedSettings defaults([](platform::Settings& s) {
        s.sinaWeibo = platform::SinaWeiboSettings();
        // Set after the reset, which would otherwise wipe it, to give the expected address a known
        // start.
        s.sinaWeibo.apiEndpoint = "https://api.example";
    });
    EXPECT_EQ(WeiboManager::getSinaWeiboAppKey(), "318546029");
    EXPECT_EQ(WeiboManager::getSinaWeiboAppSecret(), "a41d881d210d19255e19f243cf2f8037");
    EXPECT_EQ(SinaVerifyViewController::authorizeURL(),
              "https://api.example/oauth2/authorize?client_id=318546029&response_type=code&"
              "redirect_uri=&display=mobile");
}

// shouldStartLoad answers whether the web view may go on to an address, and starts the token
// exchange itself when it meets a usable code. The cases go through addresses that must start
// none, whether they load or not, and a real code follows.
TEST_F(SinaSharePages, WebAddressesLoadAndOnlyTheWayBackBringsTheCode) {
    auto page = std::make_shared<SinaVerifyViewController>();
    const std::string back = SinaWeiboStandIn::kRedirectUri;
    struct Case {
        const char* name;
        std::string url;
        bool goesOn;
    } const cases[] = {
        {"the page", SinaVerifyViewController::authorizeURL(), true},
        {"another page of the service", sService->base() + "/oauth2/login?x=1", true},
        {"the refusal", back + "?code=21330", false},
        {"a code without a value", back + "?code=", false},
        {"a code too long", back + "?code=" + std::string(5000, 'c'), false},
        {"another host of a sign-in", "https://passport.invalid/sso?entry=1", true},
        {"another host's code", "http://elsewhere.invalid/cb?code=abc", true},
        {"a file", "file:///etc/passwd?code=abc", false},
        {"a script", "javascript:alert('code=1')", false},
    };
    // The service's log holds the requests of earlier tests too, so the counts below are set
    // against this one.
    const auto exchanged = sService->requestsTo("/oauth2/access_token").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page->shouldStartLoad(c.url), c.goesOn);
        EXPECT_EQ(page->mRequest, nullptr);  // nothing exchanged
    }
    // Checked at the service as well, in case a request went out without being kept in mRequest.
    EXPECT_EQ(sService->requestsTo("/oauth2/access_token").size(), exchanged);

    // The way back is not loaded; its code is exchanged for the member.
    std::string code = sService->authorizeCode();
    // False because the address is consumed here and not loaded. The request exists as soon as the
    // call returns, so it can be checked without waiting.
    EXPECT_FALSE(page->shouldStartLoad(back + "?code=" + code));
    ASSERT_NE(page->mRequest, nullptr);
    // Waits for success itself and not just for the end of the exchange, so a failed one would run
    // into the time limit.
    ASSERT_TRUE(waitFor([&] { return page->mFinished; }));
    auto exchange = sService->requestsTo("/oauth2/access_token");
    ASSERT_EQ(exchange.size(), exchanged + 1);
    EXPECT_FALSE(exchange.back().contains("error")) << exchange.back().dump();
    EXPECT_EQ(exchange.back()["form"]["code"], code);
    EXPECT_EQ(exchange.back()["form"]["redirect_uri"], back);
    auto token = WeiboManager::getSinaWeiboAccessToken();
    ASSERT_TRUE(token.has_value());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the token begins with "2.00".
    EXPECT_EQ(token->rfind("2.00", 0), 0u);
    // A page that has its token loads nothing more.
    EXPECT_FALSE(page->shouldStartLoad(SinaVerifyViewController::authorizeURL()));

    // The token is the member's own, and lapses at its expiry.
    signIn("2002");
    // Another member finds no token, though the first one's is still stored: it is there again
    // after signing back in.
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
    signIn("1001");
    // The lifetime ends exactly at its last second: one second before it the token is given out,
    // and at the full lifetime it no longer is.
    f.clock->advance(std::chrono::seconds(SinaWeiboStandIn::kLifetimeSeconds - 1));
    EXPECT_TRUE(WeiboManager::getSinaWeiboAccessToken().has_value());
    f.clock->advance(1s);
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
}

// Goes through broken, oversized and refused answers. After each one the token stored before must
// still be there and the page must not count as finished.
TEST_F(SinaSharePages, AFailedExchangeKeepsNothingAndThePageStays) {
    struct Case {
        const char* name;
        const char* fault;  // nullptr: the code was used already
    } const cases[] = {
        {"not JSON", "malformed"},
        {"not UTF-8", "not_utf8"},
        {"no uid", "no_uid"},
        {"a 1 MB token", "big_token"},
        {"100 MB", "huge"},
        {"100 MB without a length", "huge_unannounced"},
        {"a used code", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string code = sService->authorizeCode();
        if (c.fault != nullptr) {
            sService->fault("/oauth2/access_token", c.fault);
        } else {
            // A first page uses the code up and must succeed, so the refusal that follows can only
            // come from the second use.
            auto first = std::make_shared<SinaVerifyViewController>();
            first->requestAccessTokenWithAuthorizeCode(code);
            ASSERT_TRUE(waitFor([&] { return exchangeEnded(*first); }));
            ASSERT_TRUE(first->mFinished);
        }
        // What the member had before stays as it was.
        WeiboManager::setSinaWeiboAccessToken(std::string("old-token"), 3600);
        auto page = std::make_shared<SinaVerifyViewController>();
        page->requestAccessTokenWithAuthorizeCode(code);
        // Waits for the end and not for mFinished, which stays false when the exchange fails.
        ASSERT_TRUE(waitFor([&] { return exchangeEnded(*page); }));
        EXPECT_FALSE(page->mFinished);
        EXPECT_EQ(WeiboManager::getSinaWeiboAccessToken().value_or("<none>"), "old-token");
    }
}

// Tries both sides of the length limit: 4096 bytes are kept, 4097 are not. A kept token must also
// work, so it is taken on to the compose page and posted with.
TEST_F(SinaSharePages, ATokenWithinTheReplysBoundIsKeptAndALongerOneKeepsNothing) {
    const auto bound = platform::settings()->sinaWeibo.maxTokenLength;
    // Fixes the limit that the cases are built around, so a changed setting fails here first.
    ASSERT_EQ(bound, 4096);
    struct Case {
        int bytes;
        bool kept;
    } const cases[] = {{1024, true}, {1025, true}, {bound, true}, {bound + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        WeiboManager::setSinaWeiboAccessToken(std::string("old-token"), 3600);
        // The length is part of the fault's name, so "token_1025" makes the service answer with a
        // token of 1025 bytes.
        sService->fault("/oauth2/access_token", "token_" + std::to_string(c.bytes));
        auto page = std::make_shared<SinaVerifyViewController>();
        {
            // Opened with no service to load from, so without its web view:
            // the page's own load would exchange a code of its own beside
            // the one below, whichever took the fault first (and the web
            // engine is the web view tests' to start).
            testing_support::ScopedSettings unloaded(
                [](platform::Settings& s) { s.sinaWeibo.apiEndpoint.clear(); });
            // The page has to be on the stack, since a finished page is replaced there by the
            // compose page.
            nav->pushViewController(page, false);
            kit::settle();
        }
        // The block above has ended, so the service's address is back in the settings in time for
        // the exchange.
        page->requestAccessTokenWithAuthorizeCode(sService->authorizeCode());
        ASSERT_TRUE(waitFor([&] { return exchangeEnded(*page); }));
        EXPECT_EQ(page->mFinished, c.kept);
        auto token = WeiboManager::getSinaWeiboAccessToken().value_or("<none>");
        if (c.kept) {
            // The page gave way to the compose page, which posts with it.
            EXPECT_EQ(token.size(), static_cast<std::size_t>(c.bytes));
            // Gives null if the authorisation page is still on top, which the next line turns into
            // a failure.
            auto* compose = dynamic_cast<WeiboWriteController*>(nav->topViewController());
            ASSERT_NE(compose, nullptr);
            const auto posted = sService->requestsTo("/2/statuses/update.json").size();
            // Nothing is typed first: the compose page opens with a text that can be sent as it
            // is.
            compose->mSendButton->sendActions();
            ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
            EXPECT_EQ(alertText(), QString::fromUtf8("分享成功"));
            // The alert has to go, or the wait in the next round would find it and end at once.
            KSAlertView::showing().back()->hidden();
            auto posts = sService->requestsTo("/2/statuses/update.json");
            ASSERT_EQ(posts.size(), posted + 1);
            EXPECT_EQ(posts.back()["form"]["access_token"], token);
        } else {
            EXPECT_EQ(token, "old-token");
            EXPECT_EQ(nav->topViewController(), page.get());
        }
        // Clears the stack whichever of the two pages the round ended on.
        nav->popToRootViewController(false);
        kit::settle();
    }
}

TEST_F(SinaSharePages, ADiscardedPageHearsNothingOfItsExchange) {
    const auto exchanged = sService->requestsTo("/oauth2/access_token").size();
    // The service takes the request but does not answer it, so the exchange is still open when the
    // page goes.
    sService->fault("/oauth2/access_token", "hang");
    auto page = std::make_shared<SinaVerifyViewController>();
    page->requestAccessTokenWithAuthorizeCode(sService->authorizeCode());
    // Waits until the request has reached the service, so that an exchange under way is dropped
    // and not one still to be sent.
    ASSERT_TRUE(waitFor(
        [&] { return sService->requestsTo("/oauth2/access_token").size() > exchanged; }));
    // A weak pointer does not keep the request alive. If it has expired after the page is gone,
    // the page was the last to hold it and no answer can come back to a dead page.
    std::weak_ptr<WBRequest> request = page->mRequest;
    page.reset();
    EXPECT_TRUE(request.expired());
}

// Each round posts once from a new compose page, and checks both the alert the member sees and the
// form the service received.
TEST_F(SinaSharePages, ComposePagePostsTheStatusWithTheMembersToken) {
    storeToken();
    // Read once before the loop, since each post must carry this same token.
    const std::string token = *WeiboManager::getSinaWeiboAccessToken();
    struct Case {
        const char* name;
        const char* text;
        const char* fault;  // nullptr: the service answers well
        const char* alert;
    } const cases[] = {
        {"a post", "大家好 & =/+ 100%", nullptr, "分享成功"},
        {"blanks only are sent", "   ", nullptr, "分享成功"},
        {"an error code of 200 is no error", "x", "error_code_200", "分享成功"},
        {"not JSON", "x", "malformed", "分享失败"},
        {"100 MB", "x", "huge", "分享失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != nullptr) {
            sService->fault("/2/statuses/update.json", c.fault);
        }
        // The failing rounds send a request as well, so every round must add exactly one.
        auto before = sService->requestsTo("/2/statuses/update.json").size();
        auto page = pushCompose();
        page->mTextView->setText(QString::fromUtf8(c.text));
        page->mSendButton->sendActions();
        ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
        EXPECT_EQ(alertText(), QString::fromUtf8(c.alert));
        // The page lets go of its request once the answer is in, for good and bad answers alike.
        EXPECT_EQ(page->request, nullptr);
        EXPECT_EQ(nav->topViewController(), page.get());  // the page stays
        auto posts = sService->requestsTo("/2/statuses/update.json");
        ASSERT_EQ(posts.size(), before + 1);
        // The shape the stand-in checks: a form of "status" and then
        // "access_token", every mark percent-encoded.
        EXPECT_FALSE(posts.back().contains("error")) << posts.back().dump();
        // Compared as a list, so the order of the fields counts and not just their presence.
        EXPECT_EQ(posts.back()["fields"], nlohmann::json({"status", "access_token"}));
        // The service's decoded text must equal what was typed. The first case holds "&", "=", "+"
        // and "%", each of which would break the form if it were sent bare.
        EXPECT_EQ(posts.back()["form"]["status"], c.text);
        EXPECT_EQ(posts.back()["form"]["access_token"], token);
        // The next round waits for an alert to appear, so this one must be gone by then.
        KSAlertView::showing().back()->hidden();
        nav->popViewController(false);
        kit::settle();
    }
}

// Three refusals one after another on the same page. Only the first reaches the service, so the
// count rises by one and then stays.
TEST_F(SinaSharePages, ComposePageRefusesWhatCannotGo) {
    // The service refuses a token it does not know.
    const auto posted = sService->requestsTo("/2/statuses/update.json").size();
    // Stored with time left, so the page sees nothing wrong with it and sends. The refusal has to
    // come from the service.
    WeiboManager::setSinaWeiboAccessToken(std::string("2.00unknown"), 3600);
    auto page = pushCompose();
    page->mSendButton->sendActions();
    ASSERT_TRUE(waitFor([&] { return !KSAlertView::showing().empty(); }));
    EXPECT_EQ(alertText(), QString::fromUtf8("分享失败"));
    KSAlertView::showing().back()->hidden();
    EXPECT_EQ(sService->requestsTo("/2/statuses/update.json").size(), posted + 1);

    // An empty text is not sent.
    page->mTextView->setText(QString());
    page->mSendButton->sendActions();
    // Settling is enough here, because the page puts up this alert without asking the service.
    kit::settle();
    EXPECT_EQ(alertText(), QString::fromUtf8("请填写内容再发送"));
    KSAlertView::showing().back()->hidden();

    // The token lapsed while the page was open: nothing goes out.
    page->mTextView->setText(QString::fromUtf8("x"));
    // Uses up the whole lifetime given at the top of the test, and at that moment the token counts
    // as lapsed.
    f.clock->advance(3600s);
    page->mSendButton->sendActions();
    kit::settle();
    EXPECT_EQ(alertText(), QString::fromUtf8("分享失败"));
    KSAlertView::showing().back()->hidden();
    EXPECT_EQ(page->request, nullptr);
    // Still the single request from the first part.
    EXPECT_EQ(sService->requestsTo("/2/statuses/update.json").size(), posted + 1);
}

TEST_F(SinaSharePages, DiscardingTheComposePageDropsItsPost) {
    storeToken();
    const auto posted = sService->requestsTo("/2/statuses/update.json").size();
    sService->fault("/2/statuses/update.json", "hang");
    auto page = pushCompose();
    page->mSendButton->sendActions();
    // Sending makes the request at once, so it can be watched from here on.
    ASSERT_NE(page->request, nullptr);
    std::weak_ptr<WBRequest> request = page->request;
    ASSERT_TRUE(waitFor(
        [&] { return sService->requestsTo("/2/statuses/update.json").size() > posted; }));
    // The stack and the test each hold the page, so both must let go before it is destroyed.
    nav->popViewController(false);
    page.reset();
    kit::settle();
    EXPECT_TRUE(request.expired());
    // A dropped post also stays silent: no failure alert comes up after the page has gone.
    EXPECT_TRUE(KSAlertView::showing().empty());
}

// Checks that both layers are made, with no title text and no content view beyond a background.
TEST_F(SinaSharePages, LogoutPageIsTheBareTwoLayers) {
    auto page = std::make_shared<LogoutViewController>();
    nav->pushViewController(page, false);
    kit::settle();
    ASSERT_NE(page->titleLayerView, nullptr);
    ASSERT_NE(page->contentLayerView, nullptr);
    EXPECT_TRUE(page->titleLayerTitleText.isEmpty());
    EXPECT_TRUE(page->contentLayerView->subviews().size() <= 1u);  // its background at most
    nav->popViewController(false);
    kit::settle();
}

}  // namespace
