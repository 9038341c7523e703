/*
 * Gathers printed text in one buffer for the process and writes it to the standard output
 * descriptor, either when enough waits or when a caller asks for it now. The first failure is
 * latched, and from then on flushing discards the text instead of writing it. Public calls take
 * the mutex once and the helpers expect it held; it is not recursive, so a helper must not call
 * back into the public functions.
 */
#include "platform/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Gathered until this much waits.
constexpr std::size_t kGathered = 64 * 1024;

struct State {
    std::mutex mutex;
    std::string speaker;  // under mutex, as all below
    std::string pending;
    int lostError = 0;
    bool lossSaid = false;
};

State& state() {
    // Never destroyed: a thread may still say something while the process
    // ends.
    static auto* s = new State;
    return *s;
}

// Writes the bytes whole to standard output; false (with the first
// failure kept) when it cannot. Under the state's mutex.
bool writeOut(State& s, std::string_view bytes) {
    if (s.lostError != 0) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A zero return sets no errno, so EIO stands in; without this case the loop could spin
        // forever.
        if (wrote <= 0) {
            s.lostError = wrote < 0 ? errno : EIO;
            return false;
        }
        // A write may take only a part: after 1000 of 4000 bytes the loop goes on with the other
        // 3000.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

bool flushLocked(State& s) {
    std::string bytes;
    // Emptied before the write, so bytes are not offered twice and the buffer does not keep
    // growing after a loss.
    bytes.swap(s.pending);
    return writeOut(s, bytes);
}

// Under the state's mutex.
void sayLossLocked(State& s, const char* more) {
    if (s.lostError == 0 || s.lossSaid) {
        return;
    }
    s.lossSaid = true;
    std::fprintf(stderr, "%s: cannot write to standard output: %s%s\n", s.speaker.c_str(),
                 std::strerror(s.lostError), more);
    std::fflush(stderr);
}

void gather(State& s, std::string_view text, bool lineEnd) {
    s.pending.append(text);
    if (lineEnd) {
        s.pending += '\n';
    }
    // Tested after appending, so a piece is not split here: 65000 bytes waiting and 1000 more go
    // out together as 66000.
    if (s.pending.size() >= kGathered) {
        flushLocked(s);
    }
}

}  // namespace

void StandardOutput::setSpeaker(std::string speaker) {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    s.speaker = std::move(speaker);
}

void StandardOutput::write(std::string_view text) {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    gather(s, text, false);
}

void StandardOutput::line(std::string_view text) {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    gather(s, text, true);
}

void StandardOutput::lineNow(std::string_view text) {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    std::string whole(text);
    whole += '\n';
    // Joins the end of the gathered text to keep the order of output. The separate copy is still
    // needed below, because flushing empties the buffer.
    s.pending += whole;
    if (flushLocked(s)) {
        return;
    }
    sayLossLocked(s, "; its lines are given here instead");
    std::fputs(whole.c_str(), stderr);
    std::fflush(stderr);
}

bool StandardOutput::flush() {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    return flushLocked(s);
}

int StandardOutput::lostError() {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    return s.lostError;
}

void StandardOutput::markLost(int error) {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    // The first reason wins, and a zero is replaced because it would read as no loss.
    if (s.lostError == 0) {
        s.lostError = error != 0 ? error : EIO;
    }
}

void StandardOutput::sayLoss() {
    State& s = state();
    std::scoped_lock lock(s.mutex);
    sayLossLocked(s, "");
}

}  // namespace platform
