// The texts of X11 startup notification that a window completing a launch
// sends: the launch's time read from its id, and the "remove" message.
#include <gtest/gtest.h>

#include <string>

#include "ui/kit/StartupNotice.h"

namespace {

TEST(StartupNoticeTest, TheLaunchTimeIsReadFromTheIdsEnd) {
    const struct {
        const char* id;
        unsigned long time;
    } cases[] = {
        {"kestrova-launch-1_TIME123456", 123456},
        {"host;1700000000;42;0_TIME987", 987},
        {"no-time-here", 0},
        {"ends_TIME", 0},
        {"bad_TIME12x", 0},
        {"_TIME1_TIME2", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kit::StartupNotice::timeOf(c.id), c.time) << c.id;
    }
}

TEST(StartupNoticeTest, TheRemoveMessageQuotesAnIdOnlyWhereItMust) {
    EXPECT_EQ(kit::StartupNotice::removeMessage("launcher-7_TIME42"),
              "remove: ID=launcher-7_TIME42");
    EXPECT_EQ(kit::StartupNotice::removeMessage("a b"), "remove: ID=\"a b\"");
    EXPECT_EQ(kit::StartupNotice::removeMessage("say \"hi\" \\ bye"),
              "remove: ID=\"say \\\"hi\\\" \\\\ bye\"");
}

}  // namespace
