#include "cloud/loader/BpXmlLoader.h"

#include <fstream>
#include <thread>

#include "cloud/CloudFixture.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpBox.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/LoaderProbe.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

using namespace cloud_testing;
using namespace std::chrono_literals;

namespace {

// The path mixes escaped markup characters with non-ASCII text, so the echoed path shows that
// entities are decoded exactly once: &lt;b&gt; has to come back as <b>. The sent document is
// compared byte for byte, the closing CRLF included.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Pondrel version=\"1.0\" device=\"iOS\">\n"
    "<Command type=\"probe_req\">\n"
    "<Request userid=\"10086\" sessionid=\"cloud-session-1\">\n"
    "<action type=\"mkdir\" path=\"/a &amp; &lt;b&gt; &quot;中&quot;\"/>\n"
    "</Request>\n"
    "</Command>\n"
    "</Pondrel>\r\n";

}  // namespace

class BpXmlLoaderTest : public CloudFixture {
protected:
    // The sink has to outlive the delivery, because the target it hands out keeps a bare pointer
    // to it.
    std::shared_ptr<BpXmlLoader> portalLoader(ResultSink& sink) {
        auto loader = std::make_shared<BpXmlLoader>();
        loader->setUrl(*BpProtocolAdapter::serviceUrl(BpService::Portal,
                                                      "/wireless_interface_netdisk?encrypt=1"));
        loader->addCookieWithKey("sessionid", kMemberSession);
        loader->setHttpMethodPostWithData(kDocument);
        // Stored as a std::string and not as a literal, since the any_cast to std::string on the
        // result throws for any other held type.
        loader->setUserData(std::string("mine"));
        loader->setTarget(sink.target());
        return loader;
    }

    std::shared_ptr<BpDataLoaderResult> exchange() {
        ResultSink sink;
        auto loader = portalLoader(sink);
        loader->run();
        EXPECT_TRUE(runUntil([&] { return !sink.results.empty(); }));
        // Whatever else arrives later must not reach the target again.
        runUntil([] { return false; }, 100ms);
        EXPECT_EQ(sink.results.size(), 1u);
        // With nothing delivered the checks above have already failed; the empty result only lets
        // callers dereference the pointer.
        return sink.results.empty() ? std::make_shared<BpDataLoaderResult>() : sink.results[0];
    }
};

TEST_F(BpXmlLoaderTest, FrameRoundTripsAndOpensWithIndependentTools) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto result = exchange();
    // Taken out before the checks, because the sink refers to the local vector and a failing
    // ASSERT leaves the test at once.
    platform::setLogSink(nullptr);
    // The documents are logged, the session ids never.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(kMemberSession), std::string::npos) << line;
        EXPECT_EQ(line.find("cloud-session-1"), std::string::npos) << line;
    }
    EXPECT_EQ(result->mErrCode, 0);
    EXPECT_EQ(std::any_cast<std::string>(result->mUserData), "mine");
    ASSERT_TRUE(result->mParseResult);
    const auto* command = records::command(&*result->mParseResult);
    EXPECT_EQ(records::attribute(command, "type"), "probe_resp");
    EXPECT_EQ(BpBox::getStatusCodeFromParseResult(*result), 200);
    auto echo = records::child(records::child(command, "Response"), "echo");
    EXPECT_EQ(records::attribute(echo, "path"), "/a & <b> \"中\"");

    auto sent = newRequests().at(0);
    // The address given in portalLoader has only encrypt=1; type=ipad is added on the way out,
    // after it.
    EXPECT_EQ(sent["query"], "encrypt=1&type=ipad");
    EXPECT_EQ(sent["document"], kDocument);
    // Indexing a missing key gives null, which does not equal an empty string, so the record has
    // to hold both headers with empty values.
    EXPECT_EQ(sent["headers"]["Accept-Encoding"], "");
    EXPECT_EQ(sent["headers"]["Content-Encoding"], "");

    // What went out opens with openssl and gzip alone.
    testing_support::TempDir dir;
    { std::ofstream(dir / "body.b64") << sent["body_b64"].get<std::string>(); }
    int status = -1;
    // The frame is gzip inside AES-128-ECB inside base64, so the tools undo it in the opposite
    // order. The md5 of the session id is 32 hex digits, which is just the 16-byte key that -K
    // takes.
    std::string opened = testing_support::runCommand("base64 -d " + (dir / "body.b64").string() +
                                                         " | openssl enc -d -aes-128-ecb -K " +
                                                         Util::md5(kMemberSession) + " | gzip -dc",
                                                     &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(opened, kDocument);
}

