/*
 * Converts between time points and local-time text; fractions of a second are not written, so a
 * round trip keeps whole seconds.
 */
#include "peer/db/DbDateText.h"

#include <time.h>

#include <cstring>

std::string dbDateText(FMDate date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

Text dbDateText(const std::optional<FMDate>& date) {
    if (!date) {
        return std::nullopt;
    }
    return dbDateText(*date);
}

std::optional<FMDate> dbDateFromText(const Text& text) {
    if (!text) {
        return std::nullopt;
    }
    std::tm local{};
    const char* end = ::strptime(text->c_str(), "%Y-%m-%d %H:%M:%S", &local);
    // Refuses trailing characters, and also a zero byte inside the text, where strptime() would
    // stop reading.
    if (end == nullptr || *end != '\0' || text->size() != std::strlen(text->c_str())) {
        return std::nullopt;
    }
    // Lets mktime() work out daylight saving; the 0 from the initializer would shift summer times.
    local.tm_isdst = -1;
    std::time_t seconds = ::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return fmDateFromTime(seconds);
}
