/*
 * Gathers output in one buffer and writes it to the descriptor in large pieces, so what is still
 * gathered needs a flush before the run ends. The first failed write is kept and stops all later
 * ones, and the loss is said once.
 */
#include "kestrova-cloud/CliOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrova-cloud/CloudCli.h"

namespace {

// Gathered until this much waits: a listing of a large folder is not
// written line by line.
constexpr std::size_t kGathered = 64 * 1024;

std::string gPending;
int gLostError = 0;
bool gLossSaid = false;

// Writes the bytes whole to standard output; false (with the first
// failure kept) when it cannot.
bool writeOut(std::string_view bytes) {
    // After one failure nothing more is tried, so later output cannot follow a gap and the first
    // errno stays.
    if (gLostError != 0) {
        return false;
    }
    while (!bytes.empty()) {
        ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes sets no errno, so EIO stands in and the loop cannot spin.
        if (wrote <= 0) {
            gLostError = wrote < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

void sayOnStandardError(const char* more) {
    if (gLossSaid) {
        return;
    }
    gLossSaid = true;
    const std::string& command = CloudCli::commandName();
    std::fprintf(stderr, "kestrova-cloud: %s%scannot write to standard output: %s%s\n",
                 command.c_str(), command.empty() ? "" : ": ", std::strerror(gLostError), more);
    std::fflush(stderr);
}

}  // namespace

namespace cli_output {

void line(std::string_view text) {
    gPending.append(text);
    gPending += '\n';
    // With 65530 bytes waiting, a five-byte line and its end make 65536, which is written at once.
    if (gPending.size() >= kGathered) {
        flush();
    }
}

void text(std::string_view text) {
    gPending.append(text);
    if (gPending.size() >= kGathered) {
        flush();
    }
}

void lineNow(std::string_view text) {
    std::string whole(text);
    whole += '\n';
    // Joins what is gathered, to keep the order.
    gPending += whole;
    if (flush()) {
        return;
    }
    sayOnStandardError("; its lines are given here instead");
    std::fputs(whole.c_str(), stderr);
    std::fflush(stderr);
}

bool flush() {
    std::string bytes;
    // Emptied before the write: bytes that fail are dropped, not retried.
    bytes.swap(gPending);
    return writeOut(bytes);
}

int lostError() {
    return gLostError;
}

void sayLoss() {
    if (gLostError != 0) {
        sayOnStandardError("");
    }
}

}  // namespace cli_output
