#include "platform/Log.h"
#include "platform/SecretMatcher.h"
#include "platform/TextUtil.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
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
// Lines that record routine steps reach the target only when asked for.
bool gTrace = false;
std::unique_ptr<SinkSlot> gSink;
// The sinks this thread is calling now (a sink may log or replace the sink),
// and sinks replaced from inside themselves, let go when the calls end.
thread_local std::vector<const SinkSlot*> tCalling;
thread_local std::vector<std::unique_ptr<SinkSlot>> tRetired;
std::multiset<std::string, std::less<>> gSecrets;
// Shorter values are not masked wherever they appear.
constexpr std::size_t kShortestSecret = 4;
// A pass over the line looks for as many texts as a matcher holds in this
// many bytes a character of the line (and at least kLeastPassBytes, and one
// text whatever its size): the rest wait for further passes, so that a line
// of a hundred thousand distinct values holds a few times its own size.
constexpr std::size_t kPassBytesPerChar = 3;
constexpr std::size_t kLeastPassBytes = 1 << 16;
// Masked texts of this many characters or more show their first two.
constexpr std::size_t kShownHead = 8;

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

// Calls value(begin, end) with where the value after each secret field name
// stands, in order.
template <typename Value>
void forEachFieldValue(std::string_view line, Value&& value) {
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
            value(j, end);
            next = end;
            break;
        }
        i = next;
    }
}

// The characters of a line that found texts cover, each maximal covered run
// masked whole, so that where texts nest, overlap or meet nothing of any of
// them stays visible.
class CoveredRuns {
public:
    explicit CoveredRuns(std::size_t size)
        : mSize(size), mCovered(wordsFor(size)), mLongHead(wordsFor(size)) {}

    // A text found where it stands, in any order (a field's value).
    void cover(std::size_t begin, std::size_t end) {
        markHead(begin, end);
        setCovered(begin, end);
    }

    // The texts of a pass over the line come in the order of their ends, none
    // longer than `longest`, but one may reach back over runs before it: the
    // runs it may still join are held, so that each character is covered
    // once a pass.
    void startPass(std::size_t longest) { mReach = longest; }
    void add(std::size_t begin, std::size_t end) {
        markHead(begin, end);
        while (!mOpen.empty() && mOpen.back().second >= begin) {
            begin = std::min(begin, mOpen.back().first);
            mOpen.pop_back();
        }
        mOpen.emplace_back(begin, end);
        // A later text ends further on and begins at most mReach before.
        while (mOpen.front().second + mReach < end) {
            setCovered(mOpen.front().first, mOpen.front().second);
            mOpen.pop_front();
        }
    }
    void endPass() {
        for (const auto& [begin, end] : mOpen) {
            setCovered(begin, end);
        }
        mOpen.clear();
    }

    std::string masked(std::string_view line) const {
        // Measured first: masking a short value lengthens the line.
        std::size_t size = 0;
        forEachRun(line, [&](std::string_view plain, std::string_view mask) {
            size += plain.size() + mask.size();
        });
        std::string out;
        out.reserve(size);
        forEachRun(line, [&](std::string_view plain, std::string_view mask) {
            out.append(plain);
            out.append(mask);
        });
        return out;
    }

private:
    using Word = std::uint64_t;
    static constexpr std::size_t kWordBits = 64;

    static std::size_t wordsFor(std::size_t size) { return (size + kWordBits - 1) / kWordBits; }

    void markHead(std::size_t begin, std::size_t end) {
        if (end - begin >= kShownHead) {
            mLongHead[begin / kWordBits] |= Word{1} << (begin % kWordBits);
        }
    }

    void setCovered(std::size_t begin, std::size_t end) {
        while (begin < end) {
            const std::size_t bit = begin % kWordBits;
            const std::size_t count = std::min(kWordBits - bit, end - begin);
            const Word ones = count == kWordBits ? ~Word{0} : (Word{1} << count) - 1;
            mCovered[begin / kWordBits] |= ones << bit;
            begin += count;
        }
    }

    // The first place from `at` on that is covered (or not), or the end.
    std::size_t next(std::size_t at, bool covered) const {
        while (at < mSize) {
            const Word word = mCovered[at / kWordBits];
            const Word from = (covered ? word : ~word) >> (at % kWordBits);
            if (from != 0) {
                return std::min(mSize, at + static_cast<std::size_t>(std::countr_zero(from)));
            }
            at += kWordBits - at % kWordBits;
        }
        return mSize;
    }

    // Calls write(plain, mask) with each stretch of the line before a run
    // and the run's masked form, then with the rest of the line. A run shows
    // its first characters only where the longest text beginning it shows
    // them alone (maskSecret): not the head of a short secret that a longer
    // value merely follows.
    template <typename Write>
    void forEachRun(std::string_view line, Write&& write) const {
        std::size_t at = 0;
        for (std::size_t begin = next(0, true); begin < mSize; begin = next(at, true)) {
            const bool longHead = (mLongHead[begin / kWordBits] >> (begin % kWordBits) & 1) != 0;
            const std::string mask = maskSecret(line.substr(begin, longHead ? kShownHead : 0));
            write(line.substr(at, begin - at), mask);
            at = next(begin, false);
        }
        write(line.substr(at), std::string_view());
    }

    std::size_t mSize;
    std::vector<Word> mCovered;
    // Where a text of kShownHead characters or more begins.
    std::vector<Word> mLongHead;
    std::deque<std::pair<std::size_t, std::size_t>> mOpen;
    std::size_t mReach = 0;
};

