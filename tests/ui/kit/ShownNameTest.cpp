#include <gtest/gtest.h>

#include <string>

#include "platform/TextUtil.h"
#include "ui/kit/ShownName.h"

namespace {

// Every character that would break a line, vanish or pass for a blank shows
// as a mark of its own; the rest of the name stays as it is.
TEST(ShownName, ControlCharactersShowAsMarksOfTheirOwn) {
    struct Case {
        std::string name;
        const char* shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"tab\there", "tab\u2409here"},
        {"line\nfeed", "line\u240Afeed"},
        {"carriage\rreturn", "carriage\u240Dreturn"},
        {"both\r\nends", "both\u240D\u240Aends"},
        {std::string("nul\0byte", 8), "nul\u2400byte"},
        {"bell\x07 escape\x1b delete\x7f", "bell\u2407 escape\u241B delete\u2421"},
        {"back\\slash", "back\\slash"},
        {".hidden", ".hidden"},
        {"旅行\t计划", "旅行\u2409计划"},
        // A line break of Unicode's own, and a control of the second set.
        {"line\u2028separator\u2029paragraph\u0085next", "line\uFFFDseparator\uFFFDparagraph\uFFFDnext"},
        // A direction control would turn round what the screen puts after
        // the name ("Dee\u202egnp.exe的 iPhone" shown as "Dee的exe.png").
        {"Dee\u202egnp.exe", "Dee\uFFFDgnp.exe"},
        {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061c", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\u2027\u2030\u2065\u206a\u200d", "\u2027\u2030\u2065\u206a\u200d"},
        // Bytes that are not UTF-8.
        {"\xff\xfe.txt", "\uFFFD\uFFFD.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::shownName(c.name), QString::fromUtf8(c.shown));
        EXPECT_EQ(kit::shownName(QString::fromUtf8(c.name.data(),
                                                   static_cast<qsizetype>(c.name.size()))),
                  QString::fromUtf8(c.shown));
    }
}

// One rule for the marks: what the screens show of a name is what a file
// stored under it holds, but for "\\" and "/", which a screen shows as
// they are.
TEST(ShownName, AScreenShowsTheMarksAStoredNameHas) {
    const std::string names[] = {
        std::string("a\0b\x01"
                    "c\td\ne\rf\x1f\x7f.txt",
                    17),
        "second\u0080set\u0085of\u009bcontrols",
        "\xff\xfe.txt",
        "\xe4\xb8.txt",      // cut short
        "\xed\xa0\x80.txt",  // a surrogate
        "\xc0\xaf.txt",      // too long a form
        "照片 (1).jpg",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(kit::shownName(name),
                  QString::fromStdString(platform::withVisibleMarks(name, "\\/")));
    }
}

}  // namespace