// Each failure the service can be made to show gives its own code once.
TEST_F(BpXmlLoaderTest, FaultsGiveTheirCodesOnce) {
    // The limit of 700 ms lies well under the 1.5 s delay of the last case, so that one ends by
    // the watchdog and not by its reply.
    testing_support::ScopedSettings shortWatchdog(
        [](platform::Settings& s) { s.cloud.dataLoaderWatchdogMs = 700; });
    // The two numbers are independent. HTTP 500 with a readable document gives code 500 and status
    // 200, while an expired session is told inside the document and gives code 0 with status 403.
    // Status -1 goes with a result that has no document to read.
    struct Case {
        nlohmann::json fault;
        int code;
        int status;  // what the status reader then says
    } cases[] = {
        {{{"status", 500}}, 500, 200},
        // Twice: curl tries a request again once when a kept-alive
        // connection closes under it.
        {{{"drop", true}, {"times", 2}}, platform::UrlError::NetworkConnectionLost, -1},
        {{{"no_length", true}}, 0, 200},
        {{{"wrong_key", true}}, BpXmlLoader::kUnreadableCode, -1},
        {{{"expire", true}}, 0, 403},
        {{{"delay", 1.5}}, BpDataLoaderResult::kWatchdogCode, -1},
    };
    // Counted over the whole table: the one expired session has to give one notice, and the other
    // failures none.
    int expiries = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const platform::Notification&) { ++expiries; });
    // A copy, because the match is written into the fault before it is sent.
    for (auto c : cases) {
        standIn().control("clear", nlohmann::json::object());
        c.fault["match"] = "/portal";
        standIn().fault(c.fault);
        auto result = exchange();
        EXPECT_EQ(result->mErrCode, c.code) << c.fault.dump();
        EXPECT_EQ(BpBox::getStatusCodeFromParseResult(*result), c.status) << c.fault.dump();
        if (c.code == BpDataLoaderResult::kWatchdogCode) {
            EXPECT_FALSE(result->mContent);
            EXPECT_TRUE(result->mHttpHeaders.empty());
            // The watchdog took 0.7 s and exchange waited 0.1 s more, so another second reaches
            // about 1.8 s, past the reply at 1.5 s. The sink of exchange is gone by then, so a
            // late delivery would write to a dead object.
            runUntil([] { return false; }, 1000ms);  // the late reply is heard by nobody
        }
    }
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(expiries, 1);
}

