#include "cloud/loader/BpUrlLoader.h"

#include <fstream>
#include <thread>

#include "cloud/CloudFixture.h"
#include "cloud/cache/BpCacheManager.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/loader/LoaderProbe.h"
#include "platform/Clock.h"
#include "platform/FileInputStream.h"
#include "platform/TextUtil.h"
#include "support/LoopThread.h"

using namespace cloud_testing;
using namespace std::chrono_literals;

namespace {

// The value of a header as the service saw it, or nothing when it was not sent.
std::optional<std::string> sentHeader(const nlohmann::json& request, const std::string& name) {
    // Header names are compared without regard to case, as HTTP has it, and the first match wins.
    // An empty header gives an empty string and an absent one gives nothing; the cookie tests rely
    // on that difference.
    for (const auto& pair : request["header_list"]) {
        if (platform::equalsIgnoreCase(pair[0].get<std::string>(), name)) {
            return pair[1].get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

class BpUrlLoaderTest : public CloudFixture {
protected:
    // Runs the loader on this thread until it completes.
    std::shared_ptr<UrlRecorder> load(const std::shared_ptr<BpUrlLoader>& loader) {
        // The listener is set before the run so that no early callback is missed. If the wait
        // times out, the recorder comes back with no completions and the caller's comparison fails
        // as well. Tests that must act between the start and the end of a request do without this
        // helper.
        auto recorder = std::make_shared<UrlRecorder>();
        loader->setListener(recorder);
        loader->run();
        EXPECT_TRUE(runUntil([&] { return !recorder->completions.empty(); }));
        return recorder;
    }
};

TEST_F(BpUrlLoaderTest, ArgumentsAreEncodedCookiesSentAsTheyAre) {
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(standIn().base("/avatar") + "/one?x=1");
    loader->addArgWithKey("q", "a b&c=d");
    loader->addCookieWithKey("VERIFY_KEY", "v k=1");
    auto recorder = load(loader);
    EXPECT_EQ(recorder->completions, std::vector<int>{0});
    EXPECT_EQ(recorder->status, 200);

    auto requests = newRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent["method"], "GET");
    // The query already in the address stays first, then comes the type, then the added arguments.
    // In the value the space becomes %20, & becomes %26 and = becomes %3D, so it cannot split into
    // two arguments.
    EXPECT_EQ(sent["query"], "x=1&type=ipad&q=a%20b%26c%3Dd");
    // The session cookies come first and the added one last, with its space and = left unencoded.
    EXPECT_EQ(sentHeader(sent, "Cookie"),
              "xdriveid=drive-9; sessionid=member-session-7f3a; VERIFY_KEY=v k=1");
    EXPECT_EQ(sentHeader(sent, "Referer"), "http://cloud.example/");
    // A plain GET names no user agent; the posts further down do.
    EXPECT_FALSE(sentHeader(sent, "User-Agent"));

    auto second = std::make_shared<BpUrlLoader>();
    second->setUrl(standIn().base("/avatar") + "/two");
    load(second);
    // An address without a query of its own gets one that starts with the type.
    EXPECT_EQ(newRequests().back()["query"], "type=ipad");
}

TEST_F(BpUrlLoaderTest, SignedOutSendsOnlyTheTypeAndAnEmptyCookie) {
    signOut();
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(standIn().base("/avatar") + "/x");
    load(loader);
    auto sent = newRequests().at(0);
    EXPECT_EQ(sent["query"], "type=ipad");
    // The Cookie header is still sent when signed out, only empty. Were it left out, sentHeader
    // would give nothing and this would fail.
    EXPECT_EQ(sentHeader(sent, "Cookie"), "");
}

TEST_F(BpUrlLoaderTest, PostsFromABufferAndFromAStream) {
    auto buffered = std::make_shared<BpUrlLoader>();
    buffered->setUrl(standIn().base("/feedback") + "/post");
    buffered->setHttpMethodPostWithData("a=1&b=2");
    EXPECT_EQ(load(buffered)->completions, std::vector<int>{0});

    testing_support::TempDir dir;
    std::string bytes(200000, 'z');
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the input stream opens the file.
    std::ofstream(dir / "body").write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto streamed = std::make_shared<BpUrlLoader>();
    streamed->setUrl(standIn().base("/feedback") + "/stream");
    // The length is given along with the stream and goes out as Content-Length, so it must match
    // what the stream delivers.
    streamed->setHttpMethodPostWithInputStream(
        std::make_shared<platform::FileInputStream>(dir / "body"),
        static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(load(streamed)->completions, std::vector<int>{0});

    auto requests = newRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(sentHeader(requests[0], "Content-Length"), "7");
    EXPECT_EQ(sentHeader(requests[0], "User-Agent"), "Mozilla/4.0");
    EXPECT_EQ(requests[0]["body_b64"], "YT0xJmI9Mg==");
    EXPECT_EQ(sentHeader(requests[1], "Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(sentHeader(requests[1], "Connection"), "Keep-alive");
}

// Requests that must not leave: no address, no Referer, a line break in a
// header or cookie. Each ends once, with the refusal code, and sends nothing.
TEST_F(BpUrlLoaderTest, RefusedRequestsEndOnceAndSendNothing) {
    // Each case fills a loader in its own way; settings is null where the fixture's settings can
    // stay.
    struct Case {
        const char* what;
        std::function<void(BpUrlLoader&)> fill;
        std::function<void(platform::Settings&)> settings;
    } cases[] = {
        {"unset portal",
         [](BpUrlLoader& l) {
             // With its host cleared the service has no address, and an empty one is passed on so
             // that the refusal is left to the loader.
             auto url = BpProtocolAdapter::serviceUrl(BpService::Portal, "/x");
             EXPECT_FALSE(url);
             l.setUrl(url.value_or(""));
         },
         [](platform::Settings& s) { s.cloud.portalHost.clear(); }},
        {"unset referer", [](BpUrlLoader& l) { l.setUrl(standIn().base("/avatar") + "/r"); },
         [](platform::Settings& s) { s.cloud.referer.clear(); }},
        {"line break in a header",
         [](BpUrlLoader& l) {
             l.setUrl(standIn().base("/avatar") + "/h");
             l.setHeaderFieldWithKey("X-Note", "a\r\nX-Evil: 1");
         },
         nullptr},
        {"line break in a cookie",
         [](BpUrlLoader& l) {
             l.setUrl(standIn().base("/avatar") + "/c");
             l.addCookieWithKey("k", "v\nSet: 1");
         },
         nullptr},
        {"NUL in a cookie",
         [](BpUrlLoader& l) {
             l.setUrl(standIn().base("/avatar") + "/n");
             // The length is given because a plain literal would end at the NUL and leave just
             // "v", which is no case for refusal.
             l.addCookieWithKey("k", std::string("v\0w", 3));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // Declared outside the if so that the changed settings last through fill and the whole
        // run, and are put back before the next case.
        std::unique_ptr<testing_support::ScopedSettings> scoped;
        if (c.settings) {
            scoped = std::make_unique<testing_support::ScopedSettings>(c.settings);
        }
        auto loader = std::make_shared<BpUrlLoader>();
        c.fill(*loader);
        auto recorder = load(loader);
        // One more turn of the loop gives a second completion the chance to arrive; the comparison
        // with a list of one code would then fail.
        platform::RunLoop::current().runOnce(50ms);
        EXPECT_EQ(recorder->completions, std::vector<int>{BpUrlLoader::kRefusedCode}) << c.what;
    }
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(BpUrlLoaderTest, OwnWatchdogEndsWithMinus100AndNothingFollows) {
    // The timeout is measured on this clock, which moves only when told, so the test can stop just
    // short of 5 s and then reach it without waiting.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    standIn().fault({{"match", "/avatar/slow"}, {"delay", 1.0}});
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(standIn().base("/avatar") + "/slow");
    loader->setTimeOut(5);
    auto recorder = std::make_shared<UrlRecorder>();
    loader->setListener(recorder);
    loader->run();
    platform::RunLoop::current().runOnce(100ms);
    // 4 s of the 5 s have passed and nothing may be reported yet. The step of 1 s further down
    // brings the total to exactly 5 s, which is enough for the watchdog to end the request.
    clock->advance(4s);
    platform::RunLoop::current().runOnce(100ms);
    EXPECT_TRUE(recorder->completions.empty());
    clock->advance(1s);
    ASSERT_TRUE(runUntil([&] { return !recorder->completions.empty(); }));
    EXPECT_EQ(recorder->completions, std::vector<int>{BpUrlLoader::kWatchdogCode});
    // The service answers a moment later; nobody hears of it.
    ASSERT_TRUE(runUntil([&] { return !newRequests().empty(); }));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(recorder->completions.size(), 1u);
    // The status stays 0 because the late answer is dropped whole, its status included.
    EXPECT_EQ(recorder->status, 0);
}

TEST_F(BpUrlLoaderTest, SessionCookiesStayWithTheCloudsOwnHosts) {
    testing_support::CloudStandIn foreign;
    // Sends one request to the other host and returns the Cookie it received. Called before and
    // after the origin is trusted, it shows that only the trust changes the result.
    auto toForeign = [&] {
        auto loader = std::make_shared<BpUrlLoader>();
        loader->setUrl(foreign.base("/avatar") + "/elsewhere");
        load(loader);
        return sentHeader(foreign.requests().back(), "Cookie");
    };
    EXPECT_EQ(toForeign(), "");
    // An address the portal handed out is trusted with them.
    BpProtocolAdapter::trustOrigin(foreign.base("/upload"));
    EXPECT_EQ(toForeign(), "xdriveid=drive-9; sessionid=member-session-7f3a");
    // The trust is kept outside the loader and would last into the next part. Dropping it makes
    // the host a foreign one again before the redirect is tried.
    BpProtocolAdapter::forgetTrustedOrigins();

    // A redirect from a cloud host to another host does not carry them.
    standIn().fault(
        {{"match", "/avatar/moved"}, {"redirect", foreign.base("/avatar") + "/landed"}});
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(standIn().base("/avatar") + "/moved");
    loader->setFollowsRedirects(true);
    EXPECT_EQ(load(loader)->completions, std::vector<int>{0});
    auto landed = foreign.requests().back();
    EXPECT_EQ(landed["path"], "/avatar/landed");
    // Passes whether the header is absent, empty or holds other cookies; only the session value
    // must not be there.
    EXPECT_EQ(sentHeader(landed, "Cookie").value_or("").find("member-session"), std::string::npos);
}

// Only downloads follow a redirect, and never with the cookies: not even
// to a host trusted with them, and a relative Location is taken from the
// address that gave it.
TEST_F(BpUrlLoaderTest, OnlyDownloadsFollowRedirectsAndNeverWithCookies) {
    testing_support::CloudStandIn foreign;
    // With the host trusted, a direct request would carry the cookies. Their absence below is
    // therefore due to the redirect and not to the host.
    BpProtocolAdapter::trustOrigin(foreign.base("/avatar"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        standIn().fault({{"match", "/avatar/moved"},
                         {"redirect", foreign.base("/avatar") + "/landed"},
                         {"redirect_status", status}});
        // The count is taken before each round, so that exactly one request per redirect can be
        // demanded even though the host keeps those of earlier rounds.
        std::size_t before = foreign.requests().size();
        auto loader = std::make_shared<BpUrlLoader>();
        loader->setUrl(standIn().base("/avatar") + "/moved");
        loader->setFollowsRedirects(true);
        auto recorder = load(loader);
        // The redirect itself is not reported: the listener hears one completion, and the status
        // is that of the page at the end.
        EXPECT_EQ(recorder->completions, std::vector<int>{0});
        EXPECT_EQ(recorder->status, 200);
        ASSERT_EQ(foreign.requests().size(), before + 1);
        EXPECT_EQ(sentHeader(foreign.requests().back(), "Cookie"), "");
    }
    standIn().fault({{"match", "/avatar/here"}, {"redirect", "/avatar/there"}});
    auto relative = std::make_shared<BpUrlLoader>();
    relative->setUrl(standIn().base("/avatar") + "/here");
    relative->setFollowsRedirects(true);
    EXPECT_EQ(load(relative)->completions, std::vector<int>{0});
    EXPECT_EQ(newRequests().back()["path"], "/avatar/there");
    EXPECT_EQ(sentHeader(newRequests().back(), "Cookie"), "");

    // A chain that does not end fails once the redirects run out.
    standIn().fault({{"match", "/avatar/loop"}, {"redirect", "/avatar/loop"}, {"times", 100}});
    auto looping = std::make_shared<BpUrlLoader>();
    looping->setUrl(standIn().base("/avatar") + "/loop");
    looping->setFollowsRedirects(true);
    auto recorder = load(looping);
    // Once it gives up, the last redirect is what the listener gets as the reply.
    EXPECT_EQ(recorder->status, 302);
    // Takes away the repeats of the loop fault that were not used up.
    standIn().control("clear", nlohmann::json::object());
}

// A sign-in form that the member host redirects to another host is not
// posted there again: the command sees the redirect as its reply.
TEST_F(BpUrlLoaderTest, CommandsFollowNoRedirect) {
    testing_support::CloudStandIn foreign;
    // 307 and 308 ask for the same method and body at the new address, so following one would send
    // the whole form to the other host.
    for (int status : {302, 307, 308}) {
        SCOPED_TRACE(status);
        standIn().fault({{"match", "/member"},
                         {"redirect", foreign.base("/member") + "/login/"},
                         {"redirect_status", status}});
        ResultSink sink;
        auto loader = std::make_shared<BpDataLoader>();
        loader->setUrl(standIn().base("/member") + "/login/");
        loader->setHttpMethodPostWithData("u=carol&p=0123456789abcdef&verifycode=abcd");
        loader->setTarget(sink.target());
        loader->run();
        ASSERT_TRUE(runUntil([&] { return !sink.results.empty(); }));
        // The redirect status becomes the error code of the command, and the other host has seen
        // no request at all.
        EXPECT_EQ(sink.results[0]->mErrCode, status);
        EXPECT_TRUE(foreign.requests().empty());
    }
}

// Command replies are capped: past the cap, announced or not, the exchange
// ends with the loader's error, nothing kept, cached or parsed.
TEST_F(BpUrlLoaderTest, CommandRepliesPastTheCapEndWithTheLoadersError) {
    // The cap itself is still allowed: 65536 bytes pass and 65537 do not.
    constexpr std::uint64_t kCap = 64 * 1024;
    testing_support::ScopedSettings cap([](platform::Settings& s) { s.cloud.replyMaxBytes = kCap; });
    struct Case {
        std::string query;
        int code;
    } cases[] = {
        {"size=" + std::to_string(kCap), 0},
        {"size=" + std::to_string(kCap + 1), platform::UrlError::DataLengthExceedsMaximum},
        {"size=" + std::to_string(kCap + 1) + "&nolength=1",
         platform::UrlError::DataLengthExceedsMaximum},
        {"size=" + std::to_string(8 << 20) + "&nolength=1",
         platform::UrlError::DataLengthExceedsMaximum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Both kinds of command loader have to keep the cap, whatever format they parse.
        for (bool json : {false, true}) {
            ResultSink sink;
            std::shared_ptr<BpDataLoader> loader =
                json ? std::make_shared<BpJsonLoader>() : std::make_shared<BpDataLoader>();
            loader->setUrl(standIn().base("/download/f") + "?" + c.query);
            loader->setTarget(sink.target());
            loader->run();
            ASSERT_TRUE(runUntil([&] { return !sink.results.empty(); }));
            const auto& result = *sink.results[0];
            EXPECT_EQ(result.mErrCode, c.code);
            // Holds for the accepted size too: the bytes are kept as content, but neither loader
            // gets a parsed result from them.
            EXPECT_FALSE(result.mParseResult);
            if (c.code == 0) {
                EXPECT_EQ(result.mContent.value_or("").size(), kCap);
            } else {
                EXPECT_FALSE(result.mContent);
                // The cache is asked under the full address including the added arguments, as the
                // loader gives it after the run.
                EXPECT_FALSE(BpCacheManager::defaultManager()->isExistCache(
                    loader->urlLoader()->getParamUrl(), false));
            }
        }
    }
}

// A command whose connection is lost once it went out whole may have been
// carried out; whether any of its answer came first tells a lost answer
// from one cut short. A read's lost connection is only that.
TEST_F(BpUrlLoaderTest, ACommandsAnswerLostOrCutShortIsToldApart) {
    struct Case {
        const char* fault;
        bool command;
        int code;
    };
    // The last two cases meet the same fault and differ only in whether the loader was told that
    // it changes the service. Without that, the code is the ordinary one for a lost connection.
    const Case cases[] = {
        {"drop_after", true, BpUrlLoader::kAnswerLostCode},
        {"cut_after", true, BpUrlLoader::kAnswerCutCode},
        {"cut_after", false, platform::UrlError::NetworkConnectionLost},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.command ? " command" : " read"));
        // A path for each case keeps the fault of one from matching the request of another.
        const std::string path = "/avatar/cut" + std::to_string(n++);
        standIn().fault({{"match", path}, {c.fault, true}});
        auto loader = std::make_shared<BpUrlLoader>();
        loader->setUrl(standIn().base(path));
        // The read posts a body too, so the method alone does not make a request a command;
        // setChangesService does.
        loader->setHttpMethodPostWithData("a command");
        if (c.command) {
            loader->setChangesService();
        }
        auto recorder = load(loader);
        EXPECT_EQ(recorder->completions, std::vector<int>{c.code});
        // The predicate has to hold for both command codes and not for the plain lost connection,
        // since callers use the code alone to tell whether the change may have been made.
        EXPECT_TRUE(BpUrlLoader::mayHaveActed(c.code) == c.command);
        // Half the answer came, or none of it.
        EXPECT_EQ(recorder->body.empty(), std::string(c.fault) == "drop_after");
    }
}

TEST_F(BpUrlLoaderTest, CancelFromAnotherThreadSilencesTheLoader) {
    testing_support::LoopThread worker;
    standIn().fault({{"match", "/avatar/held"}, {"delay", 0.5}});
    auto recorder = std::make_shared<UrlRecorder>();
    auto loader = std::make_shared<BpUrlLoader>();
    loader->setUrl(standIn().base("/avatar") + "/held");
    loader->setListener(recorder);
    // Waiting here makes sure that the loader has been started on the worker before this thread
    // cancels it.
    worker.loop().performAndWait([&] { loader->run(); });
    loader->cancel();  // from this thread
    EXPECT_TRUE(loader->isCancelled());
    // The request still reaches the service: cancelling silences the loader but does not take back
    // what was sent.
    ASSERT_TRUE(runUntil([&] { return !newRequests().empty(); }));
    std::atomic<bool> idle{false};
    // Longer than the 0.5 s the answer is held for, so a late callback would have had time to
    // arrive.
    runUntil([] { return false; }, 700ms);
    // The list is read on the worker's loop, where the loader was run, so the read cannot overlap
    // with a callback made there.
    worker.loop().performAndWait([&] { idle = recorder->completions.empty(); });
    EXPECT_TRUE(idle);
    EXPECT_EQ(recorder->status, 0);
}
