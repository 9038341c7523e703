/*
 * Tests the Sina weibo client at two levels. The WBRequest tests check pure text work: URLs, form
 * and multipart bodies, and the sorting of replies into results and errors. The WBEngineRoad tests
 * run a whole engine against a local service, with a keychain in memory, a clock moved by hand and
 * a panel that replaces the web view. Control goes from the engine through the panel or a password
 * to the token, then to the keychain and the posts, and comes back as events that tests wait for
 * by pumping the run loop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/UrlConnection.h"
#include "services/ServicesTest.h"
#include "services/weibo/SFHFKeychainUtils.h"
#include "services/weibo/WBEngine.h"
#include "services/weibo/WBRequest.h"
#include "support/SinaWeiboStandIn.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using std::string;
using testing_support::SinaWeiboStandIn;

// The two leading dashes belong to the delimiter line, not to the boundary itself; the closing
// line has two more after it, which end the body.
constexpr const char* kBoundaryLine = "--734fqxvxjpxyxerigkfi60qtexhc260c70kakqnjjmnl5sg\r\n";
constexpr const char* kClosingLine = "--734fqxvxjpxyxerigkfi60qtexhc260c70kakqnjjmnl5sg--\r\n";

TEST(WBRequest, QueryGoesAfterQuestionMarkOrAmpersand) {
    // Values are percent-encoded with %20 for a space. For a POST the same pairs stay out of the
    // address, since they travel in the body.
    WBParams params{{"a", string("1 2")}, {"b", string("x/y")}};
    EXPECT_EQ(WBRequest::serializeURL("http://h/p", params, "GET"), "http://h/p?a=1%202&b=x%2Fy");
    EXPECT_EQ(WBRequest::serializeURL("http://h/p?z=0", params, "GET"),
              "http://h/p?z=0&a=1%202&b=x%2Fy");
    EXPECT_EQ(WBRequest::serializeURL("http://h/p", params, "POST"), "http://h/p");
}

TEST(WBRequest, FormKeepsTheOrderAndLeavesOutValuesThatAreNotText) {
    // The number and the bytes vanish from the form without an error; the multipart layout further
    // down does carry both kinds.
    WBParams params{{"status", string("微博 & more")},
                    {"count", json(5)},
                    {"pic", WBParamData{"bytes"}},
                    {"access_token", string("t")}};
    EXPECT_EQ(WBRequest::stringFromDictionary(params),
              "status=%E5%BE%AE%E5%8D%9A%20%26%20more&access_token=t");
    // Setting a name again keeps its place.
    params.set("status", string("s"));
    // The new value stands where the old one stood. Appending it would have given
    // "access_token=t&status=s".
    EXPECT_EQ(WBRequest::stringFromDictionary(params), "status=s&access_token=t");
    // The token is added behind the caller's own parameters under the name access_token, so
    // callers do not put it in themselves.
    auto request =
        WBRequest::requestWithAccessToken("tok", "http://h/2/x", "POST", {{"a", string("b")}},
                                          WBRequest::kWBRequestPostDataTypeNormal, {}, nullptr);
    EXPECT_EQ(request->postBody(), "a=b&access_token=tok");
}

TEST(WBRequest, MultipartBodyLayout) {
    auto image = std::make_shared<platform::Image>(2, 1, 3);
    // The picture is encoded here once and again inside the request, so the comparison rests on
    // the encoder giving the same bytes both times.
    auto png = image->encodePng();
    ASSERT_TRUE(png);
    struct Case {
        const char* name;
        WBParams params;
        string body;
    };
    // As std::string these can start a chain of +; two character pointers could not be added.
    const string b = kBoundaryLine;
    const string end = kClosingLine;
    // The first case puts the picture between two texts to show that it is moved behind them. The
    // second sends the number 3 as text. Plain bytes get a type but no file name, and with no
    // parameters the closing line is the whole body.
    const Case cases[] = {
        {"texts then a picture",
         {{"status", string("hi")},
          {"pic", std::shared_ptr<const platform::Image>(image)},
          {"access_token", string("t")}},
         b + "Content-Disposition: form-data; name=\"status\"\r\n\r\nhi\r\n" + b +
             "Content-Disposition: form-data; name=\"access_token\"\r\n\r\nt\r\n" + b +
             "Content-Disposition: form-data; name=\"pic\"; filename=\"file.png\"\r\n"
             "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
             *png + "\r\n" + end},
        {"texts only",
         {{"status", string("hi")}, {"n", json(3)}},
         b + "Content-Disposition: form-data; name=\"status\"\r\n\r\nhi\r\n" + b +
             "Content-Disposition: form-data; name=\"n\"\r\n\r\n3\r\n" + end},
        {"two byte parts",
         {{"a", WBParamData{"AA"}}, {"b", WBParamData{"BB"}}},
         b +
             "Content-Disposition: form-data; name=\"a\"\r\n"
             "Content-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\nAA\r\n" +
             b +
             "Content-Disposition: form-data; name=\"b\"\r\n"
             "Content-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\nBB\r\n" +
             end},
        {"nothing", {}, end},
    };
    for (const auto& c : cases) {
        auto request = WBRequest::requestWithURL(
            "http://h/", "POST", c.params, WBRequest::kWBRequestPostDataTypeMultipart, {}, nullptr);
        EXPECT_EQ(request->postBody(), c.body) << c.name;
    }
}

TEST(WBRequest, RepliesAndTheirErrors) {
    struct Case {
        string body;
        // No value here means that the reply must count as a success.
        std::optional<int> code;
        string codeKey;
    } const cases[] = {
        {R"({"id": 1})", std::nullopt, ""},
        {R"({"error_code": 200, "id": 1})", std::nullopt, ""},
        {R"({"error_code": "200"})", std::nullopt, ""},
        {R"([1, 2])", std::nullopt, ""},
        {R"({"error_code": 21327, "error": "expired_token"})", 100, ""},
        {R"({"error_code": "21332"})", 100, ""},
        {R"({"error_code": null})", 100, ""},
        {R"({"access_token": )", 101, "200"},
        {"", 101, "200"},
        {"{\"a\": \"\xff\"}", 101, "200"},
    };
    for (const auto& c : cases) {
        std::optional<WBError> error;
        json parsed = WBRequest::parseJSONData(c.body, &error);
        // This must stop the test on a mismatch, because the lines below read *c.code and *error
        // without asking again.
        ASSERT_EQ(error.has_value(), c.code.has_value()) << c.body;
        if (!error) {
            continue;
        }
        EXPECT_EQ(error->domain, "WeiBoSDKErrorDomain");
        EXPECT_EQ(error->code, *c.code) << c.body;
        if (*c.code == 100) {
            // For 100 the whole reply is handed on, so a caller can read the service's own code
            // from it. For 101 there is no reply to hand on, just the key "200", which has nothing
            // to do with an error_code of 200.
            EXPECT_EQ(error->userInfo, parsed);
        } else {
            EXPECT_EQ(error->userInfo, (json{{"WeiBoSDKErrorCodeKey", c.codeKey}}));
        }
    }
}

// Stands for the web panel: fetches the page without following its
// redirect and reports the code of the address it would go to.
class StandInPanel : public WBAuthorizePanel,
                     public platform::UrlConnectionDelegate,
                     public std::enable_shared_from_this<StandInPanel> {
public:
    // The delegate is a plain pointer that the panel does not own, and it is still null until this
    // call.
    void setDelegate(WBAuthorizeWebViewDelegate* delegate) override { mDelegate = delegate; }
    void loadRequestWithURL(const std::string& url) override {
        loaded.push_back(url);
        platform::UrlRequest request(url);
        // The redirect leads to the app's callback address, where nothing listens in the test.
        // Stopping here makes its Location header available instead.
        request.followRedirects = false;
        // shared_from_this needs a panel that is already owned by a shared_ptr, so panels must
        // come from make_shared, as in SetUp.
        mConnection = platform::UrlConnection::start(std::move(request), shared_from_this());
    }
    void show(bool) override { shown = true; }
    void hide(bool) override { hidden = true; }

    void connectionDidReceiveResponse(platform::UrlConnection&, int,
                                      const platform::HeaderFields& headers) override {
        auto location = headers.find("Location");
        if (location == headers.end()) {
            return;
        }
        auto at = location->second.find("code=");
        // The code is taken from after "code=" to the end of the address, so it has to be the last
        // parameter. Without one the delegate hears nothing from here.
        if (at != std::string::npos && mDelegate != nullptr) {
            mDelegate->authorizeWebViewDidReceiveAuthorizeCode(*this,
                                                               location->second.substr(at + 5));
        }
    }
    // Set whatever the outcome, so a test can wait for the page to end even when no engine event
    // will come.
    void connectionDidComplete(platform::UrlConnection&, int) override { done = true; }

    std::vector<std::string> loaded;
    bool shown = false;
    bool hidden = false;
    bool done = false;

private:
    WBAuthorizeWebViewDelegate* mDelegate = nullptr;
    std::shared_ptr<platform::UrlConnection> mConnection;
};

// Records the engine's callbacks as short names in the order they arrive. error and result hold
// the latest of their kind and are not cleared by a later success, so a stale error can remain
// beside a "sent".
struct EngineEvents : WBEngineDelegate {
    void engineAlreadyLoggedIn(WBEngine&) override { events.push_back("already"); }
    void engineDidLogIn(WBEngine&) override { events.push_back("login"); }
    void engineDidFailToLogInWithError(WBEngine&, const WBError& e) override {
        events.push_back("loginfail");
        error = e;
    }
    void engineDidLogOut(WBEngine&) override { events.push_back("logout"); }
    void engineNotAuthorized(WBEngine&) override { events.push_back("notauthorized"); }
    void engineAuthorizeExpired(WBEngine&) override { events.push_back("expired"); }
    void engineRequestDidSucceedWithResult(WBEngine&, const WBRequestResult& r) override {
        events.push_back("sent");
        result = r;
    }
    void engineRequestDidFailWithError(WBEngine&, const WBError& e) override {
        events.push_back("sendfail");
        error = e;
    }
    std::vector<string> events;
    std::optional<WBError> error;
    std::optional<WBRequestResult> result;
};

// Gives each test an engine with nothing stored. What the engine reaches through global hooks
// (keychain, panel factory, clock, settings) is replaced for the length of the test.
class WBEngineRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The keychain goes in before the engine is made, because a new engine reads its stored
        // authorisation while being built.
        platform::Keychain::install(keychain);
        WBAuthorize::panelFactory() = [this] {
            auto panel = std::make_shared<StandInPanel>();
            // Keeping the panel here lets a test look at it after the engine has finished with it.
            panels.push_back(panel);
            return panel;
        };
        engine =
            std::make_shared<WBEngine>(SinaWeiboStandIn::kAppKey, SinaWeiboStandIn::kAppSecret);
        engine->redirectURI = "http://back.example/cb";
        engine->delegate = &events;
    }
    void TearDown() override {
        // The engine goes first, while the keychain and the factory it may use are still in place.
        // The factory captures this fixture, so it must not stay behind.
        engine.reset();
        WBAuthorize::panelFactory() = nullptr;
        platform::Keychain::install(nullptr);
    }

    // Counts the events since the list was last cleared, not new ones. A test that logs in and
    // then posts waits for 1 and then for 2; one that clears the list starts again at 1.
    bool waitFor(size_t count) {
        return servicestest::pumpUntil([&] { return events.events.size() >= count; });
    }
    std::optional<string> stored(const char* account) {
        // The service name contains the app key, so the entries of two apps stay apart.
        return SFHFKeychainUtils::getPasswordForUsername(account, "WB_2001001_WeiBoServiceName");
    }
    // The three entries are written and removed together, so one left over is already a failure.
    bool nothingStored() {
        return !stored("WeiBoUserID") && !stored("WeiBoAccessToken") && !stored("WeiBoExpireTime");
    }

    testing_support::TempHome home;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    // Takes the clock above as its argument, so the order of these two members matters; the same
    // holds for service and the settings that point to it.
    platform::ScopedClock scopedClock{clock};
    SinaWeiboStandIn service;
    testing_support::ScopedSettings settings{[this](platform::Settings& s) { service.applyTo(s); }};
    std::shared_ptr<platform::MemoryKeychain> keychain =
        std::make_shared<platform::MemoryKeychain>();
    std::vector<std::shared_ptr<StandInPanel>> panels;
    // Declared before the engine, which holds a plain pointer to it, so it is destroyed after the
    // engine.
    EngineEvents events;
    std::shared_ptr<WBEngine> engine;
};

TEST_F(WBEngineRoad, CodeFlowStoresTheTokenAndPostsStatuses) {
    EXPECT_FALSE(engine->isLoggedIn());
    engine->logIn();
    // Pumping carries the whole chain: page, redirect, code and token exchange. The login event
    // comes at its end.
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events.events, (std::vector<string>{"login"}));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_TRUE(panels[0]->shown);
    EXPECT_TRUE(panels[0]->hidden);
    // The address is compared in full, so the order of the parameters and the encoding of the
    // redirect address are fixed as well.
    EXPECT_EQ(panels[0]->loaded.at(0),
              service.base() +
                  "/oauth2/authorize?client_id=2001001&response_type=code&redirect_uri=http%3A%2F%"
                  "2Fback.example%2Fcb&display=mobile");
    auto exchange = service.requestsTo("/oauth2/access_token").at(0);
    EXPECT_EQ(exchange["content_type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(exchange["form"]["grant_type"], "authorization_code");

    EXPECT_TRUE(engine->isLoggedIn());
    EXPECT_EQ(engine->userID, SinaWeiboStandIn::kUserID);
    EXPECT_EQ(stored("WeiBoUserID"), SinaWeiboStandIn::kUserID);
    EXPECT_EQ(stored("WeiBoAccessToken"), engine->accessToken);
    char expiry[64];
    // The expiry is kept as text with six decimals, so it is compared in that form.
    std::snprintf(expiry, sizeof expiry, "%lf", engine->expireTime);
    EXPECT_EQ(stored("WeiBoExpireTime"), string(expiry));
    double now = std::chrono::duration<double>(platform::wallNow().time_since_epoch()).count();
    // The lifetime counts from the time of the reply; the one second allows for rounding.
    EXPECT_NEAR(engine->expireTime, now + SinaWeiboStandIn::kLifetimeSeconds, 1.0);

    // A second engine of the same key reads the stored authorisation.
    WBEngine again(SinaWeiboStandIn::kAppKey, SinaWeiboStandIn::kAppSecret);
    EXPECT_TRUE(again.isLoggedIn());
    EXPECT_EQ(again.accessToken, engine->accessToken);
    // A number read back has lost what lies beyond six decimals, so it is compared with the parsed
    // text and not with the first engine's value.
    EXPECT_DOUBLE_EQ(again.expireTime, std::strtod(expiry, nullptr));

    engine->sendWeiBoWithText("你好, weibo & co", nullptr);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events.events.back(), "sent");
    auto update = service.requestsTo("/2/statuses/update.json").at(0);
    EXPECT_EQ(update["form"]["status"], "你好, weibo & co");
    EXPECT_EQ(update["form"]["access_token"], engine->accessToken);

    auto picture = std::make_shared<platform::Image>(8, 4, 3);
    // A picture changes the endpoint from update to upload. The empty text is still sent as a
    // field.
    engine->sendWeiBoWithText("", picture);
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(events.events.back(), "sent");
    auto upload = service.requestsTo("/2/statuses/upload.json").at(0);
    EXPECT_EQ(upload["form"]["status"], "");
    EXPECT_EQ(upload["files"]["pic"]["filename"], "file.png");
    EXPECT_EQ(upload["files"]["pic"]["png"], true);
    ASSERT_TRUE(events.result);
    // The result is a variant, and std::get throws if it does not hold JSON, which would fail the
    // test.
    EXPECT_EQ(std::get<json>(*events.result)["original_pic"], "http://pictures.invalid/2.png");

    engine->logOut();
    // Logging out needs no network, so its event is there as soon as the call returns.
    EXPECT_EQ(events.events.back(), "logout");
    EXPECT_FALSE(engine->isLoggedIn());
    EXPECT_TRUE(nothingStored());
}

TEST_F(WBEngineRoad, ExpiryOnTheManualClockRemovesTheAuthorisation) {
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    ASSERT_TRUE(waitFor(1));
    ASSERT_EQ(events.events, (std::vector<string>{"login"}));
    // The password way asks the token endpoint directly and opens no panel.
    EXPECT_TRUE(panels.empty());
    EXPECT_EQ(service.requestsTo("/oauth2/access_token").at(0)["form"]["grant_type"], "password");

    // Ten seconds of the token's life remain after this step. The later 11 seconds bring the clock
    // one second past the end.
    clock->advance(std::chrono::seconds(SinaWeiboStandIn::kLifetimeSeconds - 10));
    engine->sendWeiBoWithText("still in time", nullptr);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events.events.back(), "sent");

    clock->advance(std::chrono::seconds(11));
    engine->sendWeiBoWithText("too late", nullptr);
    // Read without pumping: expiry is found before anything is sent, and the event comes within
    // the call.
    EXPECT_EQ(events.events.back(), "expired");
    EXPECT_FALSE(engine->isLoggedIn());
    EXPECT_TRUE(nothingStored());
    servicestest::settle();
    // The one request is the post made in time; settling first gives a wrongly sent one the chance
    // to show up.
    EXPECT_EQ(service.requestsTo("/2/statuses/update.json").size(), 1u);

    // Afterwards there is no authorisation at all.
    engine->sendWeiBoWithText("again", nullptr);
    // The expired token was removed, so the engine now reports a missing authorisation and not a
    // second expiry.
    EXPECT_EQ(events.events.back(), "notauthorized");
}

TEST_F(WBEngineRoad, RefusalCodeEndsTheLogInSilently) {
    service.setAuthorizeMode("refuse");
    engine->logIn();
    // No event marks the end of a refused login, so the wait is for the panel's page instead.
    ASSERT_TRUE(servicestest::pumpUntil([&] { return !panels.empty() && panels[0]->done; }));
    // Gives a late event or token request time to appear before the checks that there is none.
    servicestest::settle();
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(panels[0]->hidden);
    EXPECT_TRUE(service.requestsTo("/oauth2/access_token").empty());
    EXPECT_TRUE(nothingStored());
}

TEST_F(WBEngineRoad, BadTokenRepliesStoreNothing) {
    struct Case {
        const char* fault;
        string domain;
        int code;
        string codeKey;
    } const cases[] = {
        {"malformed", "WeiBoSDKErrorDomain", 101, "200"},
        {"not_utf8", "WeiBoSDKErrorDomain", 101, "200"},
        {"no_uid", "WeiBoSDKErrorDomain", 101, "203"},
        {"big_token", "WeiBoSDKErrorDomain", 101, "203"},
        {"huge", "NSURLErrorDomain", platform::UrlError::DataLengthExceedsMaximum, ""},
        {"huge_unannounced", "NSURLErrorDomain", platform::UrlError::DataLengthExceedsMaximum, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Without this, waitFor(1) would be met by the event of the round before, and its error
        // would be taken for the new one.
        events.events.clear();
        events.error.reset();
        service.fault("/oauth2/access_token", c.fault);
        engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
        ASSERT_TRUE(waitFor(1));
        EXPECT_EQ(events.events, (std::vector<string>{"loginfail"}));
        ASSERT_TRUE(events.error);
        EXPECT_EQ(events.error->domain, c.domain);
        EXPECT_EQ(events.error->code, c.code);
        if (!c.codeKey.empty()) {
            EXPECT_EQ(events.error->userInfo, (json{{"WeiBoSDKErrorCodeKey", c.codeKey}}));
        }
        EXPECT_FALSE(engine->isLoggedIn());
        EXPECT_TRUE(nothingStored());
    }
    // A refused password is the service's own error, with its reply.
    events.events.clear();
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, "wrong");
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events.events, (std::vector<string>{"loginfail"}));
    EXPECT_EQ(events.error->code, 100);
    // Our code is 100 for service errors in general; the particular reason, 21325, is found in the
    // reply.
    EXPECT_EQ(events.error->userInfo["error_code"], 21325);
    EXPECT_TRUE(nothingStored());
}

TEST_F(WBEngineRoad, StatusRepliesAndTheirErrors) {
    // Makes event number 1; the waits below count on from it.
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    ASSERT_TRUE(waitFor(1));
    // An "error_code" of 200 is no error.
    service.fault("/2/statuses/update.json", "error_code_200");
    engine->sendWeiBoWithText("a", nullptr);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events.events.back(), "sent");

    service.fault("/2/statuses/update.json", "malformed");
    engine->sendWeiBoWithText("b", nullptr);
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(events.events.back(), "sendfail");
    EXPECT_EQ(events.error->code, 101);

    // A token the service does not know: its error map comes back as 100.
    engine->accessToken = "2.00unknown";
    // The engine has no means of knowing that the token was swapped, so the post does go out and
    // the refusal comes from the service.
    engine->sendWeiBoWithText("c", nullptr);
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(events.events.back(), "sendfail");
    EXPECT_EQ(events.error->code, 100);
    EXPECT_EQ(events.error->userInfo["error_code"], 21327);
}

TEST_F(WBEngineRoad, SilentServiceTimesOutOnTheClock) {
    // Laid over the fixture's settings, and gone before them, since it is local to the test.
    // 180000 ms are the 180 seconds that the clock steps below go around.
    testing_support::ScopedSettings timeout(
        [](platform::Settings& s) { s.sinaWeibo.requestTimeoutMs = 180000; });
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    ASSERT_TRUE(waitFor(1));
    service.fault("/2/statuses/update.json", "hang");
    engine->sendWeiBoWithText("anyone there?", nullptr);
    // The request must have reached the service before the clock moves, or the 179 seconds could
    // pass before its wait has begun.
    ASSERT_TRUE(servicestest::pumpUntil(
        [&] { return !service.requestsTo("/2/statuses/update.json").empty(); }));
    clock->advance(std::chrono::seconds(179));
    servicestest::settle();
    // One second short of the limit the login is still the sole event. Two more seconds make 181
    // and pass it.
    EXPECT_EQ(events.events.size(), 1u);
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events.events.back(), "sendfail");
    EXPECT_EQ(events.error->domain, "NSURLErrorDomain");
    EXPECT_EQ(events.error->code, platform::UrlError::TimedOut);
    // The authorisation stays.
    EXPECT_TRUE(engine->isLoggedIn());
}

TEST_F(WBEngineRoad, LoggingInAgainFollowsExclusivity) {
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    ASSERT_TRUE(waitFor(1));
    events.events.clear();
    engine->isUserExclusive = true;
    engine->logIn();
    // For an exclusive user the call ends with this event, at once and without a panel.
    EXPECT_EQ(events.events, (std::vector<string>{"already"}));
    EXPECT_TRUE(panels.empty());

    events.events.clear();
    engine->isUserExclusive = false;
    engine->logIn();
    // Without exclusivity the engine reports the existing login and then goes through the panel
    // once more, so two events follow.
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events.events, (std::vector<string>{"already", "login"}));
    EXPECT_EQ(panels.size(), 1u);
}

TEST_F(WBEngineRoad, EmptyRedirectAuthorisesWithHttpColonSlashSlash) {
    engine->redirectURI.clear();
    engine->logIn();
    ASSERT_TRUE(waitFor(1));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_NE(panels[0]->loaded.at(0).find("&redirect_uri=http%3A%2F%2F&"), std::string::npos);
    EXPECT_EQ(events.events, (std::vector<string>{"login"}));
}

TEST_F(WBEngineRoad, WithoutAnEndpointNothingIsSent) {
    // Replaces the endpoint alone and leaves the other settings of the fixture in force.
    testing_support::ScopedSettings none(
        [](platform::Settings& s) { s.sinaWeibo.apiEndpoint = ""; });
    engine->logInUsingUserID(SinaWeiboStandIn::kUserName, SinaWeiboStandIn::kPassword);
    // A missing endpoint is reported like a failed connection, through the usual login failure
    // event, so callers need no separate check.
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events.events, (std::vector<string>{"loginfail"}));
    EXPECT_EQ(events.error->domain, "NSURLErrorDomain");
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