// portalLoader adds the session cookie even here, so the refusal rests on the missing sign-in and
// not on a missing cookie.
TEST_F(BpXmlLoaderTest, NoMemberSessionSendsNothing) {
    signOut();
    auto result = exchange();
    EXPECT_EQ(result->mErrCode, BpXmlLoader::kNoSessionCode);
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(BpXmlLoaderTest, ReplyReadAfterTheSessionChangedDoesNotDecrypt) {
    // The delay of 0.3 s leaves time for signIn to replace the session while the reply, encrypted
    // under the old one, is still out. Reading it then uses the new session's key and fails.
    standIn().fault({{"match", "/portal"}, {"delay", 0.3}});
    ResultSink sink;
    auto loader = portalLoader(sink);
    loader->run();
    signIn("member-session-new");
    ASSERT_TRUE(runUntil([&] { return !sink.results.empty(); }));
    EXPECT_EQ(sink.results[0]->mErrCode, BpXmlLoader::kUnreadableCode);
    EXPECT_FALSE(sink.results[0]->mParseResult);
}

TEST_F(BpXmlLoaderTest, JsonLoaderAsksForJsonAndReadsObjects) {
    ResultSink sink;
    auto loader = std::make_shared<BpJsonLoader>();
    loader->setUrl(*BpProtocolAdapter::serviceUrl(BpService::UserInfo, "/aboutUser/getBasicInfo?"));
    loader->addArgWithKey("userId", kUserId);
    loader->setTarget(sink.target());
    loader->run();
    ASSERT_TRUE(runUntil([&] { return !sink.results.empty(); }));
    EXPECT_EQ(sink.results[0]->mErrCode, 0);
    ASSERT_TRUE(sink.results[0]->mParseResult);
    EXPECT_EQ(BpBox::getRtnCodeFromParseResult(*sink.results[0]), 0);
    EXPECT_EQ((*sink.results[0]->mParseResult)["data"]["username"], kUserId);
    auto sent = newRequests().at(0);
    EXPECT_EQ(sent["args"]["onlyjson"], "1");
    // The address ends in "?", so the arguments follow as "&...".
    EXPECT_EQ(sent["query"], "&type=ipad&onlyjson=1&userId=10086");

    BpJsonLoader plain;
    std::string error;
    // Empty text fails, and so does valid JSON that is not an object, such as the array [1,2]. The
    // error pointer may be null.
    EXPECT_FALSE(plain.parse("", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(plain.parse("[1,2]", nullptr));
    EXPECT_TRUE(plain.parse(R"({"rtn": 11})", nullptr));
}

TEST_F(BpXmlLoaderTest, RtnCodeTellsTheSessionListener) {
    struct Listener : IBpSessionListener {
        std::vector<std::optional<std::string>> calls;
        void onSessionIdError(const std::optional<std::string>& id) override {
            calls.push_back(id);
        }
    };
    auto listener = std::make_shared<Listener>();
    BpFeedBox::instance().setSessionListener(listener);
    BpDataLoaderResult result;
    result.mParseResult = nlohmann::json{{"rtn", 11}};
    EXPECT_EQ(BpBox::getRtnCodeFromParseResult(result), 11);
    result.mParseResult = nlohmann::json{{"other", 1}};
    EXPECT_EQ(BpBox::getRtnCodeFromParseResult(result), -1);
    // A loader error goes before the document: 404 is returned although a parsed document is still
    // there.
    result.mErrCode = 404;
    EXPECT_EQ(BpBox::getRtnCodeFromParseResult(result), 404);
    BpFeedBox::instance().setSessionListener(nullptr);
    // Of the three reads, the one with rtn 11 alone reaches the listener; a missing rtn and a
    // loader error do not.
    ASSERT_EQ(listener->calls.size(), 1u);
    EXPECT_EQ(listener->calls[0], kUserId);
}

namespace {

// A reply document whose Response element has the attributes given.
std::string replyWithAttributes(std::size_t count, const std::string& prefix = "a") {
    std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Pondrel version=\"1.0\">"
        "<Command type=\"list_resp\" status=\"200\"><Response";
    // The names are numbered because XML forbids two attributes of one name on an element.
    for (std::size_t i = 0; i < count; ++i) {
        document += " " + prefix + std::to_string(i) + "=''";
    }
    return document + "/></Command></Pondrel>\r\n";
}

}  // namespace

// The worst replies under the caps cost libxml2 little: an element with
// more attributes, or a document with more namespace declarations, than
// the bounds is refused before libxml2 reads it. Up to the bounds a reply
// parses whole.
TEST_F(BpXmlLoaderTest, WorstRepliesUnderTheCapAreRefusedBeforeLibxml2) {
    auto settings = platform::settings();
    const std::size_t attributes = settings->codec.xmlMaxAttributes;
    const std::size_t namespaces = settings->codec.xmlMaxNamespaces;
    auto parsed = [](const std::string& document) {
        auto frame = BpXmlLoader::encodeFrame(document, kMemberSession);
        EXPECT_TRUE(frame);
        // Keeps the frame inside its own byte cap, so that a refusal must come from the document
        // and not from the size of the frame.
        EXPECT_LE(frame->size(), platform::settings()->cloud.replyMaxBytes);
        auto began = std::chrono::steady_clock::now();
        auto result = BpXmlLoader::parseFrame(*frame, kMemberSession, nullptr);
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - began);
        std::printf("[ figures  ] %zu-byte reply (%zu-byte frame) read in %lld us\n",
                    document.size(), frame->size(), static_cast<long long>(took.count()));
        return result;
    };

    auto atBound = parsed(replyWithAttributes(attributes));
    ASSERT_TRUE(atBound);
    // Response has no children here, so its member count is its attribute count, and a dropped
    // attribute would show.
    EXPECT_EQ((*atBound)["Pondrel"]["Command"]["Response"].size(), attributes);
    EXPECT_FALSE(parsed(replyWithAttributes(attributes + 1)));

    // As many attributes as the largest document holds.
    std::size_t most = settings->cloud.replyMaxDocumentBytes / 10;
    std::string worst = replyWithAttributes(most);
    // An attribute takes five bytes plus the digits of its number, so ten bytes is exact for five
    // digits and too few beyond. Each round takes a twentieth off until the document fits, so that
    // the attribute bound and not the document cap refuses it.
    while (worst.size() > settings->cloud.replyMaxDocumentBytes) {
        most -= most / 20;
        worst = replyWithAttributes(most);
    }
    EXPECT_FALSE(parsed(worst));

    // Namespace declarations, spread over nested elements.
    auto nested = [](std::size_t declarations) {
        // One declaration to an element, so a count kept per element would stay at one; the bound
        // has to be counted over the whole document.
        std::string document = "<Pondrel>";
        for (std::size_t i = 0; i < declarations; ++i) {
            document += "<n xmlns:p" + std::to_string(i) + "='u'>";
        }
        for (std::size_t i = 0; i < declarations; ++i) {
            document += "</n>";
        }
        return document + "</Pondrel>";
    };
    EXPECT_TRUE(parsed(nested(namespaces)));
    EXPECT_FALSE(parsed(nested(namespaces + 1)));

    // Quoted text is not markup: "=" and "xmlns" inside values count for
    // nothing, and a value of many encoded ampersands reads in one pass.
    std::string quoted = "<Pondrel><Command a='" + std::string(100000, '=') + "' b=\"xmlns=\"";
    std::string ampersands;
    for (int i = 0; i < 200000; ++i) {
        ampersands += "&amp;";
    }
    // Each reference is five bytes, so this value is 1,000,000 bytes in the document and 200,000
    // characters once decoded.
    quoted += " c='" + ampersands + "'/></Pondrel>";
    auto read = parsed(quoted);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["Pondrel"]["Command"]["c"].get<std::string>(), std::string(200000, '&'));

    // A frame that inflates past the document cap is not read at all.
    std::string padded = kDocument + std::string(settings->cloud.replyMaxDocumentBytes, ' ');
    // White space after the root is legal XML and shrinks to almost nothing in gzip, so the
    // inflated size is all there is to refuse.
    EXPECT_FALSE(parsed(padded));
}

namespace {

// Notes the thread its replies are parsed on.
struct ThreadNotingLoader : BpXmlLoader {
    std::shared_ptr<std::optional<std::thread::id>> parsedOn =
        std::make_shared<std::optional<std::thread::id>>();
    Parser parser() const override {
        auto inner = BpXmlLoader::parser();
        // The closure takes the shared pointer and not the loader, so noting the thread does not
        // depend on the loader being alive.
        auto noted = parsedOn;
        return [inner, noted](const std::string& body) {
            *noted = std::this_thread::get_id();
            return inner(body);
        };
    }
};

}  // namespace

// A reply is decrypted, inflated and parsed off the loop that ran the
// command; the result still reaches the target on that loop, once.
TEST_F(BpXmlLoaderTest, RepliesAreParsedOffTheCommandsLoop) {
    ResultSink sink;
    auto loader = std::make_shared<ThreadNotingLoader>();
    loader->setUrl(*BpProtocolAdapter::serviceUrl(BpService::Portal,
                                                  "/wireless_interface_netdisk?encrypt=1"));
    loader->addCookieWithKey("sessionid", kMemberSession);
    loader->setHttpMethodPostWithData(kDocument);
    std::optional<std::thread::id> toldOn;
    loader->setTarget([&](const std::shared_ptr<BpDataLoaderResult>& result) {
        toldOn = std::this_thread::get_id();
        sink.results.push_back(result);
    });
    loader->run();
    ASSERT_TRUE(runUntil([&] { return !sink.results.empty(); }));
    runUntil([] { return false; }, 100ms);
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0]->mErrCode, 0);
    EXPECT_TRUE(sink.results[0]->mParseResult);
    // The pointer itself is set from the start; this checks that the parser ran and noted a
    // thread.
    ASSERT_TRUE(*loader->parsedOn);
    // runUntil pumps the loop on this thread, so a different id means the parsing was done off
    // that loop.
    EXPECT_NE(**loader->parsedOn, std::this_thread::get_id());
    EXPECT_EQ(toldOn, std::this_thread::get_id());
}
