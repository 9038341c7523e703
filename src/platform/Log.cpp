#include "platform/Log.h"
#include "platform/TextUtil.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

namespace {

enum class Target { Stderr, Syslog, None };

// A sink with the number of its calls in progress, so that replacing it can
// wait for them: a capture must not be used after its owner let it go.
struct SinkSlot {
    LogSink sink;
    int calls = 0;  // guarded by gMutex
};

std::mutex gMutex;
std::condition_variable gSinkIdle;
Target gTarget = Target::Stderr;
std::unique_ptr<SinkSlot> gSink;
// The sinks this thread is calling now (a sink may log or replace the sink),
// and sinks replaced from inside themselves, let go when the calls end.
thread_local std::vector<const SinkSlot*> tCalling;
thread_local std::vector<std::unique_ptr<SinkSlot>> tRetired;
std::multiset<std::string, std::less<>> gSecrets;
// Shorter values are not masked wherever they appear.
constexpr std::size_t kShortestSecret = 4;

// Field names whose values are secrets, in any letter case, when followed by
// "=", ":" or a quoted form of either (cookies, query strings, JSON, XML).
constexpr std::array<std::string_view, 13> kSecretFields = {
    "sessionid", "session_id", "password", "passwd",    "userpassword",
    "jumpkey",   "verify_key", "secret",   "login_key", "transaction_id",
    "verifykey", "xdriveid",   "cookie"};
// Of those, the names that are secrets only as a value's name ("cookie=",
// "cookie\":"), the drive id of an account reply: a "Cookie:" header lists
// cookies, whose own names decide.
constexpr std::array<std::string_view, 1> kValueNameFields = {"cookie"};

bool isValueNameOnly(std::string_view field) {
    return std::find(kValueNameFields.begin(), kValueNameFields.end(), field) !=
           kValueNameFields.end();
}

bool isValueEnd(char c) {
    return c == ';' || c == '&' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'' || c == '<' || c == '}';
}

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Masks the value after every secret field name; `values` gets each value
// masked.
std::string maskFields(std::string_view line, std::vector<std::string>& values) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        bool masked = false;
        for (std::string_view field : kSecretFields) {
            if (i + field.size() > line.size() ||
                !equalsIgnoreCase(line.substr(i, field.size()), field)) {
                continue;
            }
            // Only a whole name: not the tail of a longer word.
            if (i > 0 && isWordChar(line[i - 1])) {
                continue;
            }
            std::size_t j = i + field.size();
            const bool quotedName = j < line.size() && line[j] == '"';
            while (j < line.size() && (line[j] == '"' || line[j] == ' ')) {
                ++j;
            }
            if (j >= line.size() || (line[j] != '=' && line[j] != ':')) {
                continue;
            }
            if (line[j] == ':' && !quotedName && isValueNameOnly(field)) {
                continue;
            }
            ++j;
            while (j < line.size() && (line[j] == '"' || line[j] == ' ' || line[j] == '\'')) {
                ++j;
            }
            std::size_t end = j;
            while (end < line.size() && !isValueEnd(line[end])) {
                ++end;
            }
            if (end == j) {
                continue;
            }
            out.append(line.substr(i, j - i));
            out.append(maskSecret(line.substr(j, end - j)));
            values.emplace_back(line.substr(j, end - j));
            i = end;
            masked = true;
            break;
        }
        if (!masked) {
            out.push_back(line[i++]);
        }
    }
    return out;
}

// Whether `value` stands at `at` of `line` as a whole token: where its
// first or last character is a letter, digit or underscore, the line's
// character beside it is none, so that "ab12" is not found in "xab12".
bool isWholeToken(std::string_view line, std::size_t at, std::string_view value) {
    const std::size_t end = at + value.size();
    if (at > 0 && isWordChar(value.front()) && isWordChar(line[at - 1])) {
        return false;
    }
    return !(end < line.size() && isWordChar(value.back()) && isWordChar(line[end]));
}

