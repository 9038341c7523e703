/*
 * Checks calendar questions about time points as read in the local time zone. Two things decide
 * the answers, and each has its own guard: ScopedTimeZone sets TZ for the process, and ClockAt,
 * installed through ScopedClock, supplies the current wall time. localTime builds the time points
 * through mktime, which uses the zone in force, so a test must create its zone guard before its
 * first localTime call. The first test asks about today and yesterday around midnight and both
 * clock changes; the second takes dates apart and measures the distance between them.
 */
#include "common/NSDateUtilities.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/Clock.h"

using Date = NSDateUtilities::Date;
using namespace std::chrono_literals;

namespace {

// Sets the local time zone for the life of the scope.
class ScopedTimeZone {
public:
    // The old value is copied into a string before setenv, since the pointer from getenv may no
    // longer hold once the variable changes. tzset then makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            mOld = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again rather than left empty, and tzset runs
    // once more so that later tests see the earlier zone.
    ~ScopedTimeZone() {
        if (mOld) {
            ::setenv("TZ", mOld->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set, which is kept apart from a TZ set to an empty string.
    std::optional<std::string> mOld;
};

// A wall clock standing at the given local time.
class ClockAt : public platform::Clock {
public:
    explicit ClockAt(Date wall) : mWall(wall) {}
    // Only the wall time stands still; steady time runs on, so code that measures intervals with
    // this clock still sees them pass.
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return mWall; }

private:
    Date mWall;
};

// Fields are given as people write them and shifted to what std::tm expects: 2026 becomes 126 and
// March becomes 2.
Date localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime find out from the zone rules whether summer time applies. With 0, 00:30 on 30
    // March 2026 would be taken as standard time and come out as 01:30 on the local clock.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Central European time with its daylight-saving rules, without tzdata.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace

TEST(NSDateUtilitiesTest, TodayAndYesterdayByLocalCalendarDay) {
    // The zone's rules change the clocks on the last Sundays of March and October, which are 29
    // March and 25 October in 2026, the days the cases below are built around.
    ScopedTimeZone zone(kBerlin);
    struct Case {
        const char* what;
        Date now;
        Date date;
        bool today;
        bool yesterday;
    };
    // The cases compare calendar days, not elapsed time: 31 minutes can lie between today and
    // yesterday, and a date two days back is neither.
    const Case cases[] = {
        {"00:30, a date at 23:59 the evening before", localTime(2026, 1, 15, 0, 30),
         localTime(2026, 1, 14, 23, 59), false, true},
        {"00:30, a date at 00:00 the same day", localTime(2026, 1, 15, 0, 30),
         localTime(2026, 1, 15, 0, 0), true, false},
        {"two days back", localTime(2026, 1, 15, 12, 0), localTime(2026, 1, 13, 23, 59), false,
         false},
        // 29 March 2026 has 23 hours: 86400 s before 00:30 on 30 March is
        // 23:30 on 28 March, two calendar days back.
        {"the morning after the spring change, a date early on the short day",
         localTime(2026, 3, 30, 0, 30), localTime(2026, 3, 29, 0, 10), false, true},
        // 25 October 2026 has 25 hours: 86400 s before 23:30 that day is
        // 00:30 the same day.
        {"late on the long autumn day, a date the day before", localTime(2026, 10, 25, 23, 30),
         localTime(2026, 10, 24, 22, 0), false, true},
        {"late on the long autumn day, a date early that day", localTime(2026, 10, 25, 23, 30),
         localTime(2026, 10, 25, 0, 10), true, false},
        {"across a year", localTime(2027, 1, 1, 8, 0), localTime(2026, 12, 31, 20, 0), false, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own clock, which is taken down at the end of the round, so one case's
        // current time does not reach the next.
        platform::ScopedClock scoped(std::make_shared<ClockAt>(c.now));
        EXPECT_EQ(NSDateUtilities::isToday(c.date), c.today) << c.what;
        EXPECT_EQ(NSDateUtilities::isYesterday(c.date), c.yesterday) << c.what;
    }
}

TEST(NSDateUtilitiesTest, CalendarParts) {
    ScopedTimeZone zone(kBerlin);
    Date d = localTime(2026, 3, 14, 9, 41);  // a Saturday, the second of its month
    EXPECT_EQ(NSDateUtilities::year(d), 2026);
    EXPECT_EQ(NSDateUtilities::month(d), 3);
    EXPECT_EQ(NSDateUtilities::day(d), 14);
    EXPECT_EQ(NSDateUtilities::hour(d), 9);
    EXPECT_EQ(NSDateUtilities::minute(d), 41);
    // Weekdays count from Sunday as 1, so Saturday is 7.
    EXPECT_EQ(NSDateUtilities::weekday(d), 7);
    EXPECT_EQ(NSDateUtilities::nthWeekday(d), 2);
    EXPECT_TRUE(NSDateUtilities::isTypicallyWeekend(d));
    // Weeks start on Sunday and the one holding 1 January is week 1. ISO numbering would put both
    // 3 and 4 January 2026 in week 1.
    EXPECT_EQ(NSDateUtilities::week(localTime(2026, 1, 3, 12, 0)), 1);  // Saturday of week 1
    EXPECT_EQ(NSDateUtilities::week(localTime(2026, 1, 4, 12, 0)), 2);  // the next Sunday
    EXPECT_EQ(NSDateUtilities::dateAtStartOfDay(d), localTime(2026, 3, 14, 0, 0));
    // Differences are cut to whole units, not rounded: 47 hours hold one full day, and 119 minutes
    // one full hour.
    EXPECT_EQ(NSDateUtilities::daysAfterDate(d, d - 47h), 1);
    EXPECT_EQ(NSDateUtilities::hoursBeforeDate(d, d + 119min), 1);
    // The largest units are taken first. From 31 January 2025 09:10, one year leads to 31 January
    // 2026 and one month to 28 February 09:10; another full day would pass 1 March 08:05, so 22
    // hours and 55 minutes remain.
    NSDateUtilities::Components c = NSDateUtilities::componentsWithOffsetFromDate(
        localTime(2026, 3, 1, 8, 5), localTime(2025, 1, 31, 9, 10));
    // 31 January plus a month is cut to 28 February.
    EXPECT_EQ(c, (NSDateUtilities::Components{1, 1, 0, 22, 55, 0}));
    // The second argument is the starting point. When it is the later one, the parts turn
    // negative, here -2 minutes.
    EXPECT_EQ(NSDateUtilities::componentsWithOffsetFromDate(localTime(2025, 1, 31, 9, 10),
                                                            localTime(2025, 1, 31, 9, 12)),
              (NSDateUtilities::Components{0, 0, 0, 0, -2, 0}));
}
