// The application on a LAN without a gateway, as two namespaces joined by
// one link are: no default route, and no route for the discovery group
// either. The Wi-Fi interface the settings name is the local network, and
// discovery joins and sends on it, as the device program does with
// --interface.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/AppDriver.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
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

}  // namespace
