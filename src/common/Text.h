#pragma once

#include <optional>
#include <string>

// A text that may be missing. Records keep "missing" apart from "empty"
// because the system writes a missing text as "(null)" in its documents and
// history rows.
using Text = std::optional<std::string>;

// The text as the system formats it: "(null)" when missing.
inline std::string textOrNull(const Text& text) {
    return text ? *text : std::string("(null)");
}
