#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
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
