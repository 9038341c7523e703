/*
 * Drives the weibo API against a local service that checks signatures and logs what it receives.
 * The fixture points the settings at that service, authorise walks from request token to access
 * token, and the tests then post, read the home messages or upload a picture. Results are judged
 * twice: by the reply the client gets and by the service's log of the request. The asynchronous
 * upload needs the run loop to turn; the synchronous calls return their reply directly.
 */
#include "services/weibo/QWeiboApi.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/FileUtil.h"
#include "platform/RunLoop.h"
#include "services/weibo/QHttp.h"
#include "services/weibo/QOAEncoding.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TencentWeiboStandIn.h"

namespace {

constexpr const char* kQWeiboKey = "604718293";
constexpr const char* kQWeiboSecret = "3c2762a4df1bacbeb0d6750a6f2af2d8";

class QWeiboApiTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so mService exists when this lambda runs. Moving
    // mSettings above mService would break that.
    QWeiboApiTest() : mSettings([this](platform::Settings& s) { mService.applyTo(s); }) {}

    // The three steps of the OAuth 1.0 dance: the access token pair.
    std::pair<std::string, std::string> authorise() {
        auto requestReply = QWeiboSyncApi::getRequestToken(kQWeiboKey, kQWeiboSecret);
        // A function that returns a value cannot use ASSERT, so a failure here is recorded and the
        // walk goes on with empty strings; the caller's size checks then stop the test.
        EXPECT_TRUE(requestReply.has_value());
        auto request = QAdditions::parseURLQueryString(requestReply.value_or(""));
        // This plays the user's browser: the reply is a redirect whose address carries the
        // verifier, and it is read instead of followed.
        auto [status, location] =
            mService.get("/cgi-bin/authorize?oauth_token=" + request["oauth_token"]);
        EXPECT_EQ(status, 302);
        auto back = QAdditions::parseURLQueryString(location.substr(location.find('?') + 1));
        // rfind with position 0 looks at the start alone, so this is a prefix check.
        EXPECT_EQ(location.rfind(mService.url("/callback?"), 0), 0u) << location;
        auto accessReply =
            QWeiboSyncApi::getAccessToken(kQWeiboKey, kQWeiboSecret, request["oauth_token"],
                                          request["oauth_token_secret"], back["oauth_verifier"]);
        EXPECT_TRUE(accessReply.has_value());
        auto access = QAdditions::parseURLQueryString(accessReply.value_or(""));
        return {access["oauth_token"], access["oauth_token_secret"]};
    }

    // The log is fetched anew on each call, so the result is the newest request at that moment and
    // may change between two calls.
    nlohmann::json lastRequest() { return mService.log()["log"].back(); }

    testing_support::TempHome mHome;
    testing_support::TencentWeiboStandIn mService;
    testing_support::ScopedSettings mSettings;
};

TEST_F(QWeiboApiTest, TheWholeDanceIsSignedAsTheServiceChecksIt) {
    auto [token, secret] = authorise();
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(secret.size(), 32u);
    // Entry 0 is the request token, entry 1 the authorise page and entry 2 the access token; the
    // page is a plain get, so its signature is not looked at.
    auto log = mService.log()["log"];
    ASSERT_EQ(log.size(), 3u);
    // The request token carries the callback and no token; the access token
    // the token and the verifier and no callback.
    EXPECT_TRUE(log[0]["valid"].get<bool>());
    EXPECT_TRUE(log[0]["params"].contains("oauth_callback"));
    EXPECT_FALSE(log[0]["params"].contains("oauth_token"));
    EXPECT_TRUE(log[2]["valid"].get<bool>());
    EXPECT_TRUE(log[2]["params"].contains("oauth_verifier"));
    EXPECT_FALSE(log[2]["params"].contains("oauth_callback"));
    // The signature is the query's last pair.
    std::string query = log[2]["query"];
    EXPECT_LT(query.rfind("&oauth_verifier="), query.rfind("&oauth_signature="));
    // The search begins one past the ampersand that opens the signature pair, so a hit would mean
    // another pair after it.
    EXPECT_EQ(query.find('&', query.rfind("&oauth_signature=") + 1), std::string::npos);

    auto reply = QWeiboSyncApi::publishMsg(kQWeiboKey, kQWeiboSecret, token, secret,
                                           "早上好 & =/+ ~", std::nullopt, 1);
    ASSERT_TRUE(reply.has_value());
    // A reply can arrive and still report a refusal, so "ret" is checked besides the presence of
    // text.
    EXPECT_EQ(nlohmann::json::parse(*reply)["ret"], 0);
    auto post = lastRequest();
    EXPECT_EQ(post["path"], "/api/t/add");
    EXPECT_EQ(post["params"]["content"], "早上好 & =/+ ~");
    EXPECT_EQ(post["params"]["clientip"], "127.0.0.1");
    EXPECT_FALSE(post["params"].contains("format"));

    auto home = QWeiboSyncApi::getHomeMsg(kQWeiboKey, kQWeiboSecret, token, secret, 1, 0, 20);
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(lastRequest()["valid"].get<bool>());
    EXPECT_EQ(lastRequest()["params"]["format"], "json");
    EXPECT_EQ(lastRequest()["params"]["reqnum"], "20");

    // A wrong secret is refused by the service.
    auto forged = QWeiboSyncApi::publishMsg(kQWeiboKey, kQWeiboSecret, token, "not-the-secret", "x",
                                            std::nullopt, 1);
    // A missing reply or a missing "ret" reads as -1 and counts as refused. The log check below
    // shows that it was the signature that failed.
    EXPECT_NE(nlohmann::json::parse(forged.value_or("{}")).value("ret", -1), 0);
    EXPECT_FALSE(lastRequest()["valid"].get<bool>());
}

