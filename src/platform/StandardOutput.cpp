#include "platform/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

int flushStandardOutput() {
    // A write that failed before (the stream keeps its error, not its
    // reason) left its reason in errno: callers flush right after writing.
    const int earlier = errno;
    if (std::fflush(stdout) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (std::ferror(stdout)) {
        return earlier != 0 ? earlier : EIO;
    }
    return 0;
}

void sayStandardOutputLost(const char* program, int error) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 std::strerror(error));
}

}  // namespace platform
