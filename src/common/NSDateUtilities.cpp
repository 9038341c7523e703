/*
 * Answers calendar questions by turning time points into local calendar fields and back. Field
 * queries read through local, and steps that must follow the calendar change the fields and
 * rebuild the moment with fromLocal. The plain adding and subtracting operations work on fixed
 * spans of seconds instead. Questions about the present read the clock anew at each call, so
 * answers can change between two calls around midnight.
 */
#include "common/NSDateUtilities.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/Clock.h"

namespace {

using Date = NSDateUtilities::Date;

// The fields keep the C library's bases: tm_year counts from 1900, tm_mon and tm_wday from 0. The
// public queries add the offsets. localtime_r fills the caller's own struct, so no static buffer
// is shared between threads.
std::tm local(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

Date fromLocal(std::tm tm) {
    // A negative flag makes mktime work out whether daylight-saving time applies; a flag left over
    // from local could be wrong once the date fields have moved. mktime also carries fields that
    // are out of range, so day 0 becomes the last day of the month before. Callers here rely on
    // that. The struct is a copy, so theirs stays uncarried.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

Date now() {
    return platform::wallNow();
}

// The cast cuts toward zero on both sides: 119 s is 1 minute and -119 s is -1.
template <typename Unit>
long whole(Date date, Date other) {
    return static_cast<long>(std::chrono::duration_cast<Unit>(date - other).count());
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month0 runs from 0 to 11 and is not checked before it indexes the table.
int daysInMonth(int year, int month0) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && leap(year) ? 29 : kDays[month0];
}

}  // namespace

// A day here is 86400 s, not a calendar step, so the local clock time can shift when
// daylight-saving time changes in between.
Date NSDateUtilities::dateWithDaysFromNow(int days) {
    return now() + days * kDay;
}
Date NSDateUtilities::dateWithDaysBeforeNow(int days) {
    return now() - days * kDay;
}
Date NSDateUtilities::dateWithHoursFromNow(int hours) {
    return now() + hours * kHour;
}
Date NSDateUtilities::dateWithHoursBeforeNow(int hours) {
    return now() - hours * kHour;
}
Date NSDateUtilities::dateWithMinutesFromNow(int minutes) {
    return now() + minutes * kMinute;
}
Date NSDateUtilities::dateWithMinutesBeforeNow(int minutes) {
    return now() - minutes * kMinute;
}
Date NSDateUtilities::dateTomorrow() {
    return dateWithDaysFromNow(1);
}
Date NSDateUtilities::dateYesterday() {
    return dateWithDaysBeforeNow(1);
}

bool NSDateUtilities::isEqualToDateIgnoringTime(Date date, Date other) {
    std::tm a = local(date);
    std::tm b = local(other);
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool NSDateUtilities::isToday(Date date) {
    return isEqualToDateIgnoringTime(date, now());
}
bool NSDateUtilities::isTomorrow(Date date) {
    return isEqualToDateIgnoringTime(date, dateTomorrow());
}

bool NSDateUtilities::isYesterday(Date date) {
    // Noon of the day before today: a moment of yesterday even when a change
    // of daylight-saving time makes that day 23 or 25 hours long.
    std::tm yesterday = local(now());
    // On the first of a month this gives day 0, which fromLocal carries back into the previous
    // month, and into the previous year on 1 January.
    yesterday.tm_mday -= 1;
    yesterday.tm_hour = 12;
    yesterday.tm_min = 0;
    yesterday.tm_sec = 0;
    return isEqualToDateIgnoringTime(date, fromLocal(yesterday));
}

bool NSDateUtilities::isSameWeekAsDate(Date date, Date other) {
    if (week(date) != week(other)) {
        return false;
    }
    // Week numbers repeat every year, so week 10 of two different years would match without this
    // limit. The difference is taken from the later date, so the order of the arguments does not
    // matter.
    auto apart = date > other ? date - other : other - date;
    return apart < kWeek;
}

bool NSDateUtilities::isThisWeek(Date date) {
    return isSameWeekAsDate(date, now());
}
bool NSDateUtilities::isNextWeek(Date date) {
    return isSameWeekAsDate(date, now() + kWeek);
}
bool NSDateUtilities::isLastWeek(Date date) {
    return isSameWeekAsDate(date, now() - kWeek);
}

// The year is compared too, or March of two different years would count as the same month.
bool NSDateUtilities::isSameMonthAsDate(Date date, Date other) {
    return year(date) == year(other) && month(date) == month(other);
}
bool NSDateUtilities::isThisMonth(Date date) {
    return isSameMonthAsDate(date, now());
}
bool NSDateUtilities::isSameYearAsDate(Date date, Date other) {
    return year(date) == year(other);
}
bool NSDateUtilities::isThisYear(Date date) {
    return year(date) == year(now());
}
bool NSDateUtilities::isNextYear(Date date) {
    return year(date) == year(now()) + 1;
}
bool NSDateUtilities::isLastYear(Date date) {
    return year(date) == year(now()) - 1;
}
bool NSDateUtilities::isEarlierThanDate(Date date, Date other) {
    return date < other;
}
bool NSDateUtilities::isLaterThanDate(Date date, Date other) {
    return date > other;
}

bool NSDateUtilities::isTypicallyWeekend(Date date) {
    int w = weekday(date);
    return w == 1 || w == 7;
}
bool NSDateUtilities::isTypicallyWorkday(Date date) {
    return !isTypicallyWeekend(date);
}

Date NSDateUtilities::dateByAddingDays(Date date, int days) {
    return date + days * kDay;
}
Date NSDateUtilities::dateBySubtractingDays(Date date, int days) {
    return date - days * kDay;
}
Date NSDateUtilities::dateByAddingHours(Date date, int hours) {
    return date + hours * kHour;
}
Date NSDateUtilities::dateBySubtractingHours(Date date, int hours) {
    return date - hours * kHour;
}
Date NSDateUtilities::dateByAddingMinutes(Date date, int minutes) {
    return date + minutes * kMinute;
}
Date NSDateUtilities::dateBySubtractingMinutes(Date date, int minutes) {
    return date - minutes * kMinute;
}

// Rebuilding from fields, rather than subtracting the elapsed hours, stays right when the clocks
// changed earlier that day.
Date NSDateUtilities::dateAtStartOfDay(Date date) {
    std::tm tm = local(date);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    return fromLocal(tm);
}

NSDateUtilities::Components NSDateUtilities::componentsWithOffsetFromDate(Date date, Date other) {
    // The rest assumes date is not before other, so the reverse case is solved with the dates
    // swapped and each field negated.
    if (date < other) {
        Components c = componentsWithOffsetFromDate(other, date);
        return {-c.year, -c.month, -c.day, -c.hour, -c.minute, -c.second};
    }
    // The largest whole years, then months, then days that fit between the
    // dates (a month end beyond the target month is cut to its last day),
    // then the rest in hours, minutes and seconds.
    const std::tm from = local(other);
    const std::tm to = local(date);
    // Each try starts again from the original day, so a cut does not carry on: 31 January plus one
    // month is 28 or 29 February, plus two is 31 March.
    auto plusMonths = [&](int months) {
        std::tm tm = from;
        int month0 = from.tm_mon + months;
        tm.tm_year = from.tm_year + month0 / 12;
        tm.tm_mon = month0 % 12;
        tm.tm_mday = std::min(from.tm_mday, daysInMonth(tm.tm_year + 1900, tm.tm_mon));
        return tm;
    };
    // The difference in calendar months is the most that can fit; it is one too many when the day
    // or time in the last month has not been reached. From 31 January 10:00 to 1 March 09:00 in a
    // common year it starts at 2, drops to 1 and leaves 28 February 10:00 as the base.
    int months = (to.tm_year - from.tm_year) * 12 + (to.tm_mon - from.tm_mon);
    while (months > 0 && fromLocal(plusMonths(months)) > date) {
        --months;
    }
    std::tm base = plusMonths(months);
    int days = 0;
    // Days are tried one by one through fromLocal so that each keeps the same local time, even
    // across a 23 or 25 hour day. In the example above 1 March 10:00 is already too late, so days
    // stays 0 and 23 hours remain.
    for (;;) {
        std::tm next = base;
        next.tm_mday += days + 1;
        if (fromLocal(next) > date) {
            break;
        }
        ++days;
    }
    base.tm_mday += days;
    auto rest = std::chrono::duration_cast<std::chrono::seconds>(date - fromLocal(base)).count();
    // Hours are not reduced modulo 24, as a 25-hour day can leave 24 of them.
    return {months / 12,
            months % 12,
            days,
            static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

long NSDateUtilities::minutesAfterDate(Date date, Date other) {
    return whole<std::chrono::minutes>(date, other);
}
long NSDateUtilities::minutesBeforeDate(Date date, Date other) {
    return whole<std::chrono::minutes>(other, date);
}
long NSDateUtilities::hoursAfterDate(Date date, Date other) {
    return whole<std::chrono::hours>(date, other);
}
long NSDateUtilities::hoursBeforeDate(Date date, Date other) {
    return whole<std::chrono::hours>(other, date);
}
// Counts elapsed spans of 86400 s, not midnights passed: from 23:00 to 01:00 the next day is 0.
long NSDateUtilities::daysAfterDate(Date date, Date other) {
    return whole<std::chrono::duration<long, std::ratio<86400>>>(date, other);
}
long NSDateUtilities::daysBeforeDate(Date date, Date other) {
    return whole<std::chrono::duration<long, std::ratio<86400>>>(other, date);
}

int NSDateUtilities::nearestHour() {
    // Half an hour ahead rounds to the nearer hour: 10:29 gives 10, 10:30 gives 11 and 23:40 gives
    // 0.
    return hour(now() + std::chrono::seconds(1800));
}
int NSDateUtilities::hour(Date date) {
    return local(date).tm_hour;
}
int NSDateUtilities::minute(Date date) {
    return local(date).tm_min;
}
int NSDateUtilities::seconds(Date date) {
    return local(date).tm_sec;
}
int NSDateUtilities::day(Date date) {
    return local(date).tm_mday;
}
int NSDateUtilities::month(Date date) {
    return local(date).tm_mon + 1;
}
int NSDateUtilities::year(Date date) {
    return local(date).tm_year + 1900;
}
int NSDateUtilities::weekday(Date date) {
    return local(date).tm_wday + 1;
}
int NSDateUtilities::nthWeekday(Date date) {
    // Days 1 to 7 give 1 and days 8 to 14 give 2, so the 15th is the third of its weekday.
    return (local(date).tm_mday - 1) / 7 + 1;
}

int NSDateUtilities::week(Date date) {
    std::tm tm = local(date);
    // Stepping back tm_yday days from today's weekday finds that of 1 January; the second modulo
    // lifts a negative remainder into 0 to 6. For Sunday 5 January 2025, 0 - 4 becomes 3, a
    // Wednesday, and (4 + 3) / 7 + 1 is week 2.
    int firstWeekday = ((tm.tm_wday - tm.tm_yday) % 7 + 7) % 7;  // of 1 January
    return (tm.tm_yday + firstWeekday) / 7 + 1;
}
