// The application on a LAN without a gateway, as two namespaces joined by
// one link are: no default route, and no route for the discovery group
// either. The Wi-Fi interface the settings name is the local network, and
// discovery joins and sends on it, as the device program does with
// --interface. Where none is named and the only link is wired, that link
// is the local network all the same, and a cloud service on the loopback
// is signed in to.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

TEST(LanWithoutGateway, TheNamedInterfaceIsTheLocalNetworkAndCarriesDiscovery) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    ASSERT_TRUE(appHost);
    ASSERT_TRUE(appHost->exec(std::string("ip route del 224.0.0.0/4 dev ") +
                              DeviceLan::kInterface));
    testing_support::TempDir dir;
    const json settings = {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                           {"ui",
                            {{"reachabilityProbeHost", "www.debian.org"},
                             {"checkNetworkDelayMs", 100},
                             {"evaluateDelayMs", 100}}}};
    AppDriver app(*appHost, dir / "ada");
    app.start("Ada", settings);
    ASSERT_TRUE(app.ok()) << app.log();
    EXPECT_TRUE(app.waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
        << app.screen();
    EXPECT_FALSE(app.text("网络错误，请检查网络")) << app.screen();
    const std::string log = app.log();
    EXPECT_EQ(log.find("No such device"), std::string::npos) << log;
    EXPECT_EQ(log.find("Network is unreachable"), std::string::npos) << log;
    if (HasFailure()) {
        app.printLogTail("no gateway");
    }
    EXPECT_TRUE(app.kill());
}

// A wired LAN without a router, no interface named and no wireless link
// (the window at each screen height): the network is the local one, so no
// 网络错误 pops while a device is met and a file sent to it arrives, nor
// after a restart; and the stand-in cloud service on the loopback is signed
// in to rather than refused with 无可用网络.
class WiredLanWithoutGateway : public ::testing::TestWithParam<int> {};

TEST_P(WiredLanWithoutGateway, IsTheLocalNetworkAndAServiceOnTheLoopbackSignsIn) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    const int height = GetParam();
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    const auto* deviceHost = lan.addHost(2);
    ASSERT_TRUE(appHost && deviceHost);
    testing_support::TempDir dir;
    appdriver::NamespacedCloud cloud(*appHost, dir / "cloud");
    ASSERT_NE(cloud.port(), 0) << cloud.log();
    cloud.request("/_account/add", json{{"name", "wired"},
                                        {"password", "Wire-9"},
                                        {"userid", "70077"},
                                        {"nick", "Wired"}});
    const json settings = {{"cloud", cloud.settingsAt("127.0.0.1")},
                           {"ui",
                            {{"screenHeight", height},
                             {"checkNetworkDelayMs", 100},
                             {"evaluateDelayMs", 100}}}};
    const auto shot = [&](AppDriver& app, const std::string& name) {
        EXPECT_TRUE(app.screenshot(appdriver::roadPictures(dir.path()) /
                                   ("noroute-" + std::to_string(height) + "-" + name + ".png")));
    };
    const std::string alert = "网络错误，请检查网络";
    const std::filesystem::path file = dir / "wired.txt";
    std::ofstream(file) << "across a LAN without a router\n";
    {
        AppDriver app(*appHost, dir / "ada");
        app.start("Ada", settings);
        ASSERT_TRUE(app.ok()) << app.log();
        EXPECT_TRUE(app.waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
            << app.screen();
        EXPECT_FALSE(app.text(alert)) << app.screen();
        DeviceAgent device(*deviceHost, "Dev", json::object(), {"--no-discover", "--accept"});
        ASSERT_TRUE(device.ok());
        ASSERT_TRUE(device.command("start"));
        ASSERT_TRUE(app.call({{"cmd", "send"}, {"files", {file.string()}}}).value("ok", false))
            << app.log();
        ASSERT_TRUE(app.waitForTop("TransferSendListDevViewPlugController", 10s)) << app.screen();
        ASSERT_TRUE(app.waitFor([&](const json&) { return app.text("Dev").has_value(); }, 30s))
            << app.screen();
        EXPECT_TRUE(app.still(10s));
        EXPECT_FALSE(app.text(alert)) << app.screen();
        shot(app, "1-send-list");
        ASSERT_TRUE(app.reach({{"text", "Dev"}}, 10s)) << app.screen();
        auto received = device.waitForKind("result", "", 60s);
        ASSERT_TRUE(received) << app.log();
        EXPECT_EQ(received->at(3), "done");
        auto stored = appdriver::findBelow(device.home(), "wired.txt");
        ASSERT_TRUE(stored);
        EXPECT_EQ(appdriver::sha256(*stored), appdriver::sha256(file));
        EXPECT_TRUE(app.settled("wired.txt", 20s)) << app.screen();
        EXPECT_FALSE(app.text(alert)) << app.screen();
        shot(app, "2-sent");
        if (HasFailure()) {
            app.printLogTail("wired, first run");
        }
        EXPECT_TRUE(app.kill());
    }
    AppDriver app(*appHost, dir / "ada");
    app.start("Ada", settings);
    ASSERT_TRUE(app.ok()) << app.log();
    EXPECT_TRUE(app.waitFor([](const json& t) { return t.value("network", 0) == 1; }, 30s))
        << app.screen();
    EXPECT_TRUE(app.still(10s));
    EXPECT_FALSE(app.text(alert)) << app.screen();
    shot(app, "3-home-after-restart");
    EXPECT_TRUE(app.signIn("wired", "Wire-9")) << app.screen();
    EXPECT_FALSE(app.text("无可用网络")) << app.screen();
    EXPECT_TRUE(app.still(10s));
    shot(app, "4-signed-in");
    if (HasFailure()) {
        app.printLogTail("wired, after a restart");
        std::fprintf(stderr, "service: %s\n", cloud.log().c_str());
    }
    EXPECT_TRUE(app.kill());
}

INSTANTIATE_TEST_SUITE_P(Heights, WiredLanWithoutGateway, ::testing::Values(568, 480));

}  // namespace
