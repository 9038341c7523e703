#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/Text.h"

// Longest file name the engine writes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The last component of a path: what follows its last "/", trailing
// slashes ignored ("/" stays "/", the empty text stays empty).
std::string lastPathComponent(std::string_view path);

// The local file name for a name that came from a peer: its part after the
// last "/" or "\", without NUL and control characters, cut to at most
// kMaxFileNameBytes bytes (keeping a short extension and whole UTF-8
// characters). None when nothing usable is left, or only "." or "..".
// Whatever the peer wrote, the result names a file inside the folder it is
// joined to.
Text safeFileName(std::string_view name);

// Whether a name from a peer may be used as it stands: it is its own safe
// form (no "/", "\", NUL or control character, not "." or "..", at most
// kMaxFileNameBytes bytes).
bool isSafeFileName(std::string_view name);

// The request path under which a file of this name is uploaded: "/" and the
// name with every character that a URL would read otherwise ("%", "?", "#",
// "/", blanks, bytes outside ASCII) percent-escaped, so that the receiving
// server decodes exactly the name back.
std::string uploadPath(std::string_view name);
