#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Bytes of a BLOB column or value.
using FMBlob = std::vector<std::uint8_t>;
// A date: bound and read as seconds since 1970-01-01 00:00 UTC.
using FMDate = std::chrono::system_clock::time_point;

// The null object: what a NULL column reads as, and what binds NULL.
struct FMNull {
    bool operator==(const FMNull&) const = default;
};

// One value that a statement binds to a placeholder or that a cursor reads
// from a column. Every value of a statement travels as one of these, never
// inside the SQL text.
class FMValue {
public:
    using Variant = std::variant<FMNull, bool, std::int64_t, std::uint64_t, double, std::string,
                                 FMBlob, FMDate>;

    FMValue() = default;
    FMValue(FMNull) {}
    FMValue(std::nullptr_t) {}
    FMValue(std::nullopt_t) {}
    FMValue(bool value) : mValue(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) FMValue(T value) {
        if constexpr (std::is_signed_v<T>) {
            mValue = static_cast<std::int64_t>(value);
        } else {
            mValue = static_cast<std::uint64_t>(value);
        }
    }
    template <std::floating_point T>
    FMValue(T value) : mValue(static_cast<double>(value)) {}
    FMValue(const char* text) {
        if (text != nullptr) {
            mValue = std::string(text);
        }
    }
    FMValue(std::string text) : mValue(std::move(text)) {}
    FMValue(std::string_view text) : mValue(std::string(text)) {}
    FMValue(FMBlob bytes) : mValue(std::move(bytes)) {}
    template <typename Duration>
    FMValue(std::chrono::time_point<std::chrono::system_clock, Duration> date)
        : mValue(std::chrono::time_point_cast<FMDate::duration>(date)) {}
    template <typename T>
    FMValue(const std::optional<T>& value)
        : mValue(value ? FMValue(*value).mValue : Variant(FMNull{})) {}

    const Variant& value() const { return mValue; }
    bool isNull() const { return std::holds_alternative<FMNull>(mValue); }
    template <typename T>
    bool holds() const {
        return std::holds_alternative<T>(mValue);
    }
    template <typename T>
    const T& get() const {
        return std::get<T>(mValue);
    }

    // The value as trace lines show it.
    std::string description() const;

    bool operator==(const FMValue&) const = default;

private:
    Variant mValue;
};

// The arguments of a statement, in order.
template <typename... Args>
std::vector<FMValue> fmValues(const Args&... args) {
    std::vector<FMValue> values;
    values.reserve(sizeof...(args));
    (values.emplace_back(args), ...);
    return values;
}

// Values bound by placeholder name (":name" in the statement, "name" here).
using FMDictionary = std::map<std::string, FMValue>;

// Seconds since 1970-01-01 00:00 UTC and back. A date beyond what FMDate
// holds (about the years 1678 to 2261) comes back as the nearest one it
// holds; not-a-number as 1970.
double fmSecondsSince1970(FMDate date);
FMDate fmDateFromSeconds(double seconds);
FMDate fmDateFromTime(std::time_t seconds);
