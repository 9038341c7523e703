/*
 * Checks the text of the usage reports and the way they leave the program. The query builders are
 * compared with whole literal strings, so a change in key order or in a fixed value fails here.
 * The reporting calls are watched through the replaceable sendReport() hook, which collects URLs
 * in place of network traffic, and one report goes through send() to a local HTTP server. The hook
 * is global state, so the tests that set it put it back to null.
 */
#include <gtest/gtest.h>

#include "platform/RunLoop.h"
#include "services/UsageReport.h"
#include "support/OwnNetwork.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using testing_support::ScopedSettings;

namespace {

TEST(UsageReport, OnlineQueryKeepsItsKeysInOrder) {
    UsageReport::Identity me{"0a1b2c3d4e5f", "16.1", "2.7.0"};
    EXPECT_EQ(UsageReport::onlineQuery(me, 1700000000, 42),
              "u=pgv_base_online&u1=0a1b2c3d4e5f000V&u2=2.7.0&u3=16.1&u4=0x20700001&u5=25&"
              "u6=1700000000&rd=42");
    // Before discovery has made its client the identity is empty.
    EXPECT_EQ(UsageReport::onlineQuery({}, 5, 0),
              "u=pgv_base_online&u1=000V&u2=&u3=&u4=0x20700001&u5=25&u6=5&rd=0");
}

TEST(UsageReport, ActionQueryCarriesTheFileAndTheTask) {
    struct Case {
        std::string name;
        std::string extension;
    };
    // The extension is what follows the last dot: "archive.tar.gz" gives "gz", a name without a
    // dot gives itself, and a dot at the end gives nothing.
    const Case cases[] = {{"archive.tar.gz", "gz"}, {"README", "README"}, {"a.", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(UsageReport::extensionOf(c.name), c.extension);
    }
    UsageReport::Identity me{"0a1b2c3d4e5f", "16.1", "2.7.0"};
    UsageReport::FileAction file{1, 2, "photo.JPG", 5000000000ull};
    EXPECT_EQ(UsageReport::actionQuery(me, file, 1700000001, "task-7", 3, 999),
              "u=pgv_base_action_25_v&u1=0a1b2c3d4e5f000V&u2=25&u3=2.7.0&u4=10011&u5=1&u6=2&"
              "u7=JPG&u8=5000000000&u9=1700000001&u10=task-7&u11=3&rd=999");
    // A name past the text's limit is cut, never written beyond it.
    file.name = "x." + std::string(3000, 'e');
    EXPECT_EQ(UsageReport::actionQuery(me, file, 1, "k", 1, 1).size(), 1023u);
}

TEST(UsageReport, WithoutAnEndpointNothingIsSent) {
    testing_support::TempHome home;
    std::vector<std::string> sent;
    // The lambda refers to the local vector, so the hook must be cleared before the vector goes
    // away.
    UsageReport::sendReport() = [&](const std::string& url) { sent.push_back(url); };
    ScopedSettings none([](platform::Settings& s) { s.ui.statisticsBaseUrl = ""; });
    UsageReport::reportOnlinePacket();
    UsageReport::reportFileActions({{0, 0, "a.txt", 1}}, "k");
    EXPECT_TRUE(sent.empty());
    UsageReport::sendReport() = nullptr;
}

TEST(UsageReport, FilesOfOneTaskShareTimeKeyAndCountAndSkipUnnamedOnes) {
    SKIP_WITHOUT_OWN_NETWORK();
    testing_support::TempHome home;
    std::vector<std::string> sent;
    UsageReport::sendReport() = [&](const std::string& url) { sent.push_back(url); };
    ScopedSettings endpoint(
        [](platform::Settings& s) { s.ui.statisticsBaseUrl = "http://127.0.0.1:9/"; });
    // The middle file has no name. It gets no URL of its own, yet it still counts in u11, so two
    // URLs go out and both say 3.
    UsageReport::reportFileActions({{0, 0, "a.txt", 1}, {0, 0, "", 2}, {0, 0, "b.png", 3}}, "k9");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& url : sent) {
        // Searching backwards from position 0 can only match at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(url.rfind("http://127.0.0.1:9/?u=pgv_base_action_25_v&", 0), 0u) << url;
        EXPECT_NE(url.find("&u10=k9&u11=3&rd="), std::string::npos) << url;
        EXPECT_EQ(url.substr(url.size() - 10), "&type=ipad");
    }
    UsageReport::sendReport() = nullptr;
}

TEST(UsageReport, ReportIsAPlainGetWithoutCookies) {
    testing_support::ScriptedHttpServer server(
        [](testing_support::ScriptedHttpServer::Exchange& e) { e.respond(200, "ok"); });
    ScopedSettings endpoint(
        [&](platform::Settings& s) { s.ui.statisticsBaseUrl = server.url("/"); });
    UsageReport::send("u=pgv_base_online&u1=000V");
    // The request is read only after the server has finished one exchange; before that the list
    // could still be empty.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server.finishedCount() == 1; },
                                                   std::chrono::seconds(10)));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/?u=pgv_base_online&u1=000V&type=ipad");
    EXPECT_FALSE(request.header("Cookie"));
}

}  // namespace
