// The application started on a data folder whose disk has no room for
// what it keeps (a 64 KiB tmpfs): it runs (nothing it holds is lost), and
// says so once, on standard error and in its window, with the system's
// reason.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/AppDriver.h"
#include "support/NetNamespace.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;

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
    // Its window is gone before the disk goes.
    EXPECT_TRUE(app.kill());
}

}  // namespace
