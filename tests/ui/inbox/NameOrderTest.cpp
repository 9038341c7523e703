#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/inbox/LocalFileNameOrder.h"
#include "ui/inbox/LocalFileTableViewController.h"
#include "ui/inbox/PinyinInitials.h"

namespace {

// Initials of readings written down from a Mandarin dictionary (Xinhua
// Zidian), one character per line, never derived from the table.
struct Initial {
    const char* character;
    char letter;
};
const Initial kDictionary[] = {
    {"一", 'y'}, {"丁", 'd'}, {"中", 'z'}, {"人", 'r'}, {"件", 'j'}, {"国", 'g'}, {"图", 't'},
    {"小", 'x'}, {"啊", 'a'}, {"视", 's'}, {"齐", 'q'}, {"龥", 'y'}, {"爱", 'a'}, {"八", 'b'},
    {"草", 'c'}, {"东", 'd'}, {"饿", 'e'}, {"飞", 'f'}, {"狗", 'g'}, {"好", 'h'}, {"家", 'j'},
    {"看", 'k'}, {"来", 'l'}, {"猫", 'm'}, {"你", 'n'}, {"欧", 'o'}, {"朋", 'p'}, {"去", 'q'},
    {"日", 'r'}, {"水", 's'}, {"天", 't'}, {"我", 'w'}, {"学", 'x'}, {"月", 'y'}, {"在", 'z'},
    {"鸭", 'y'}, {"书", 's'}, {"照", 'z'}, {"片", 'p'}, {"文", 'w'}, {"档", 'd'}, {"音", 'y'},
    {"乐", 'l'}, {"电", 'd'}, {"影", 'y'}, {"龙", 'l'}, {"鹅", 'e'}, {"熊", 'x'},
};

char16_t unitOf(const char* utf8) {
    const QString text = QString::fromUtf8(utf8);
    EXPECT_EQ(text.size(), 1) << utf8;
    return text.at(0).unicode();
}

}  // namespace

TEST(InboxInitials, AgreeWithTheDictionary) {
    for (const auto& entry : kDictionary) {
        SCOPED_TRACE(entry.character);
        EXPECT_EQ(LocalFileTableViewController::pinyinFirstLetter(unitOf(entry.character)),
                  entry.letter);
    }
}

TEST(InboxInitials, UnitsOutsideTheIdeographsHaveNoLetter) {
    const char16_t outside[] = {u'A', u'z', u'1', u'.', 0x4DFF, 0x9FA6, 0xF900, 0x3042, 0xFFFD};
    for (char16_t unit : outside) {
        SCOPED_TRACE(static_cast<int>(unit));
        EXPECT_EQ(LocalFileTableViewController::pinyinFirstLetter(unit), '#');
    }
}

TEST(InboxInitials, EveryIdeographHasALowerCaseLetterButIUOrV) {
    ASSERT_EQ(kInboxPinyinInitials[kInboxPinyinCount], '\0');
    for (std::size_t i = 0; i < kInboxPinyinCount; ++i) {
        const char c = kInboxPinyinInitials[i];
        ASSERT_TRUE(c >= 'a' && c <= 'z' && c != 'i' && c != 'u' && c != 'v')
            << "U+" << std::hex << (0x4E00 + i) << " '" << c << "'";
    }
}

TEST(InboxNameOrder, ChineseNamesSortByTheirInitials) {
    std::vector<std::string> paths = {"/r/b.txt", "/r/A.txt", "/r/中.txt", "/r/啊.txt"};
    LocalFileNameOrder::sortPaths(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/A.txt", "/r/啊.txt", "/r/b.txt", "/r/中.txt"}));
    EXPECT_EQ(LocalFileNameOrder::comparedName("/x/中文.txt"), QStringLiteral("zw.txt"));
}

TEST(InboxNameOrder, ComparesByNameInCodePointOrder) {
    struct Case {
        std::string earlier;
        std::string later;
    };
    const Case cases[] = {
        {"/z/Zebra.png", "/a/apple.png"},  // upper case before lower case
        {"/b/a.txt", "/a/b.txt"},          // the folder does not count
        {"/a/10.txt", "/a/9.txt"},         // character by character, not by number
        {"/a/x.txt1", "/a/x1.txt"},        // '.' (U+002E) before '1' (U+0031)
        {"/a/龥.txt", "/a/中.txt"},        // y before z
        {"/a/e.txt", "/a/é.txt"},          // '.' before the combining accent
        {"/a/é.txt", "/a/f.txt"},          // é is e and an accent
        {"/a/z.txt", "/b/中.txt"},         // the last row: the same compared name
    };
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].earlier + " < " + cases[i].later);
        EXPECT_TRUE(LocalFileNameOrder::less(cases[i].earlier, cases[i].later));
        EXPECT_FALSE(LocalFileNameOrder::less(cases[i].later, cases[i].earlier));
    }
    // The same compared name: equal for the order, the path decides.
    const auto& same = cases[std::size(cases) - 1];
    EXPECT_EQ(LocalFileNameOrder::sortKey(same.earlier), LocalFileNameOrder::sortKey(same.later));
}

TEST(InboxNameOrder, CanonicallyEquivalentNamesCompareEqual) {
    // é precomposed and as e with a combining acute; Å as the letter and as
    // the angstrom sign; a Hangul syllable and its jamo.
    const std::pair<std::string, std::string> pairs[] = {
        {"/a/caf\u00e9.txt", "/b/cafe\u0301.txt"},
        {"/a/\u00c5.txt", "/b/\u212b.txt"},
        {"/a/\uac00.txt", "/b/\u1100\u1161.txt"},
    };
    for (const auto& [one, other] : pairs) {
        SCOPED_TRACE(one);
        EXPECT_EQ(LocalFileNameOrder::sortKey(one), LocalFileNameOrder::sortKey(other));
    }
    EXPECT_NE(LocalFileNameOrder::sortKey("/a/e.txt"), LocalFileNameOrder::sortKey("/a/E.txt"));
}

TEST(InboxNameOrder, NamesThatAreNotUtf8OrVeryLongStillSort) {
    std::string han;
    for (int i = 0; i < 85; ++i) {
        han += "中";  // 255 bytes
    }
    const std::string longLatin(255, 'b');
    std::vector<std::string> paths = {"/r/\xff\xfe.bin", "/r/" + longLatin, "/r/a\x80.txt",
                                      "/r/\xc3.txt", "/r/" + han};
    LocalFileNameOrder::sortPaths(paths);
    // Bytes that do not decode compare as U+FFFD, after every letter.
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/a\x80.txt", "/r/" + longLatin, "/r/" + han,
                                               "/r/\xc3.txt", "/r/\xff\xfe.bin"}));
    EXPECT_EQ(LocalFileNameOrder::comparedName("/r/" + han), QString(85, QChar('z')));
}
