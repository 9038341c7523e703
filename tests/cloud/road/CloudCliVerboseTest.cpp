// What the command-line cloud client writes on standard error around a
// command that succeeds: nothing of its own, and with --verbose its whole
// log, the text of each command it sent the service and of each reply
// among it; against the stand-in on this machine's loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud/road/CloudCliStandIn.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace {

TEST(CloudCliVerbose, TheServicesTextsComeWithVerboseAlone) {
    testing_support::CloudStandIn standIn;
    testing_support::TempDir dir;
    cloud_testing::setUpClient(standIn, dir / "settings.json");
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        const std::filesystem::path err = dir / "err";
        int status = -1;
        testing_support::runCommand(
            "printf 's3cret pass\\n' | " KESTROVA_CLOUD_PROGRAM " --home '" +
                (dir / "home").string() + "' --settings '" + (dir / "settings.json").string() +
                "'" + (verbose ? " --verbose" : "") + " signin carol 2>'" + err.string() + "'",
            &status);
        EXPECT_EQ(status, 0);
        std::ifstream in(err);
        const std::string said((std::istreambuf_iterator<char>(in)), {});
        if (verbose) {
            EXPECT_NE(said.find("cloud: request <?xml"), std::string::npos) << said;
            EXPECT_NE(said.find("cloud: reply <?xml"), std::string::npos) << said;
            // The password stays out of the texts as of every line.
            EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

}  // namespace
