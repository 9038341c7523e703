// Dates read back from history rows and stored seconds: texts and numbers
// beyond what a date can hold come back as the nearest date it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fmdb/FMValue.h"
#include "peer/db/DbDateText.h"
#include "peer/db/SMPDbUtil.h"

namespace {

TEST(DateTextRangeTest, TextsPastTheLastHeldDateReadAsThatDate) {
    struct Case {
        const char* text;
        FMDate expected;
    };
    const Case cases[] = {
        {"9999-12-31 23:59:59", FMDate::max()},
        {"2300-01-01 00:00:00", FMDate::max()},
        {"1000-01-01 00:00:00", FMDate::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto fromDb = dbDateFromText(std::string(c.text));
        ASSERT_TRUE(fromDb.has_value());
        EXPECT_EQ(*fromDb, c.expected);
        auto fromUtil = SMPDbUtil::dateFromString(std::string(c.text));
        ASSERT_TRUE(fromUtil.has_value());
        EXPECT_EQ(*fromUtil, c.expected);
    }
    // A date well inside the range still reads back as written.
    auto ordinary = dbDateFromText(std::string("2024-02-29 12:30:45"));
    ASSERT_TRUE(ordinary.has_value());
    EXPECT_EQ(dbDateText(*ordinary), "2024-02-29 12:30:45");
    EXPECT_EQ(SMPDbUtil::dateFromString(std::string("2024-02-29 12:30:45")), ordinary);
}

TEST(DateTextRangeTest, SecondsBeyondTheRangeAreClampedAndNotANumberIsTheEpoch) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fmDateFromSeconds(1e300), FMDate::max());
    EXPECT_EQ(fmDateFromSeconds(infinity), FMDate::max());
    EXPECT_EQ(fmDateFromSeconds(9.3e9), FMDate::max());
    EXPECT_EQ(fmDateFromSeconds(-1e300), FMDate::min());
    EXPECT_EQ(fmDateFromSeconds(-infinity), FMDate::min());
    EXPECT_EQ(fmDateFromSeconds(std::nan("")), FMDate());
    EXPECT_EQ(fmSecondsSince1970(fmDateFromSeconds(1.5e9)), 1.5e9);
    EXPECT_EQ(fmDateFromTime(253402300799), FMDate::max());
    EXPECT_EQ(fmDateFromTime(-253402300799), FMDate::min());
    EXPECT_EQ(fmDateFromTime(86400), FMDate(std::chrono::hours(24)));
}

}  // namespace
