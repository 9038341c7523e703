#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Readers shared by the cloud records: cookies of a "Set-Cookie" header,
// elements and attributes of a parsed reply, members of a JSON reply.
namespace records {

// The value after the first "name=" anywhere in the header, up to the next
// ";". Nothing when the name or the ";" after it is missing.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// The leading decimal number of the text (an optional sign, then digits),
// 0 when there is none.
std::int64_t integerValue(std::string_view text);
// The same, 0 for no text.
std::int64_t integerValueOf(const std::optional<std::string>& text);
// The text as a whole number: an optional "-", then digits and nothing
// else; one beyond 64 bits is held as the nearest 64-bit one. Nothing for
// no text or any other.
std::optional<std::int64_t> wholeNumberOf(const std::optional<std::string>& text);

// The "status" the service wrote on an element. One beyond an int is held
// as the nearest int, so that it never wraps round to 0 or 200 (done) or to
// 403 (the session ended); one that is no whole number ("abc", "200abc",
// " 200") is -1, no status the client can use, never a leading number read
// as done, and so is one below 0, or 99999, which the service never means
// and which would read as one of the client's own codes (a lost connection,
// a file that cannot be read, no answer in time); none at all is 0. Every
// status of a reply is read by this rule.
int statusOf(const nlohmann::json* element);
// The same for the status of one action of a reply that the service took
// (its command's status 200): 403 and 404 are the command's to say (an
// ended session, nothing there); an action's is a refusal, held as 1.
int actionStatusOf(const nlohmann::json* element);
// The status of a reply's command: 0 or none is no status the client can
// use (-1), never read as done.
int commandStatusOf(const nlohmann::json* command);

// The time of seconds since 1970 that the service sent. One the clock
// cannot hold (beyond about 292 years from 1970) is held as the nearest one
// it can.
std::chrono::system_clock::time_point timeOf(std::int64_t seconds);

// The element's dictionary under name, or null. A repeated element (an
// array) gives its first occurrence.
const nlohmann::json* child(const nlohmann::json* element, std::string_view name);
// The attribute text, or nothing.
std::optional<std::string> attribute(const nlohmann::json* element, std::string_view name);
// "Pondrel" / "Command" of a parsed reply, or null.
const nlohmann::json* command(const nlohmann::json* reply);

// A JSON member as a number: a number or a numeric text, 0 otherwise.
std::int64_t jsonInteger(const nlohmann::json& map, std::string_view name);
std::optional<std::string> jsonText(const nlohmann::json& map, std::string_view name);

}  // namespace records
