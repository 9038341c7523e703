#pragma once

#include <QFont>

#include <string>

namespace kit {

// Every font name the screens use maps to a font installed from Debian,
// loaded by file path, sized in pixels, unhinted and with one fallback
// list, so that text widths are the same on every machine.
class Fonts {
public:
    static constexpr const char* kSystem = "system";
    static constexpr const char* kSystemBold = "system-bold";

    static QFont font(const std::string& name, double size);
    static QFont system(double size) { return font(kSystem, size); }
    static QFont bold(double size) { return font(kSystemBold, size); }
    // Loads the font files; false when one is missing.
    static bool load();
};

}  // namespace kit