// A field's value can stand elsewhere on its line too (an upload address
// ending in the transaction id the same reply gives): masked there as a
// whole token. A value shorter than the secrets addLogSecret takes is
// masked only after its name, since as a token it would match ordinary
// words and numbers ("0", "abc").
void maskValuesElsewhere(std::string& line, std::vector<std::string> values) {
    std::erase_if(values, [](const std::string& v) { return v.size() < kShortestSecret; });
    // Longest first, so that a value holding another is masked whole.
    std::sort(values.begin(), values.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& value : values) {
        const std::string mask = maskSecret(value);
        for (std::size_t at = line.find(value); at != std::string::npos;) {
            if (isWholeToken(line, at, value)) {
                line.replace(at, value.size(), mask);
                at = line.find(value, at + mask.size());
            } else {
                at = line.find(value, at + 1);
            }
        }
    }
}

void write(const std::string& line) {
    SinkSlot* slot;
    Target target;
    {
        std::scoped_lock lock(gMutex);
        slot = gSink.get();
        target = gTarget;
        if (slot != nullptr) {
            ++slot->calls;
        }
    }
    if (slot != nullptr) {
        // Called without the lock, so that a sink may log or replace the sink;
        // the slot lives until its count drops (setLogSink waits for that).
        struct Done {
            SinkSlot* slot;
            ~Done() {
                tCalling.pop_back();
                {
                    std::scoped_lock lock(gMutex);
                    --slot->calls;
                }
                gSinkIdle.notify_all();
                if (tCalling.empty()) {
                    tRetired.clear();
                }
            }
        };
        tCalling.push_back(slot);
        Done done{slot};
        slot->sink(line);
        return;
    }
    switch (target) {
        case Target::None:
            return;
        case Target::Syslog:
            ::syslog(LOG_INFO, "%s", line.c_str());
            return;
        case Target::Stderr:
            std::fprintf(stderr, "%s\n", line.c_str());
            return;
    }
}

}  // namespace

std::string maskSecret(std::string_view secret) {
    if (secret.size() >= 8) {
        return std::string(secret.substr(0, 2)) + "***";
    }
    return "***";
}

std::string redactLine(std::string_view line) {
    std::vector<std::string> values;
    std::string out = maskFields(line, values);
    maskValuesElsewhere(out, std::move(values));
    std::vector<std::string> secrets;
    {
        std::scoped_lock lock(gMutex);
        secrets.assign(gSecrets.begin(), gSecrets.end());
    }
    // Longest first, so that a secret holding another is masked whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        std::string mask = maskSecret(secret);
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + mask.size())) {
            out.replace(at, secret.size(), mask);
        }
    }
    return out;
}

void logLine(std::string_view line) {
    // Line ends are the writer's: a trailing newline of a format is dropped.
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    write(redactLine(line));
}

void logf(const char* format, ...) {
    std::array<char, 1024> small;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small.data(), small.size(), format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < small.size()) {
        va_end(again);
        logLine(std::string_view(small.data(), static_cast<std::size_t>(n)));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    big.resize(static_cast<std::size_t>(n));
    logLine(big);
}

void setLogTarget(std::string_view target) {
    std::scoped_lock lock(gMutex);
    if (target == "none") {
        gTarget = Target::None;
    } else if (target == "syslog") {
        if (gTarget != Target::Syslog) {
            ::openlog("kestrova", LOG_PID, LOG_USER);
        }
        gTarget = Target::Syslog;
    } else {
        gTarget = Target::Stderr;
    }
}

void setLogSink(LogSink sink) {
    std::unique_ptr<SinkSlot> next;
    if (sink) {
        next = std::make_unique<SinkSlot>();
        next->sink = std::move(sink);
    }
    std::unique_lock lock(gMutex);
    std::unique_ptr<SinkSlot> previous = std::exchange(gSink, std::move(next));
    if (!previous) {
        return;
    }
    // Calls of the previous sink on other threads finish first; a call on
    // this thread (a sink replacing itself) cannot be waited for, and the
    // sink goes when that call has ended.
    auto own = std::count(tCalling.begin(), tCalling.end(), previous.get());
    gSinkIdle.wait(lock, [&] { return previous->calls <= own; });
    lock.unlock();
    if (own > 0) {
        tRetired.push_back(std::move(previous));
    }
}

void addLogSecret(std::string_view secret) {
    // Very short values would mask ordinary words.
    if (secret.size() < kShortestSecret) {
        return;
    }
    std::scoped_lock lock(gMutex);
    gSecrets.emplace(secret);
}

void removeLogSecret(std::string_view secret) {
    std::scoped_lock lock(gMutex);
    auto it = gSecrets.find(secret);
    if (it != gSecrets.end()) {
        gSecrets.erase(it);
    }
}

}  // namespace platform
