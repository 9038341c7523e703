/*
 * Reads texts, numbers, statuses and child elements out of cookie headers and parsed replies for
 * the cloud records. Null elements and missing names pass through as null, nothing or 0, so
 * callers can chain lookups and test once at the end. Numbers out of range are clamped rather than
 * wrapped, and the status readers build on wholeNumberOf, which is stricter than integerValue.
 */
#include "cloud/RecordReaders.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "cloud/loader/BpDataLoaderResult.h"

namespace records {

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    std::string key(name);
    key += '=';
    // In "sessionid=ab12; path=/" the name "sessionid" gives "ab12".
    auto start = header.find(key);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    start += key.size();
    auto end = header.find(';', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(header.substr(start, end - start));
}

std::int64_t integerValue(std::string_view text) {
    std::size_t i = 0;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // first.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // On overflow from_chars leaves value untouched at 0, so the sign character decides which
    // limit to return.
    if (ec == std::errc::result_out_of_range) {
        // Saturates like the platform's integer reading of a text.
        return (i < text.size() && text[i] == '-') ? INT64_MIN : INT64_MAX;
    }
    return ec == std::errc() ? value : 0;
}

std::int64_t integerValueOf(const std::optional<std::string>& text) {
    return text ? integerValue(*text) : 0;
}

std::optional<std::int64_t> wholeNumberOf(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    // The rfind from position 0 tests only the first character, and its result, 1 or 0, is the
    // number of characters to drop. A lone "-" leaves no digits and gives nothing.
    const std::string_view digits = std::string_view(*text).substr(text->rfind('-', 0) == 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return integerValue(*text);  // saturates beyond 64 bits
}

int statusOf(const nlohmann::json* element) {
    // No status at all (0) is kept apart from an unreadable one (-1), since some callers accept 0.
    const auto text = attribute(element, "status");
    if (!text) {
        return 0;
    }
    const auto value = wholeNumberOf(text);
    if (!value || *value < 0 || *value == BpDataLoaderResult::kWatchdogCode) {
        return -1;
    }
    // For example, 5000000000 is held as INT_MAX.
    return static_cast<int>(std::min<std::int64_t>(*value, INT_MAX));
}

int actionStatusOf(const nlohmann::json* element) {
    const int status = statusOf(element);
    return status == 403 || status == 404 ? 1 : status;
}

int commandStatusOf(const nlohmann::json* command) {
    const int status = statusOf(command);
    return status == 0 ? -1 : status;
}

std::chrono::system_clock::time_point timeOf(std::int64_t seconds) {
    using Time = std::chrono::system_clock::time_point;
    // The clock counts in finer units than seconds, so converting a larger number would overflow;
    // the clamp comes before the conversion.
    constexpr std::int64_t kLatest =
        std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count();
    return Time(std::chrono::seconds(std::clamp(seconds, -kLatest, kLatest)));
}

const nlohmann::json* child(const nlohmann::json* element, std::string_view name) {
    if (element == nullptr || !element->is_object()) {
        return nullptr;
    }
    auto it = element->find(name);
    if (it == element->end()) {
        return nullptr;
    }
    // Only the first item is looked at: if it is not an object the result is null, even when later
    // ones are. childList skips such items instead.
    if (it->is_array()) {
        return it->empty() || !it->front().is_object() ? nullptr : &it->front();
    }
    return it->is_object() ? &*it : nullptr;
}

// Only string values count as attributes; a number or a nested element under that name gives
// nothing.
std::optional<std::string> attribute(const nlohmann::json* element, std::string_view name) {
    if (element == nullptr || !element->is_object()) {
        return std::nullopt;
    }
    auto it = element->find(name);
    if (it == element->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

const nlohmann::json* command(const nlohmann::json* reply) {
    return child(child(reply, "Pondrel"), "Command");
}

// Text goes through integerValue, so "42abc" gives 42. Fractions are cut toward zero: 12.7 gives
// 12.
std::int64_t jsonInteger(const nlohmann::json& map, std::string_view name) {
    if (!map.is_object()) {
        return 0;
    }
    auto it = map.find(name);
    if (it == map.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_unsigned()) {
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // The bound lies just under the largest 64-bit integer, because converting a double beyond
        // the range is undefined; infinities and NaN give 0 too.
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    if (it->is_string()) {
        return integerValue(it->get<std::string>());
    }
    return 0;
}

std::optional<std::string> jsonText(const nlohmann::json& map, std::string_view name) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    auto it = map.find(name);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // Other values are given as their JSON text, so the number 7 becomes "7"; a JSON null was
    // already treated as missing.
    return it->dump();
}

}  // namespace records
