#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using platform::Settings;
using testing_support::ScopedSettings;
using testing_support::TempHome;

TEST(SettingsTest, CompiledDefaultsAreTheSystemsValues) {
    TempHome home;
    auto s = platform::settings();
    EXPECT_EQ(s->discovery.port, 2012);
    EXPECT_EQ(s->discovery.group, "239.255.255.250");
    EXPECT_EQ(s->http.ports, "2146");
    EXPECT_EQ(s->identity.hotspotInterface, "ap0");
    EXPECT_EQ(s->identity.scramblerKey, "Plomber_tortilla_of_mirkwood_lemon");
    EXPECT_EQ(s->codec.gzipMaxOutput, 64u << 20);
}

TEST(SettingsTest, ASettingsFileOverridesOnlyWhatItNames) {
    TempHome home;
    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                              R"({"discovery": {"port": 3012}})"));
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 3012);
    EXPECT_EQ(platform::settings()->discovery.requestPort, 2015);

    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                              R"({"discovery": {"port": "not a number"}})"));
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
}

// Each bad value is left out with a line naming its key; the compiled
// default stays and the file's other values still count.
TEST(SettingsTest, ValuesOfTheWrongTypeOrOutOfRangeKeepTheirDefaults) {
    struct Case {
        const char* json;
        const char* key;
        std::function<bool(const Settings&)> isDefault;
    };
    const Settings defaults;
    const Case cases[] = {
        {R"({"discovery": {"port": 1e300}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"discovery": {"port": 70000}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"discovery": {"requestPort": 0}})", "/discovery/requestPort",
         [&](const Settings& s) {
             return s.discovery.requestPort == defaults.discovery.requestPort;
         }},
        {R"({"discovery": {"port": 4294969308}})", "/discovery/port",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"codec": {"imageMaxPixels": -1}})", "/codec/imageMaxPixels",
         [&](const Settings& s) {
             return s.codec.imageMaxPixels == defaults.codec.imageMaxPixels;
         }},
        {R"({"codec": {"gzipMaxOutput": -1}})", "/codec/gzipMaxOutput",
         [&](const Settings& s) { return s.codec.gzipMaxOutput == defaults.codec.gzipMaxOutput; }},
        {R"({"codec": {"xmlMaxInput": 2.5}})", "/codec/xmlMaxInput",
         [&](const Settings& s) { return s.codec.xmlMaxInput == defaults.codec.xmlMaxInput; }},
        {R"({"http": {"maxThreads": -5}})", "/http/maxThreads",
         [&](const Settings& s) { return s.http.maxThreads == defaults.http.maxThreads; }},
        {R"({"http": {"maxThreads": 0}})", "/http/maxThreads",
         [&](const Settings& s) { return s.http.maxThreads == defaults.http.maxThreads; }},
        {R"({"http": {"ports": 8080}})", "/http/ports",
         [&](const Settings& s) { return s.http.ports == defaults.http.ports; }},
        {R"({"peer": {"taskTimeoutMs": true}})", "/peer/taskTimeoutMs",
         [&](const Settings& s) { return s.peer.taskTimeoutMs == defaults.peer.taskTimeoutMs; }},
        {R"({"peer": {"taskTimeoutMs": -1}})", "/peer/taskTimeoutMs",
         [&](const Settings& s) { return s.peer.taskTimeoutMs == defaults.peer.taskTimeoutMs; }},
        {R"({"reachability": {"cellularPrefixes": ["wwan", 3]}})", "/reachability/cellularPrefixes",
         [&](const Settings& s) {
             return s.reachability.cellularPrefixes == defaults.reachability.cellularPrefixes;
         }},
        {R"({"log": {"target": "/etc/passwd"}})", "/log/target",
         [&](const Settings& s) { return s.log.target == defaults.log.target; }},
        {R"({"discovery": []})", "/discovery",
         [&](const Settings& s) { return s.discovery.port == defaults.discovery.port; }},
        {R"({"storage": {"busyTimeoutMs": null}})", "/storage/busyTimeoutMs",
         [&](const Settings& s) {
             return s.storage.busyTimeoutMs == defaults.storage.busyTimeoutMs;
         }},
    };
    TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        nlohmann::json file = nlohmann::json::parse(c.json);
        file["device"]["leaveGraceMs"] = 123;
        ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json",
                                                  file.dump()));
        testing_support::LogCapture log;
        Settings::reset();
        auto s = platform::settings();
        EXPECT_TRUE(c.isDefault(*s));
        EXPECT_EQ(s->device.leaveGraceMs, 123);
        EXPECT_TRUE(log.contains(c.key));
        // Applied from code, the same value changes nothing.
        EXPECT_FALSE(Settings::apply(nlohmann::json::parse(c.json)));
        EXPECT_EQ(platform::settings()->device.leaveGraceMs, 123);
    }
    // Values at the ends of their ranges are taken.
    ASSERT_TRUE(platform::writeFileAtomically(
        platform::Paths::config() / "settings.json",
        R"({"discovery": {"port": 65535, "requestPort": 1}, "codec": {"imageMaxPixels": 0},
            "peer": {"avatarMaxBytes": 18446744073709551615}, "log": {"target": "none"}})"));
    Settings::reset();
    auto s = platform::settings();
    EXPECT_EQ(s->discovery.port, 65535);
    EXPECT_EQ(s->discovery.requestPort, 1);
    EXPECT_EQ(s->codec.imageMaxPixels, 0u);
    EXPECT_EQ(s->peer.avatarMaxBytes, 18446744073709551615ull);
    EXPECT_EQ(s->log.target, "none");
    Settings::update([](Settings& s) { s.log.target = "stderr"; });
}

