#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Free-form log lines, as the engine writes them, to stderr, syslog or
// nowhere. Every line passes the secret filter first: registered secrets are
// masked wherever they appear, and the values of well-known secret fields
// (session ids, passwords, keys) after their names and, from 4 characters
// on whatever their length, wherever else the value stands on the same line
// as a whole token (not inside a longer run of letters, digits and
// underscores). Where masked texts nest, overlap or meet, the run they cover
// is masked whole. The filter takes time linear in the line's length and
// memory a few times it, whatever the line holds.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(std::string_view line);
// A line that records a routine step rather than something gone wrong (the
// text of a request sent, the application's end): the target receives it
// only when the log is kept whole (setting log.trace); a test's sink below
// sees it always.
void traceLine(std::string_view line);
void setLogTrace(bool on);

// "stderr", "syslog" or "none"; anything else means stderr.
void setLogTarget(std::string_view target);
// Whether the target is standard error (as it is until one is set).
bool logGoesToStderr();
// Tests capture lines here instead of the target; an empty sink restores it.
// Returns once every call of the previous sink on other threads has ended,
// so what it captured may go; a sink may log and may replace the sink.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

// A value that must never appear in a log line (a session id, a key).
void addLogSecret(std::string_view secret);
void removeLogSecret(std::string_view secret);
// The masked form: the first two characters of a long secret, then "***".
std::string maskSecret(std::string_view secret);
// The line as it would be written; lines are under 4 GiB.
std::string redactLine(std::string_view line);

}  // namespace platform
