#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// What a file is, for a person: "a plain file", "a folder", "a FIFO (a named
// pipe)", "a device", "a socket", "a symbolic link", else "not a plain
// file". One wording wherever a program says what stands at a name.
const char* fileKindInWords(mode_t mode);
// The same for what stands at the path, a link followed; what cannot be
// looked at reads as "not a plain file".
const char* fileKindInWordsAt(const std::string& path);

}  // namespace platform