TEST(SettingsTest, ADocumentNestedTooDeepIsRefusedWhole) {
    TempHome home;
    std::string deep = R"({"discovery": {"port": 3012}, "x": )" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    ASSERT_TRUE(platform::writeFileAtomically(platform::Paths::config() / "settings.json", deep));
    testing_support::LogCapture log;
    Settings::reset();
    EXPECT_EQ(platform::settings()->discovery.port, 2012);
    EXPECT_TRUE(log.contains("nested deeper"));
}

TEST(SettingsTest, ScopedOverridesAreRestoredAndReadersKeepTheirSnapshot) {
    TempHome home;
    auto before = platform::settings();
    {
        ScopedSettings scoped([](Settings& s) { s.peer.taskTimeoutMs = 50; });
        EXPECT_EQ(platform::settings()->peer.taskTimeoutMs, 50);
        EXPECT_EQ(before->peer.taskTimeoutMs, 30000);
        EXPECT_FALSE(Settings::apply(nlohmann::json::array()));
        EXPECT_TRUE(Settings::apply({{"http", {{"ports", "8080"}}}}));
        EXPECT_EQ(platform::settings()->http.ports, "8080");
    }
    EXPECT_EQ(platform::settings()->peer.taskTimeoutMs, 30000);
    EXPECT_EQ(platform::settings()->http.ports, "2146");
}

TEST(SettingsTest, TheGenerationMovesWithEveryChangeAndOnlyThen) {
    TempHome home;
    std::uint64_t start = platform::settingsGeneration();
    platform::settings();
    EXPECT_EQ(platform::settingsGeneration(), start);
    std::uint64_t changed = 0;
    {
        ScopedSettings scoped([](Settings& s) { s.http.headTimeoutMs = 300; });
        changed = platform::settingsGeneration();
        EXPECT_NE(changed, start);
        // A refused change changes nothing.
        EXPECT_FALSE(Settings::apply(nlohmann::json::array()));
        EXPECT_EQ(platform::settingsGeneration(), changed);
        EXPECT_TRUE(Settings::apply({{"http", {{"readTimeoutMs", 400}}}}));
        EXPECT_NE(platform::settingsGeneration(), changed);
        changed = platform::settingsGeneration();
    }
    EXPECT_NE(platform::settingsGeneration(), changed);
    EXPECT_EQ(platform::settings()->http.headTimeoutMs, 10000);
}

TEST(LogTest, SecretsAreMaskedWhereverALineCarriesThem) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"Cookie: sessionid=ABCDEF0123456789; userid=42", "Cookie: sessionid=AB***; userid=42"},
        {"<Request userid=\"1\" sessionid=\"S3CR3TSESSION\"/>",
         "<Request userid=\"1\" sessionid=\"S3***\"/>"},
        {"{\"password\":\"hunter22\",\"user\":\"x\"}", "{\"password\":\"hu***\",\"user\":\"x\"}"},
        {"PASSWORD: abc", "PASSWORD: ***"},
        {"<Response total_space=\"5\" cookie=\"drive-70001\"/>",
         "<Response total_space=\"5\" cookie=\"dr***\"/>"},
        {"Cookie: xdriveid=drive-70001; sessionid=ABCDEF0123456789",
         "Cookie: xdriveid=dr***; sessionid=AB***"},
        {"mysessionid=keep", "mysessionid=keep"},
        {"no secrets here", "no secrets here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::redactLine(c.line), c.expected) << c.line;
    }

    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    platform::addLogSecret("0123456789abcdef");
    platform::logf("key %s in %d places: %s\n", "0123456789abcdef", 2, "x0123456789abcdefx");
    platform::removeLogSecret("0123456789abcdef");
    platform::logf("gone %s", "0123456789abcdef");
    platform::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "key 01*** in 2 places: x01***x");
    EXPECT_EQ(lines[1], "gone 0123456789abcdef");
}

TEST(LogTest, LongLinesAreWrittenWhole) {
    std::string captured;
    platform::setLogSink([&](std::string_view line) { captured = line; });
    std::string big(5000, 'x');
    platform::logf("%s!", big.c_str());
    platform::setLogSink(nullptr);
    EXPECT_EQ(captured, big + "!");
}

TEST(PathsTest, AnInjectedRootHoldsEveryFolder) {
    TempHome home;
    auto root = home.root();
    EXPECT_EQ(platform::Paths::home(), root / "home");
    EXPECT_EQ(platform::Paths::documents(), root / "home" / "Documents");
    EXPECT_EQ(platform::Paths::config(), root / "config");
    EXPECT_EQ(platform::Paths::temporary(), root / "tmp");
    EXPECT_TRUE(std::filesystem::is_directory(root / "home" / "Documents"));
}

TEST(PathsTest, WithoutARootTheXdgFoldersAreUsed) {
    testing_support::TempDir dir;
    std::string data = (dir / "data").string(), config = (dir / "conf").string();
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(platform::Paths::home(), dir / "data" / "kestrova");
    EXPECT_EQ(platform::Paths::config(), dir / "conf" / "kestrova");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
}
