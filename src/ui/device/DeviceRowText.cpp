/*
 * Turns a peer's name and product type into short display texts.
 */
#include "ui/device/DeviceRowText.h"

#include "ui/kit/ShownName.h"

namespace DeviceRowText {

QString shownName(const std::string& name) {
    // The shown 64 units need at most 192 bytes of valid UTF-8, so stopping at 1024 spares work
    // without changing the visible part.
    QString text = QString::fromUtf8(
        name.data(), static_cast<qsizetype>(std::min<std::size_t>(name.size(), 1024)));
    bool cut = name.size() > 1024;
    if (text.size() > kMaxShownName) {
        int end = kMaxShownName;
        // If unit 63 opens a pair, the cut moves back to 63 units.
        if (text.at(end - 1).isHighSurrogate()) {
            --end;
        }
        text.truncate(end);
        cut = true;
    }
    text = kit::shownName(text);
    if (cut) {
        text += QChar(0x2026);
    }
    return text;
}

QString kindText(int productType) {
    switch (productType) {
        case 26:
            return "Android";
        case 25:
            return "iPhone";
        case 24:
            return "PC";
        default:
            return "Web";
    }
}

}  // namespace DeviceRowText
