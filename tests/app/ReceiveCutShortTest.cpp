// A receive into the application cut short by SIGINT, SIGTERM or SIGKILL,
// then the next start on the same data folder: nothing partial is left
// under the file's name or beside it, the inbox lists nothing, and the home
// page and the conversation show the file as failed, never as done.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "app/LanReceive.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

// Every file below the folders received files are stored in.
std::vector<std::string> receivedBelow(const std::filesystem::path& home) {
    std::vector<std::string> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->is_regular_file() &&
            it->path().string().find("/Rerave/Home/") != std::string::npos) {
            out.push_back(it->path().filename().string());
        }
    }
    return out;
}

TEST(ReceiveCutShort, TheNextStartShowsTheFileFailedAndKeepsNothingPartial) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    const auto* deviceHost = lan.addHost(2);
    ASSERT_TRUE(appHost && deviceHost);
    ASSERT_TRUE(appHost->exec("ip route add default dev eth0"));
    // The device sends at 8 Mbit/s: the receive is under way for seconds.
    ASSERT_TRUE(deviceHost->exec("tc qdisc add dev eth0 root tbf rate 8mbit burst 32kb "
                                 "latency 400ms"));
    testing_support::TempDir dir;
    const std::filesystem::path big = dir / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(1 << 20, 'k');
        for (int i = 0; i < 16; ++i) {
            out << block;
        }
    }
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppDriver app(*appHost, dir / c.name);
        ASSERT_NO_FATAL_FAILURE(appdriver::startLanReceiver(app, "Ada"));
        DeviceAgent device(*deviceHost, "Dev");
        ASSERT_NO_FATAL_FAILURE(appdriver::sendAccepted(app, "Ada", device, big));
        // Under way: some bytes are in, and the device's link is held so
        // that the rest waits.
        ASSERT_TRUE(device.waitFor(
            [](const DeviceAgent::Line& line) {
                return line.size() > 3 && line[0] == "progress" && line[3] != "0";
            },
            60s))
            << app.screen();
        ASSERT_TRUE(lan.holdPort(2, true));
        ASSERT_EQ(::kill(app.pid(), c.signal), 0);
        ASSERT_TRUE(appdriver::waitUntil([&] { return app.exitStatus().has_value(); }, 60s));
        EXPECT_EQ(app.exitStatus(), c.signal == SIGKILL ? 128 + SIGKILL : 0);
        ASSERT_TRUE(lan.holdPort(2, false));

        app.start("Ada", appdriver::lanReceiverSettings());
        ASSERT_TRUE(app.ok()) << app.log();
        app.dismissAlerts();
        EXPECT_EQ(receivedBelow(app.home()), std::vector<std::string>{});
        // The home page shows the file failed too, and a tap on it opens
        // nothing: no viewer, no other program, no notice.
        ASSERT_TRUE(app.settled("big.bin", 20s)) << app.screen();
        EXPECT_TRUE(app.text("接收失败")) << app.screen();
        const std::string home = app.top();
        const std::vector<std::string> seen = app.texts();
        ASSERT_TRUE(app.tap({{"text", "big.bin"}}, 10s)) << app.screen();
        EXPECT_TRUE(app.still(10s));
        EXPECT_EQ(app.top(), home);
        EXPECT_EQ(app.texts(), seen) << app.screen();
        // The conversation with the device shows the file failed.
        ASSERT_TRUE(app.call({{"cmd", "history"}}).value("ok", false));
        ASSERT_TRUE(app.tap({{"text", "Dev's"}}, 20s)) << app.screen();
        ASSERT_TRUE(app.waitForTop("TransferDevInteractionViewController", 20s)) << app.screen();
        EXPECT_TRUE(app.settled("big.bin", 20s)) << app.screen();
        EXPECT_TRUE(app.text("接收失败")) << app.screen();
        // The inbox, opened from the transfer page, lists nothing.
        ASSERT_TRUE(app.call({{"cmd", "open"}, {"page", "transfer-tabs"}}).value("ok", false));
        ASSERT_TRUE(app.waitForTop("TransferController", 20s)) << app.screen();
        ASSERT_TRUE(app.tap({{"background", "tr2_fold_normal.png"}}, 10s)) << app.screen();
        EXPECT_TRUE(app.still(10s));
        EXPECT_FALSE(app.text("big.bin")) << app.screen();
        if (HasFailure()) {
            app.printLogTail(c.name);
            return;
        }
    }
}

}  // namespace
