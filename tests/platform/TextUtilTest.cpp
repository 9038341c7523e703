#include "platform/TextUtil.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The Turkish character type of the C library for this thread while it
// lives: the system's when it has one, else one generated into a temporary
// folder (localedef, from the sources of Debian's package locales), so that
// the machine is left as it was.
class TurkishCtype {
public:
    TurkishCtype() {
        mLocale = ::newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", nullptr);
        if (mLocale == nullptr) {
            generate();
        }
        if (mLocale != nullptr) {
            mPrevious = ::uselocale(mLocale);
        }
    }
    ~TurkishCtype() {
        if (mLocale != nullptr) {
            ::uselocale(mPrevious);
            ::freelocale(mLocale);
        }
    }
    TurkishCtype(const TurkishCtype&) = delete;
    TurkishCtype& operator=(const TurkishCtype&) = delete;
    explicit operator bool() const { return mLocale != nullptr; }

private:
    void generate() {
        const auto made = mDir.path() / "tr_TR.UTF-8";
        testing_support::runCommand("timeout 120 localedef -i tr_TR -f UTF-8 '" + made.string() +
                                    "' >/dev/null 2>&1");
        if (!std::filesystem::exists(made / "LC_CTYPE")) {
            return;
        }
        const char* given = std::getenv("LOCPATH");
        const std::optional<std::string> before =
            given != nullptr ? std::optional<std::string>(given) : std::nullopt;
        ::setenv("LOCPATH", mDir.path().c_str(), 1);
        // The C library keeps the search path it read from LOCPATH for the
        // life of the process: not a leak of ours.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        mLocale = ::newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        if (before) {
            ::setenv("LOCPATH", before->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }

    testing_support::TempDir mDir;
    locale_t mLocale = nullptr;
    locale_t mPrevious = nullptr;
};

TEST(TextUtilTest, PercentDecodingRefusesCutOrNonHexEscapes) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", std::string()},
        {"plain/name.txt", std::string("plain/name.txt")},
        {"a%20b%2Fc", std::string("a b/c")},
        {"%e4%B8%AD", std::string("\xe4\xb8\xad")},
        {"%00x", std::string("\0x", 2)},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::percentDecoded(c.text), c.decoded) << c.text;
    }
}

TEST(TextUtilTest, Utf8CheckRefusesMalformedOverlongAndSurrogateForms) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {"\xc3\xa9", true},
        {"\xe4\xb8\xad", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},              // cut short
        {"\xe4\xb8", false},          // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xff", false},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(platform::isUtf8(bytes), valid) << testing::PrintToString(bytes);
    }
}

TEST(TextUtilTest, ALineEscapeKeepsAnyTextOnOneLineAndOneField) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 照片.txt", "plain 照片.txt"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"back\\slash", "back\\\\slash"},
        {std::string("\0\x01\x1b[2K\x7f", 7), "\\x00\\x01\\x1b[2K\\x7f"},
        {"Eve\nkestrova: leaving with exit status 0: fake",
         "Eve\\nkestrova: leaving with exit status 0: fake"},
        // A control of the second set (here NEL and CSI) acts on a terminal
        // as a control sequence does: each of its bytes is escaped.
        {"a\u0085b\u009b2Kc\u00a0d", "a\\xc2\\x85b\\xc2\\x9b2Kc\u00a0d"},
        // So is each byte that is not UTF-8 (a lone C1 byte among them).
        {"\xff\xfe", "\\xff\\xfe"},
        {"n\x9bu\xe4\xb8.txt", "n\\x9bu\\xe4\\xb8.txt"},
        {"\xed\xa0\x80\xc0\xaf", "\\xed\\xa0\\x80\\xc0\\xaf"},
        // A direction control turns what follows it round on a terminal
        // ("gpj.exe" shown as "exe.jpg"): escaped too, the letters around
        // it kept, and so are the characters numbered next to the controls.
        {"a\u202egpj.exe", "a\\xe2\\x80\\xaegpj.exe"},
        {"\u202a\u202b\u202c\u202d", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"\u2066\u2067\u2068\u2069", "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        {"\u200e\u200f\u061c", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        {"\u2027\u2030\u2065\u206a\u200d", "\u2027\u2030\u2065\u206a\u200d"},
        // A line or paragraph separator ends the line on a terminal or in
        // an editor as a line end does.
        {"a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(platform::lineEscaped(text), escaped) << testing::PrintToString(text);
    }
    // What a line keeps as it is (a log line keeps its tabs and
    // backslashes) is still escaped where it is not UTF-8.
    EXPECT_EQ(platform::lineEscaped("a\tb\\c\n\x85", "\t\\"), "a\tb\\c\\n\\x85");
}

