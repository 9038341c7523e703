#pragma once

#include <signal.h>

namespace platform {

// A write to a closed pipe or socket (SIGPIPE), or past the file size limit
// (SIGXFSZ), fails with its errno value (EPIPE, EFBIG) instead of ending the
// process: the program says what failed and keeps what it had. Called once
// at the start of main, before any thread starts.
inline void ignoreWriteSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