void write(const std::string& line, bool trace = false) {
    SinkSlot* slot;
    Target target;
    {
        std::scoped_lock lock(gMutex);
        slot = gSink.get();
        target = trace && !gTrace ? Target::None : gTarget;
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
    if (secret.size() >= kShownHead) {
        return std::string(secret.substr(0, 2)) + "***";
    }
    return "***";
}

// One pass finds the fields' values; more find every value (of 4 characters
// or more) wherever else it stands as a whole token (an upload address ending
// in the transaction id the same reply gives) and every registered secret
// wherever it stands, each pass many texts at once, and a text too long for
// a pass's matcher (a reply's document may be one value of megabytes) in a
// pass of its own that holds nothing of it. The time is the line's length
// and the memory a few times it whatever the line holds: a cloud reply's
// whole document of secret fields is logged too. A shorter value is masked
// only after its name, since as a token it would match ordinary words and
// numbers ("0", "abc").
std::string redactLine(std::string_view line) {
    CoveredRuns runs(line.size());
    SearchedValues searched(line);
    bool anyValue = false;
    forEachFieldValue(line, [&](std::size_t begin, std::size_t end) {
        anyValue = true;
        runs.cover(begin, end);
        if (end - begin >= kShortestSecret) {
            searched.add(begin, end);
        }
    });
    {
        std::scoped_lock lock(gMutex);
        if (!anyValue && gSecrets.empty()) {
            return std::string(line);
        }
    }
    std::vector<SearchedValues::Value> values = searched.take();
    auto text = [&](SearchedValues::Value value) {
        return line.substr(value.begin, value.end - value.begin);
    };
    const std::size_t passBytes = std::max(kLeastPassBytes, kPassBytesPerChar * line.size());
    // A text has a symbol a character at least: one far too long is not
    // counted.
    auto fitsAPass = [&](std::string_view text, bool wholeToken) {
        return SecretMatcher::bytesFor(1, text.size()) <= passBytes &&
               SecretMatcher::bytesFor(1, SecretMatcher::symbolsOf(text, wholeToken)) <= passBytes;
    };
    auto findAlone = [&](std::string_view text, bool wholeToken) {
        runs.startPass(text.size());
        findEach(line, text, wholeToken, [&](std::size_t begin, std::size_t end) {
            runs.add(begin, end);
        });
        runs.endPass();
    };
    // The values too long for a pass's matcher: a few at most, since they
    // are parts of the line.
    std::size_t kept = 0;
    for (const SearchedValues::Value value : values) {
        if (fitsAPass(text(value), true)) {
            values[kept++] = value;
        } else {
            findAlone(text(value), true);
        }
    }
    values.resize(kept);
    std::size_t next = 0;
    // The first pass looks for the registered secrets too, but for those that
    // cannot stand on the line or are too long for its matcher.
    for (bool first = true; first || next < values.size(); first = false) {
        std::size_t last = next;
        std::size_t symbols = 0;
        for (; last < values.size(); ++last) {
            const std::size_t more = SecretMatcher::symbolsOf(text(values[last]), true);
            if (last > next &&
                SecretMatcher::bytesFor(last + 1 - next, symbols + more) > passBytes) {
                break;
            }
            symbols += more;
        }
        SecretMatcher matcher;
        if (first) {
            std::scoped_lock lock(gMutex);
            std::size_t secrets = 0;
            for (const std::string& secret : gSecrets) {
                if (secret.size() <= line.size() && fitsAPass(secret, false)) {
                    ++secrets;
                    symbols += SecretMatcher::symbolsOf(secret, false);
                }
            }
            matcher.reserve(secrets + last - next, symbols);
            for (const std::string& secret : gSecrets) {
                if (secret.size() <= line.size() && fitsAPass(secret, false)) {
                    matcher.add(secret, false);
                }
            }
        } else {
            matcher.reserve(last - next, symbols);
        }
        for (; next < last; ++next) {
            matcher.add(text(values[next]), true);
        }
        if (matcher.empty()) {
            continue;
        }
        matcher.link();
        runs.startPass(matcher.longest());
        matcher.find(line, [&](std::size_t begin, std::size_t end) { runs.add(begin, end); });
        runs.endPass();
    }
    {
        std::scoped_lock lock(gMutex);
        for (const std::string& secret : gSecrets) {
            if (secret.size() <= line.size() && !fitsAPass(secret, false)) {
                findAlone(secret, false);
            }
        }
    }
    return runs.masked(line);
}

namespace {

// Whether a line would reach anyone: a sink, or a target that writes it.
// A line that goes nowhere is not built: masking and escaping a long one
// (a listing's reply of megabytes) takes memory several times its size.
bool wanted(bool trace) {
    std::scoped_lock lock(gMutex);
    return gSink != nullptr || (gTarget != Target::None && (!trace || gTrace));
}

void writeLine(std::string_view line, bool trace) {
    if (!wanted(trace)) {
        return;
    }
    // Line ends are the writer's: a trailing newline of a format is dropped.
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    // A log line is one line: the texts it carries (a name a peer chose, a
    // service's reply) may hold line breaks and a terminal's control
    // sequences, written as escapes; tabs and backslashes stay.
    write(lineEscaped(redactLine(line), "\t\\"), trace);
}

}  // namespace

void logLine(std::string_view line) {
    writeLine(line, false);
}

void traceLine(std::string_view line) {
    writeLine(line, true);
}

void setLogTrace(bool on) {
    std::scoped_lock lock(gMutex);
    gTrace = on;
}

void logf(const char* format, ...) {
    if (!wanted(false)) {
        return;
    }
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

bool logGoesToStderr() {
    std::scoped_lock lock(gMutex);
    return gTarget == Target::Stderr;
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