TEST(TextUtilTest, XmlCarriesEveryCharacterButSomeControlsNonCharactersAndBadBytes) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"plain\t\n\r 名字\x7f\u0085.txt", std::string::npos},
        {"ab\x01", 2},
        {std::string("a\0", 2), 1},
        {"名\xef\xbf\xbe", 3},
        {"\xef\xbf\xbf", 0},
        {"ok\xff", 2},
        {"\xe4\xb8", 0},
    };
    for (const auto& [text, first] : cases) {
        EXPECT_EQ(platform::firstNotXmlCarried(text), first) << testing::PrintToString(text);
    }
}

TEST(TextUtilTest, WhatAFileNameShouldNotHoldIsMarkedEachByAMarkOfItsOwn) {
    const std::pair<std::string, std::string> cases[] = {
        {"photo 照片.jpg", "photo 照片.jpg"},
        {std::string("\0\x01\t\n\r\x1f\x7f", 7), "␀␁␉␊␍␟␡"},
        {"a\\b/c", "a＼b／c"},
        {"\xff\xe4\xb8.txt", "���.txt"},
        {"\xed\xa0\x80", "���"},  // a surrogate, byte by byte
        // The second set of controls has no pictures.
        {"a\u0080b\u0085c\u009fd\u00a0e", "a�b�c�d\u00a0e"},
    };
    for (const auto& [text, marked] : cases) {
        EXPECT_EQ(platform::withVisibleMarks(text), marked) << testing::PrintToString(text);
    }
    EXPECT_EQ(platform::withVisibleMarks("a\tb\\c\x01", "\t\\"), "a\tb\\c␁");
    EXPECT_EQ(platform::withVisibleMarks("a\u0085\x01", {}, platform::SecondSet::Kept), "a\u0085␁");
}

TEST(TextUtilTest, AMarkMayStandForAnotherText) {
    const std::pair<std::string, bool> cases[] = {
        {"plain 照片.txt", false},
        {"a␀b", true},
        {"a␉b", true},
        {"␡", true},
        {"a＼b", true},
        {"a／b", true},
        {"bad�.txt", true},
        {"\u2422", false},
        {"\uff3d", false},
    };
    for (const auto& [text, marked] : cases) {
        EXPECT_EQ(platform::holdsVisibleMark(text), marked) << text;
    }
}

TEST(TextUtilTest, AnAttributeValueCarriesTabsAndLineEndsAsReferences) {
    EXPECT_EQ(platform::xmlAttributeEscaped("a\tb\nc\rd<&\"'>"),
              "a&#9;b&#10;c&#13;d&lt;&amp;&quot;&apos;&gt;");
    EXPECT_EQ(platform::xmlAttributeEscaped("&#9;"), "&amp;#9;");
    EXPECT_EQ(platform::xmlAttributeEscaped(""), "");
}

// Header and field names, file name extensions and hex digits compare in
// ASCII whatever the locale the process runs in (the application takes it
// from the environment): under Turkish the C library lowers "I" to no ASCII
// letter (a dotless i) and raises "i" to none either.
TEST(TextUtilTest, AsciiCaseHoldsUnderTheTurkishLocale) {
    TurkishCtype turkish;
    if (!turkish) {
        GTEST_SKIP() << "no tr_TR.UTF-8 locale: the system has none installed, and none could be "
                        "generated (localedef with the sources of the package locales)";
    }
    ASSERT_NE(std::tolower('I'), 'i') << "the C library lowers as ASCII does here";
    EXPECT_EQ(platform::asciiLower('I'), 'i');
    EXPECT_EQ(platform::asciiUpper('i'), 'I');
    EXPECT_EQ(platform::toLower("IMG.GIF .HEIC \xc4\xb0"), "img.gif .heic \xc4\xb0");
    EXPECT_EQ(platform::toUpper("a1:b2:ci \xc4\xb1"), "A1:B2:CI \xc4\xb1");
    EXPECT_TRUE(platform::equalsIgnoreCase("If-Modified-Since", "IF-MODIFIED-SINCE"));
    EXPECT_TRUE(platform::equalsIgnoreCase("Content-Disposition", "content-dIsposition"));
    EXPECT_FALSE(platform::equalsIgnoreCase("I", "\xc4\xb1"));
    EXPECT_EQ(platform::hexValue('I'), -1);
    EXPECT_EQ(platform::hexValue('F'), 15);
}

TEST(TextUtilTest, Utf8CutNeverSplitsASequence) {
    const std::string text = "a\xe4\xb8\xad\xc3\xa9";
    EXPECT_EQ(platform::cutUtf8(text, 10), text);
    EXPECT_EQ(platform::cutUtf8(text, 4), "a\xe4\xb8\xad");
    EXPECT_EQ(platform::cutUtf8(text, 3), "a");
    EXPECT_EQ(platform::cutUtf8(text, 5), "a\xe4\xb8\xad");
    EXPECT_EQ(platform::cutUtf8(text, 0), "");
}

}  // namespace
