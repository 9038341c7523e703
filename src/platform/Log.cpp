#include "platform/Log.h"
#include "platform/SecretMatcher.h"
#include "platform/TextUtil.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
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

// Where the value after each secret field name stands: [begin, end) of
// the line, in order.
std::vector<std::pair<std::size_t, std::size_t>> fieldValues(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> values;
    std::size_t i = 0;
    while (i < line.size()) {
        // Only a whole name: not the tail of a longer word.
        if (i > 0 && SecretMatcher::isWordChar(line[i - 1])) {
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        for (std::string_view field : kSecretFields) {
            if (i + field.size() > line.size() ||
                !equalsIgnoreCase(line.substr(i, field.size()), field)) {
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
            values.emplace_back(j, end);
            next = end;
            break;
        }
        i = next;
    }
    return values;
}

// The runs of a line that found texts cover, each masked whole, so that
// where texts nest, overlap or meet nothing of any of them stays visible.
// Texts come in the order of their ends, but one may reach back over runs
// before it, which it joins.
class CoveredRuns {
public:
    void add(std::size_t begin, std::size_t end) {
        Run run{begin, end, end - begin};
        while (!mRuns.empty() && mRuns.back().end >= run.begin) {
            const Run& back = mRuns.back();
            if (back.begin < run.begin) {
                run.begin = back.begin;
                run.lead = back.lead;
            } else if (back.begin == run.begin) {
                run.lead = std::max(run.lead, back.lead);
            }
            mRuns.pop_back();
        }
        mRuns.push_back(run);
    }

    // A run shows its first characters only where the text beginning it
    // shows them alone (maskSecret): not the head of a short secret that a
    // longer value merely follows.
    std::string masked(std::string_view line) const {
        std::string out;
        out.reserve(line.size());
        std::size_t at = 0;
        for (const Run& run : mRuns) {
            out.append(line.substr(at, run.begin - at));
            out.append(maskSecret(line.substr(run.begin, run.lead)));
            at = run.end;
        }
        out.append(line.substr(at));
        return out;
    }

private:
    struct Run {
        std::size_t begin;
        std::size_t end;
        std::size_t lead;  // the longest text beginning the run
    };
    std::vector<Run> mRuns;
};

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

// One pass finds the fields' values; one more finds, all at once, every
// value (of 4 characters or more) wherever else it stands as a whole token
// (an upload address ending in the transaction id the same reply gives) and
// every registered secret wherever it stands. The time is the line's length
// whatever the line holds: a cloud reply's whole document of secret fields
// is logged too. A shorter value is masked only after its name, since as a
// token it would match ordinary words and numbers ("0", "abc").
std::string redactLine(std::string_view line) {
    const auto values = fieldValues(line);
    // A text of n characters has at most 2n + 1 symbols.
    std::size_t symbols = 0;
    SecretMatcher matcher;
    for (const auto& [begin, end] : values) {
        symbols += end - begin >= kShortestSecret ? 2 * (end - begin) + 1 : 0;
    }
    {
        std::scoped_lock lock(gMutex);
        for (const std::string& secret : gSecrets) {
            symbols += 2 * secret.size() + 1;
        }
        matcher.reserve(symbols);
        for (const std::string& secret : gSecrets) {
            matcher.add(secret, false);
        }
    }
    for (const auto& [begin, end] : values) {
        if (end - begin >= kShortestSecret) {
            matcher.add(line.substr(begin, end - begin), true);
        }
    }
    if (values.empty() && matcher.empty()) {
        return std::string(line);
    }
    CoveredRuns runs;
    auto value = values.begin();
    auto valuesUpTo = [&](std::size_t end) {
        for (; value != values.end() && value->second <= end; ++value) {
            runs.add(value->first, value->second);
        }
    };
    if (!matcher.empty()) {
        matcher.link();
        matcher.find(line, [&](std::size_t begin, std::size_t end) {
            valuesUpTo(end);
            runs.add(begin, end);
        });
    }
    valuesUpTo(line.size());
    return runs.masked(line);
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
