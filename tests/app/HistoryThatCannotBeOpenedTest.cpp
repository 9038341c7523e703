// The application started on a data folder whose transfer history cannot be
// opened (a folder stands in the history file's place): it runs, and its log
// says why and that transfers go unrecorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/AppDriver.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using appdriver::AppDriver;
using nlohmann::json;

namespace {

TEST(HistoryThatCannotBeOpened, TheApplicationSaysWhyAndThatTransfersAreNotRecorded) {
    if (auto why = appdriver::whyNoApplications()) {
        GTEST_SKIP() << *why;
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::TempDir dir;
    AppDriver app(ns, dir / "ada");
    std::filesystem::create_directories(app.home() / "home" / "Documents" / "Kestrova" / "Cache" /
                                        "Rerave" / "DB" / "Rerave.db");
    app.start("Ada", json::object());
    ASSERT_TRUE(app.ok()) << app.log();
    const std::string said =
        "the transfer history database cannot be opened (unable to open database file (Is a "
        "directory)): transfers are not recorded\n";
    EXPECT_TRUE(appdriver::waitUntil(
        [&] { return app.log().find(said) != std::string::npos; }, 30s))
        << app.log();
    EXPECT_TRUE(app.kill());
}

}  // namespace
