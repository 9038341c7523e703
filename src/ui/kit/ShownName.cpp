/*
 * Turns a UTF-8 name into display text; the QString form converts and forwards to it.
 */
#include "ui/kit/ShownName.h"

#include <string>

#include "platform/TextUtil.h"

namespace kit {

QString shownName(std::string_view utf8) {
    return QString::fromStdString(platform::shownText(utf8));
}

QString shownName(const QString& text) {
    return shownName(text.toStdString());
}

}  // namespace kit
