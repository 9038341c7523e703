// A send from the application over a slow link: the file sits in the
// socket's buffer long after the application handed it over, and the
// link drains it for seconds past the answer wait and the stall time. The
// receiver taking the bytes keeps both alive, as for the device program:
// the file arrives whole and the conversation and the history say it was
// sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/AppDriver.h"
#include "app/LanReceive.h"
#include "support/DeviceAgent.h"
#include "support/DeviceLan.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

TEST(SlowLinkSend, AFileTheLinkStillDrainsIsSentNotFailed) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    const auto* deviceHost = lan.addHost(2);
    ASSERT_TRUE(appHost && deviceHost);
    ASSERT_TRUE(appHost->exec("ip route add default dev eth0"));
    // 128 KB/s: the file takes about 8 s to cross, most of it after its
    // last byte went to the socket, against waits of 1.5 and 2 s.
    ASSERT_TRUE(appHost->exec("tc qdisc add dev eth0 root tbf rate 1mbit burst 32kb "
                              "latency 400ms"));
    testing_support::TempDir dir;
    const std::filesystem::path file = dir / "slow.bin";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < (1 << 20); ++i) {
            out.put(static_cast<char>((i * 7 + i / 251) % 256));
        }
    }
    json settings = appdriver::lanReceiverSettings();
    settings["peer"] = {{"urlLoaderTimeoutMs", 1500}, {"taskTimeoutMs", 2000}};
    AppDriver app(*appHost, dir / "ada");
    ASSERT_NO_FATAL_FAILURE(appdriver::startLanReceiver(app, "Ada", settings));
    DeviceAgent device(*deviceHost, "Dev", json::object(), {"--no-discover", "--accept"});
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device.command("start"));

    ASSERT_TRUE(app.call({{"cmd", "send"}, {"files", {file.string()}}}).value("ok", false))
        << app.log();
    ASSERT_TRUE(app.waitForTop("TransferSendListDevViewPlugController", 10s)) << app.screen();
    ASSERT_TRUE(app.tap({{"text", "Dev"}}, 30s)) << app.screen();
    ASSERT_TRUE(app.waitForTop("TransferDevInteractionViewController", 20s)) << app.screen();

    auto received = device.waitForKind("result", "", 90s);
    ASSERT_TRUE(received) << app.log();
    EXPECT_EQ(received->at(3), "done");
    auto stored = appdriver::findBelow(device.home(), "slow.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(appdriver::sha256(*stored), appdriver::sha256(file));
    // The sender's side ends as the receiver's: sent, never failed.
    const auto history = appdriver::historyOf(app.home());
    ASSERT_FALSE(history.empty());
    // Done (1) or failed (2), no longer under way.
    EXPECT_TRUE(appdriver::waitUntil(
        [&] {
            const std::string status =
                testing_support::sqliteShell(history, "select mStatus from fileInfo;");
            return status == "1\n" || status == "2\n";
        },
        30s));
    EXPECT_EQ(testing_support::sqliteShell(
                  history, "select mName, mStatus, mErrCode from fileInfo;"),
              "slow.bin|1|0\n");
    EXPECT_TRUE(app.settled("slow.bin", 20s)) << app.screen();
    EXPECT_FALSE(app.text("发送失败")) << app.screen();
    if (HasFailure()) {
        app.printLogTail("slow link");
    }
    EXPECT_TRUE(app.kill());
}

}  // namespace
