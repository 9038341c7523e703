#include "peer/PeerFileName.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextUtil.h"

TEST(PeerFileNameTest, ThePeersWholeNameIsKeptWithVisibleMarksForWhatCannotStand) {
    const std::string chinese = "照片";  // 6 bytes
    struct Case {
        std::string name;
        Text safe;
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"我的 照片.jpg", "我的 照片.jpg"},
        {"/etc/passwd", "／etc／passwd"},
        {"../../x.jpg", "..／..／x.jpg"},
        // Not cut to what follows the last backslash: "c\d.txt" is no
        // other file's "d.txt".
        {"c\\d.txt", "c＼d.txt"},
        {"C:\\Users\\me\\x.jpg", "C:＼Users＼me＼x.jpg"},
        {"a/..", "a／.."},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"dir/", "dir／"},
        {std::string("\x01\x1f\x7f", 3), "␁␟␡"},
        {std::string("a\0b\tc\r\nd", 8), "a␀b␉c␍␊d"},
        {"t\tab.txt", "t␉ab.txt"},
        // The second set of controls has no pictures: each is marked as a
        // screen shows it.
        {"c\u0085d\u009b.txt", "c�d�.txt"},
        // Each byte that is not UTF-8 is a mark of its own.
        {"n\xff\xfeu.txt", "n��u.txt"},
        {"\xe4\xb8.txt", "��.txt"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::string(255, 'a')},
        {std::string(300, 'a') + ".jpeg", std::string(250, 'a') + ".jpeg"},
        {std::string(300, 'a') + "." + std::string(40, 'e'), std::string(255, 'a')},
        // A mark takes three bytes: the name is cut after it is made.
        {std::string(250, 'a') + "\t.txt", std::string(250, 'a') + ".txt"},
        // Cut between characters, never inside one.
        {std::string(250, 'a') + chinese + ".png", std::string(250, 'a') + ".png"},
        {std::string(251, 'a') + chinese, std::string(251, 'a') + "照"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text safe = safeFileName(c.name);
        EXPECT_EQ(safe, c.safe);
        if (safe) {
            EXPECT_LE(safe->size(), kMaxFileNameBytes);
            EXPECT_EQ(safe->find_first_of(std::string("/\\\0", 3)), std::string::npos);
            EXPECT_TRUE(platform::isUtf8(*safe));
            EXPECT_TRUE(isSafeFileName(*safe));
        }
        EXPECT_EQ(isSafeFileName(c.name), safe == c.name);
    }
}

TEST(PeerFileNameTest, AnOfferCarriesEveryLocalNameAsAFileOfItsOwn) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {{"/a/y.bin", "/b/y.bin"}, {"y.bin", "y (1).bin"}},
        {{"/a/y.bin", "/b/y.bin", "/c/y.bin"}, {"y.bin", "y (1).bin", "y (2).bin"}},
        // A later file's own name is never given to an earlier one.
        {{"/a/y.bin", "/b/y.bin", "/c/y (1).bin"}, {"y.bin", "y (2).bin", "y (1).bin"}},
        {{"/a/.hidden", "/b/.hidden"}, {".hidden", ".hidden (1)"}},
        {{"/a/y.tar.gz", "/b/y.tar.gz"}, {"y.tar.gz", "y.tar (1).gz"}},
        {{"/a/noext", "/b/noext"}, {"noext", "noext (1)"}},
        // Tab and line ends travel as they are; what an offer cannot
        // carry is marked.
        {{"/a/t\tab\n.txt", "/a/c\x01" "d.txt", "/a/n\xffu.txt"},
         {"t\tab\n.txt", "c␁d.txt", "n�u.txt"}},
        {{"/a/c\x01" "d.txt", "/b/c␁d.txt"}, {"c␁d.txt", "c␁d (1).txt"}},
        // An offer carries the second set of controls as it is.
        {{"/a/c\u0085d.txt"}, {"c\u0085d.txt"}},
        // A backslash travels as it is, unless the server would read the
        // upload's path as another: then each is marked.
        {{"/a/c\\d.txt", "/a/c\\\\d.txt", "/a/..\\x", "/a/x\\..\\y"},
         {"c\\d.txt", "c＼＼d.txt", "..＼x", "x＼..＼y"}},
        {{"/a/" + std::string(255, 'n'), "/b/" + std::string(255, 'n')},
         {std::string(255, 'n'), std::string(251, 'n') + " (1)"}},
        {{"/a/" + std::string(250, 'n') + ".txt", "/b/" + std::string(250, 'n') + ".txt"},
         {std::string(250, 'n') + ".txt", std::string(247, 'n') + " (1).txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.back());
        EXPECT_EQ(offeredNames(c.paths), c.offered);
    }
}

TEST(PeerFileNameTest, TheLastComponentIsWhatFollowsTheLastSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.jpg", "b.jpg"}, {"b.jpg", "b.jpg"}, {"/a/b/", "b"}, {"/", "/"}, {"", ""},
        {"a\\b", "a\\b"},      {"//x//", "x"},
    };
    for (const auto& [path, last] : cases) {
        EXPECT_EQ(lastPathComponent(path), last) << path;
    }
}

// A file whose name had to be changed to be kept, or holds a mark that a
// sender may have put for what its offer could not carry, is kept apart:
// other names may have become the same.
TEST(PeerFileNameTest, ANameThatMayStandForOthersIsKeptApart) {
    const std::pair<std::string, bool> cases[] = {
        {"plain.txt", false},   {"照片 (1).jpg", false},
        {".hidden", false},     {std::string(255, 'n'), false},
        {"c\\d.txt", true},     {"c＼d.txt", true},
        {"a／b.txt", true},     {"t\tab.txt", true},
        {"t␉ab.txt", true},     {"ctl␡.txt", true},
        {"bad\xff.txt", true},  {"bad�.txt", true},
        {"c\u0085d.txt", true}, {std::string(256, 'n'), true},
    };
    for (const auto& [name, apart] : cases) {
        EXPECT_EQ(keptApart(name), apart) << testing::PrintToString(name);
    }
}

// Names a peer chose to crowd one slot of a table under the standard hash
// spread over the table of new names as over any other.
TEST(PeerFileNameTest, NamesBuiltToCollideInTheStandardHashDoNotCrowdTheNewNameTable) {
    constexpr std::size_t kCount = 1000;
    std::vector<std::string> any;
    for (std::size_t i = 0; i < kCount; ++i) {
        any.push_back(std::to_string(i));
    }
    const std::size_t slots =
        std::unordered_set<std::string>(any.begin(), any.end()).bucket_count();
    std::vector<std::string> names;
    for (std::size_t i = 0; names.size() < kCount; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        if (std::hash<std::string>{}(name) % slots == 0) {
            names.push_back(name);
        }
    }
    UniqueFileNames unique(names);
    for (const auto& name : names) {
        EXPECT_EQ(unique.take(name), 0);
        EXPECT_EQ(unique.take(name), 1);
    }
    EXPECT_LE(unique.mostInOneSlot(), 16u);
}
