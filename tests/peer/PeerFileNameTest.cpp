#include "peer/PeerFileName.h"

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