TEST_F(QWeiboApiTest, APictureGoesAsMultipartTextFieldsFirst) {
    auto [token, secret] = authorise();
    testing_support::TempDir dir;
    std::string picture(70000, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // 31 and 251 share no factor, so 251 bytes in a row take each value from 0 to 250 once.
        // Zeros, carriage returns and line feeds thus all pass through the multipart body.
        picture[i] = static_cast<char>(i * 31 % 251);
    }
    auto path = dir / "snap.jpg";
    ASSERT_TRUE(platform::writeFileAtomically(path, picture));
    // The collector is shared between the test and the call, and its mDone ends the wait below.
    auto reply = std::make_shared<QSyncHttpCollector>();
    auto connection = QWeiboAsyncApi::publishMsg(kQWeiboKey, kQWeiboSecret, token, secret, "看这张",
                                                 path.string(), 1, reply);
    ASSERT_NE(connection, nullptr);
    // The upload moves forward while the loop runs; the 20 seconds keep a lost reply from hanging
    // the test.
    ASSERT_TRUE(platform::RunLoop::current().runUntil([&] { return reply->mDone; },
                                                      std::chrono::seconds(20)));
    EXPECT_EQ(reply->mError, 0);
    EXPECT_EQ(nlohmann::json::parse(reply->mBody)["ret"], 0);
    auto post = lastRequest();
    EXPECT_EQ(post["path"], "/api/t/add_pic");
    EXPECT_TRUE(post["valid"].get<bool>());
    EXPECT_EQ(post["params"]["content"], "看这张");
    // Every text field (the signed form) comes before the picture.
    auto order = post["order"];
    // Guards the index order.size() - 2 used below.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.back(), "pic");
    EXPECT_EQ(order[0], "clientip");
    EXPECT_EQ(order[1], "content");
    // In this body oauth_version is the last text field; the signature does not close the list as
    // it does in a query.
    EXPECT_EQ(order[order.size() - 2], "oauth_version");
    EXPECT_EQ(post["files"]["pic"]["filename"], "snap.jpg");
    EXPECT_EQ(post["files"]["pic"]["size"], 70000);
    EXPECT_EQ(post["files"]["pic"]["contentType"], "Content-Type: \"application/octet-stream\"");
    // cut keeps the 40 hex digits and drops the file name, but the line end stays, hence the "\n"
    // added to the logged digest.
    std::string sha = testing_support::runCommand("sha1sum " + path.string() + " | cut -c1-40");
    EXPECT_EQ(post["files"]["pic"]["sha1"].get<std::string>() + "\n", sha);
}

TEST_F(QWeiboApiTest, BadRepliesAreBoundedAndGiveNothing) {
    struct Case {
        const char* mode;
        int size;
    } cases[] = {{"huge", 0}, {"bigtoken", 1 << 20}};
    for (const auto& c : cases) {
        // The mode is set anew before each request, so both oversized replies are met by a fresh
        // call.
        mService.fault({{"path", "/cgi-bin/request_token"}, {"mode", c.mode}, {"size", c.size}});
        EXPECT_FALSE(QWeiboSyncApi::getRequestToken(kQWeiboKey, kQWeiboSecret).has_value())
            << c.mode;
    }
    // Malformed text arrives as it is: its reader finds no token in it.
    mService.fault({{"path", "/cgi-bin/request_token"}, {"mode", "malformed"}});
    auto malformed = QWeiboSyncApi::getRequestToken(kQWeiboKey, kQWeiboSecret);
    EXPECT_EQ(QAdditions::parseURLQueryString(malformed.value_or("")).count("oauth_token_secret"),
              0u);
}

TEST(QWeiboApi, UnsetAddressesSendNothing) {
    // No service is started and no settings are applied here, so the client has no address to
    // call.
    testing_support::TempHome home;
    testing_support::LogCapture log;
    EXPECT_FALSE(QWeiboSyncApi::getRequestToken(kQWeiboKey, kQWeiboSecret).has_value());
    EXPECT_EQ(QWeiboAsyncApi::publishMsg("k", "s", "t", "ts", "x", std::nullopt, 1,
                                         std::make_shared<QSyncHttpCollector>()),
              nullptr);
    // The synchronous call gives no value and the asynchronous one no connection; the log adds
    // that no response came in.
    EXPECT_FALSE(log.contains("response code"));
}

}  // namespace
