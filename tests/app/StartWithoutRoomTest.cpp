// The application started on a data folder whose disk has no room for
// what it keeps (a 64 KiB tmpfs): it runs (nothing it holds is lost), and
// says so once, on standard error and in its window, with the system's
// reason.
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
#include "support/NetNamespace.h"
#include "support/SmallDisk.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;
using testing_support::DeviceAgent;
using testing_support::DeviceLan;

namespace {

TEST(StartWithoutRoom, TheApplicationSaysOnceThatItsDataFolderHasNoRoom) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir dir;
    AppDriver app(ns, dir / "ada");
    testing_support::SmallDisk disk(app.home(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    app.start("Ada", json::object());
    ASSERT_TRUE(app.ok()) << app.log();
    const std::string said = "kestrova: the data folder " + (app.home() / "home").string() +
                             " has no room for what the application keeps (received files, "
                             "the transfer history, settings): No space left on device\n";
    ASSERT_TRUE(appdriver::waitUntil(
        [&] { return app.log().find(said) != std::string::npos; }, 30s))
        << app.log();
    ASSERT_TRUE(appdriver::waitUntil([&] { return app.text("存储空间不足").has_value(); }, 30s))
        << app.screen();
    EXPECT_TRUE(app.screenshot(appdriver::roadPictures(dir.path()) / "no-room.png"));
    EXPECT_EQ(app.log().find(said), app.log().rfind(said));
    // The preferences it could not write say why.
    const std::string preferences =
        "UserDefaults: cannot write " + (app.home() / "config/preferences.json").string();
    ASSERT_TRUE(
        appdriver::waitUntil([&] { return app.log().find(preferences) != std::string::npos; }, 30s))
        << app.log();
    const std::size_t at = app.log().find(preferences);
    EXPECT_EQ(app.log().substr(at, app.log().find('\n', at) - at),
              preferences + ": No space left on device");
    // Its window is gone before the disk goes.
    EXPECT_TRUE(app.kill());
}

// A file a device sends, accepted, into a received-files folder with no
// room: the home page and the conversation say the file could not be
// written, and why, while the history keeps the failure's code as for any
// receive broken off.
TEST(StartWithoutRoom, AReceiveThatCannotBeWrittenSaysSo) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "a small disk needs root";
    }
    DeviceLan lan;
    ASSERT_TRUE(lan.ok());
    const auto* appHost = lan.addHost(1);
    const auto* deviceHost = lan.addHost(2);
    ASSERT_TRUE(appHost && deviceHost);
    ASSERT_TRUE(appHost->exec("ip route add default dev eth0"));
    testing_support::TempDir dir;
    const std::filesystem::path big = dir / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(1 << 20, 'k');
    AppDriver app(*appHost, dir / "ada");
    testing_support::SmallDisk disk(app.home() / "home/Documents/Kestrova/Cache/Rerave/Home",
                                    64 * 1024);
    ASSERT_TRUE(disk.mounted());
    ASSERT_NO_FATAL_FAILURE(appdriver::startLanReceiver(app, "Ada"));
    DeviceAgent device(*deviceHost, "Dev");
    ASSERT_NO_FATAL_FAILURE(appdriver::sendAccepted(app, "Ada", device, big));
    // The sender sees the file fail.
    ASSERT_TRUE(device.waitFor(
        [](const DeviceAgent::Line& line) {
            return line.size() > 3 && line[0] == "file" && line[3] == "2";
        },
        60s))
        << app.log();
    // The conversation with the device, from the history, says why.
    const std::string noRoom = "No space left on device";
    ASSERT_TRUE(app.call({{"cmd", "history"}}).value("ok", false));
    ASSERT_TRUE(app.tap({{"text", "Dev's"}}, 20s)) << app.screen();
    ASSERT_TRUE(app.waitForTop("TransferDevInteractionViewController", 20s)) << app.screen();
    EXPECT_TRUE(app.settled("big.bin", 20s)) << app.screen();
    EXPECT_TRUE(app.text("接收失败(写文件失败)")) << app.screen();
    EXPECT_TRUE(app.text(noRoom)) << app.screen();
    // So does the home page, in the conversation's words and below them.
    ASSERT_TRUE(app.tap({{"background", "setting_back_normal"}}, 10s)) << app.screen();
    ASSERT_TRUE(app.waitForTop("KSViewController", 20s)) << app.screen();
    EXPECT_TRUE(app.settled("big.bin", 20s)) << app.screen();
    EXPECT_TRUE(app.text("接收失败(写文件失败)")) << app.screen();
    EXPECT_TRUE(app.text(noRoom)) << app.screen();
    EXPECT_TRUE(app.screenshot(appdriver::roadPictures(dir.path()) / "no-room-receive.png"));
    // The history keeps the code of a receive broken off.
    const auto history = appdriver::historyOf(app.home());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(testing_support::sqliteShell(
                  history, "select mStatus, mErrCode from fileInfo where mName='big.bin';"),
              "2|4\n");
    EXPECT_TRUE(app.kill());
}

}  // namespace
