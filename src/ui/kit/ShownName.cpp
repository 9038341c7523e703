#include "ui/kit/ShownName.h"

namespace kit {

namespace {

constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDelete = 0x7F;
constexpr char16_t kDeletePicture = 0x2421;

}  // namespace

QString shownName(std::string_view utf8) {
    return shownName(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString shownName(const QString& text) {
    QString shown = text;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20) {
            c = QChar(static_cast<char16_t>(kControlPictures + c.unicode()));
        } else if (c.unicode() == kDelete) {
            c = QChar(kDeletePicture);
        } else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            // The second set of controls, and Unicode's own line breaks,
            // have no pictures.
            c = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

}  // namespace kit
