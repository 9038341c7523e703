/*
 * Tests the file type bits of a mode and returns a string literal, which the caller must not free.
 */
#include "platform/FileKind.h"

#include <sys/stat.h>

namespace platform {

const char* fileKindInWords(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a plain file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (a named pipe)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    // Needs a mode from lstat() or the like, as stat() follows links.
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    return "not a plain file";
}

}  // namespace platform
