/*
 * Converts dates to and from seconds since 1970 and renders values as text. Both conversions into
 * FMDate compare with its bounds before casting, because casting a count beyond them would
 * overflow. description() visits the variant with one branch for each alternative, so a type added
 * to FMValue::Variant needs its branch here.
 */
#include "fmdb/FMValue.h"
#include "platform/TextUtil.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

using platform::Overloaded;

}  // namespace

double fmSecondsSince1970(FMDate date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

FMDate fmDateFromSeconds(double seconds) {
    using Seconds = std::chrono::duration<double>;
    // Compared as doubles: the bounds themselves round up past the largest
    // count, so anything at or beyond them is taken as the bound.
    const double lowest = Seconds(FMDate::duration::min()).count();
    const double highest = Seconds(FMDate::duration::max()).count();
    // Not-a-number fails both comparisons below and would reach the cast, so it is dealt with
    // first.
    if (std::isnan(seconds)) {
        return FMDate();
    }
    if (seconds <= lowest) {
        return FMDate::min();
    }
    if (seconds >= highest) {
        return FMDate::max();
    }
    return FMDate(std::chrono::duration_cast<FMDate::duration>(Seconds(seconds)));
}

FMDate fmDateFromTime(std::time_t time) {
    using Seconds = std::chrono::seconds;
    // Whole seconds, cut toward zero: with 64-bit nanosecond ticks the bounds are -9223372036 and
    // 9223372036. A time equal to a bound already becomes the extreme date, and anything between
    // them can be multiplied up without overflow.
    constexpr auto lowest = std::chrono::duration_cast<Seconds>(FMDate::duration::min()).count();
    constexpr auto highest = std::chrono::duration_cast<Seconds>(FMDate::duration::max()).count();
    if (time <= lowest) {
        return FMDate::min();
    }
    if (time >= highest) {
        return FMDate::max();
    }
    return FMDate(std::chrono::duration_cast<FMDate::duration>(Seconds(time)));
}

std::string FMValue::description() const {
    return std::visit(Overloaded{
                          [](const FMNull&) { return std::string("<null>"); },
                          [](bool v) { return std::string(v ? "1" : "0"); },
                          [](std::int64_t v) { return std::to_string(v); },
                          [](std::uint64_t v) { return std::to_string(v); },
                          [](double v) {
                              char buffer[32];
                              // Seventeen significant digits are enough to read the same double
                              // back; 0.1 shows as 0.10000000000000001. The longest result has 24
                              // characters, which fits the buffer.
                              std::snprintf(buffer, sizeof buffer, "%.17g", v);
                              return std::string(buffer);
                          },
                          [](const std::string& v) { return v; },
                          [](const FMBlob& v) {
                              static constexpr char kHex[] = "0123456789abcdef";
                              std::string out = "<";
                              for (std::size_t i = 0; i < v.size(); ++i) {
                                  // A space goes before every fourth byte except the first: 01 02
                                  // 03 04 ab gives "<01020304 ab>".
                                  if (i > 0 && i % 4 == 0) {
                                      out.push_back(' ');
                                  }
                                  out.push_back(kHex[v[i] >> 4]);
                                  out.push_back(kHex[v[i] & 0xf]);
                              }
                              out.push_back('>');
                              return out;
                          },
                          [](const FMDate& v) {
                              // Only whole seconds are shown. The time is broken down as UTC,
                              // which is what the fixed +0000 in the format relies on.
                              std::time_t t = std::chrono::system_clock::to_time_t(v);
                              std::tm tm{};
                              ::gmtime_r(&t, &tm);
                              char buffer[40];
                              std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
                              return std::string(buffer);
                          },
                      },
                      mValue);
}
