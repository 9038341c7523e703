#pragma once

#include <sys/types.h>

namespace platform {

// What a file is, for a person: "a plain file", "a folder", "a FIFO (a named
// pipe)", "a device", "a socket", "a symbolic link", else "not a plain
// file". One wording wherever a program says what stands at a name.
const char* fileKindInWords(mode_t mode);

}  // namespace platform
