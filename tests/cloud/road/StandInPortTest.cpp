// The stand-in cloud service started on a port that another one already
// listens on (a first one left running, as a person trying the client by
// hand may do) says so in a line and ends with 1: no traceback, no PORT
// line that would send the client to the first one unsaid.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace {

using testing_support::CloudStandIn;

TEST(StandInPortTest, ASecondOnATakenPortSaysTheTakenPortAndEnds) {
    CloudStandIn first;
    testing_support::TempDir dir;
    const std::string port = std::to_string(first.port());
    // Bounded: a second that listened after all would otherwise run on.
    const auto second = testing_support::runCommandApart(
        "timeout 60 python3 '" + CloudStandIn::program().string() + "' --state '" +
            (dir / "state").string() + "' --port " + port,
        dir / "err");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err.rfind("cloud_standin.py: port " + port +
                                   " of 127.0.0.1 is taken: another program listens there",
                               0),
              0u)
        << second.err;
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
    EXPECT_EQ(second.err.find("Traceback"), std::string::npos) << second.err;
    // The first one serves on.
    EXPECT_NO_THROW(first.control("clear", nlohmann::json::object()));
}

}  // namespace
