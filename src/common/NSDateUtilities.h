#pragma once

#include <chrono>

// Calendar questions about dates, in the local time zone and the Gregorian
// calendar. "Now" is the process clock's wall time. Class operations only.
class NSDateUtilities {
public:
    NSDateUtilities() = delete;

    using Date = std::chrono::system_clock::time_point;

    static constexpr std::chrono::seconds kMinute{60};
    static constexpr std::chrono::seconds kHour{3600};
    static constexpr std::chrono::seconds kDay{86400};
    static constexpr std::chrono::seconds kWeek{604800};

    static Date dateWithDaysFromNow(int days);
    static Date dateWithDaysBeforeNow(int days);
    static Date dateWithHoursFromNow(int hours);
    static Date dateWithHoursBeforeNow(int hours);
    static Date dateWithMinutesFromNow(int minutes);
    static Date dateWithMinutesBeforeNow(int minutes);
    // Now plus or minus 86400 s.
    static Date dateTomorrow();
    static Date dateYesterday();

    // Same local year, month and day.
    static bool isEqualToDateIgnoringTime(Date date, Date other);
    static bool isToday(Date date);
    static bool isTomorrow(Date date);
    // The local calendar day before today's, whatever the length of that day.
    static bool isYesterday(Date date);

    // Equal week-of-year numbers and less than a week apart.
    static bool isSameWeekAsDate(Date date, Date other);
    static bool isThisWeek(Date date);
    static bool isNextWeek(Date date);
    static bool isLastWeek(Date date);
    static bool isSameMonthAsDate(Date date, Date other);
    static bool isThisMonth(Date date);
    static bool isSameYearAsDate(Date date, Date other);
    static bool isThisYear(Date date);
    static bool isNextYear(Date date);
    static bool isLastYear(Date date);
    static bool isEarlierThanDate(Date date, Date other);
    static bool isLaterThanDate(Date date, Date other);
    static bool isTypicallyWeekend(Date date);
    static bool isTypicallyWorkday(Date date);

    static Date dateByAddingDays(Date date, int days);
    static Date dateBySubtractingDays(Date date, int days);
    static Date dateByAddingHours(Date date, int hours);
    static Date dateBySubtractingHours(Date date, int hours);
    static Date dateByAddingMinutes(Date date, int minutes);
    static Date dateBySubtractingMinutes(Date date, int minutes);
    // Local midnight of the date's day.
    static Date dateAtStartOfDay(Date date);

    // The calendar distance from other to date (all fields negative when
    // date is the earlier one).
    struct Components {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        bool operator==(const Components&) const = default;
    };
    static Components componentsWithOffsetFromDate(Date date, Date other);

    // The interval between the dates in whole units, cut toward zero.
    static long minutesAfterDate(Date date, Date other);
    static long minutesBeforeDate(Date date, Date other);
    static long hoursAfterDate(Date date, Date other);
    static long hoursBeforeDate(Date date, Date other);
    static long daysAfterDate(Date date, Date other);
    static long daysBeforeDate(Date date, Date other);

    // The hour of now plus 1800 s.
    static int nearestHour();
    static int hour(Date date);
    static int minute(Date date);
    static int seconds(Date date);
    static int day(Date date);
    static int month(Date date);  // 1 to 12
    // Week of the year, weeks starting on Sunday, week 1 holding 1 January.
    static int week(Date date);
    static int weekday(Date date);     // 1 Sunday to 7 Saturday
    static int nthWeekday(Date date);  // which such weekday of its month, from 1
    static int year(Date date);
};
