#include "kestrova-cloud/CliProgress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/RunLoop.h"
#include "platform/TextUtil.h"

namespace {

// How long a transfer runs before its line is shown, and how often the
// line is written again.
constexpr std::chrono::milliseconds kMoment{1000};
constexpr std::chrono::milliseconds kTick{250};
// The rate is that of the last seconds: a transfer that slows shows it.
constexpr std::chrono::seconds kRateSpan{5};
// Quiet this long, a transfer is said to be getting nothing.
constexpr std::chrono::seconds kStalled{2};

// A byte count as a person reads it, in binary units: "999 B", "1.0 KiB",
// "2.5 MiB".
std::string bytesText(double count) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (count >= 1024.0 && unit + 1 < std::size(kUnits)) {
        count /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", count);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", count, kUnits[unit]);
    }
    return text;
}

std::string durationText(std::chrono::seconds span) {
    const long long total = span.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

// The width of standard error's terminal; 80 when it does not say.
std::size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// The first bytes of text that fit in width, cut where a character begins.
std::string fitted(const std::string& text, std::size_t width) {
    if (text.size() <= width) {
        return text;
    }
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

// The line on the terminal as a signal that ends the run finds it: the
// handler may only look at this and write.
enum LineState : int { kNoLine, kLineOpen, kLineEndedBySignal };
volatile std::sig_atomic_t gLine = kNoLine;

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
// What each of them did before the line was shown.
struct sigaction gPassedOn[std::size(kStopSignals)];

struct sigaction& passedOn(int signal) {
    return gPassedOn[signal == SIGINT ? 0 : 1];
}

// A SIGINT or SIGTERM while the line is open ends the line first, so that
// whatever says the interruption next (the run itself, the shell's
// "Terminated", its prompt) starts a line of its own. The signal then goes
// on to what was in force before: held back while this runs, it is
// delivered so once this returns, and the default still ends the run by it.
void endLineOnStop(int signal) {
    if (gLine == kLineOpen) {
        gLine = kLineEndedBySignal;
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, "\n", 1);
    }
    ::sigaction(signal, &passedOn(signal), nullptr);
    ::raise(signal);
}

void endLineOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = endLineOnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        ::sigaction(signal, &action, &passedOn(signal));
    }
}

// Gives the signals back to what they did before, unless one came and
// did so already.
void passStopSignalsOn() {
    for (int signal : kStopSignals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == endLineOnStop) {
            ::sigaction(signal, &passedOn(signal), nullptr);
        }
    }
}

}  // namespace

CliProgress::CliProgress(std::string what, Sample sample)
    : mWhat(platform::lineEscaped(what)),
      mSample(std::move(sample)),
      mTerminal(::isatty(STDERR_FILENO) == 1),
      mStart(Clock::now()),
      mLastByte(mStart) {
    mSeen.emplace_back(mStart, 0);
    if (mTerminal) {
        mTimer = platform::RunLoop::current().addTimer(kTick, true, [this] { tick(false); }, this);
    }
}

CliProgress::~CliProgress() {
    end();
}

void CliProgress::end() {
    if (mEnded) {
        return;
    }
    mEnded = true;
    if (!mTerminal) {
        return;
    }
    platform::RunLoop::current().cancelOwner(this);
    if (!mShown) {
        return;
    }
    // A line a signal ended stays as it was when it came. The signals are
    // given back only once the line is ended: one meanwhile still ends it.
    if (gLine == kLineOpen) {
        tick(true);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    gLine = kNoLine;
    passStopSignalsOn();
}

void CliProgress::tick(bool last) {
    const auto now = Clock::now();
    if (!mShown && !last && now - mStart < kMoment) {
        return;
    }
    if (gLine == kLineEndedBySignal) {
        return;
    }
    const auto [done, size] = mSample();
    if (done != mLastDone) {
        mLastDone = done;
        mLastByte = now;
    }
    mSeen.emplace_back(now, done);
    while (mSeen.size() > 2 && now - mSeen[1].first >= kRateSpan) {
        mSeen.pop_front();
    }
    const double span = std::chrono::duration<double>(now - mSeen.front().first).count();
    const double rate =
        span > 0 && done >= mSeen.front().second
            ? static_cast<double>(done - mSeen.front().second) / span
            : 0.0;
    std::string figures = bytesText(static_cast<double>(done));
    if (size > 0) {
        figures += " of " + bytesText(static_cast<double>(size));
        figures += "  " + std::to_string(done >= size ? 100 : done * 100 / size) + "%";
    }
    figures += "  " + bytesText(rate) + "/s";
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - mLastByte);
    if (last) {
        figures += "  " + durationText(std::chrono::duration_cast<std::chrono::seconds>(
                              now - mStart));
    } else if (quiet >= kStalled) {
        figures += "  nothing came for " + durationText(quiet);
    } else if (size > done && rate > 0) {
        figures += "  " +
                   durationText(std::chrono::seconds(static_cast<long long>(
                       static_cast<double>(size - done) / rate + 0.5))) +
                   " left";
    }
    // The name gives way to the figures on a narrow terminal: a line that
    // wraps could not be written again in place.
    const std::size_t width = terminalWidth() - 1;
    std::string line =
        figures.size() + 2 < width ? fitted(mWhat, width - figures.size() - 2) + "  " + figures
                                   : fitted(figures, width);
    std::string padding(mShownWidth > line.size() ? mShownWidth - line.size() : 0, ' ');
    mShownWidth = line.size();
    if (!mShown) {
        mShown = true;
        endLineOnStopSignals();
    }
    // Open before a byte of it is written: a signal meanwhile ends it.
    gLine = kLineOpen;
    std::fprintf(stderr, "\r%s%s", line.c_str(), padding.c_str());
    std::fflush(stderr);
}
