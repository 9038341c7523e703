#include "peer/PeerFileName.h"

#include <gtest/gtest.h>

TEST(PeerFileNameTest, ThePeersNameIsReducedToASafeBaseName) {
    const std::string chinese = "照片";  // 6 bytes
    struct Case {
        std::string name;
        Text safe;
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"我的 照片.jpg", "我的 照片.jpg"},
        {"/etc/passwd", "passwd"},
        {"../../x.jpg", "x.jpg"},
        {"C:\\Users\\me\\x.jpg", "x.jpg"},
        {"a/..", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"dir/", std::nullopt},
        {std::string("\x01\x1f\x7f", 3), std::nullopt},
        {std::string("a\0b\tc\r\nd", 8), "abcd"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::string(255, 'a')},
        {std::string(300, 'a') + ".jpeg", std::string(250, 'a') + ".jpeg"},
        {std::string(300, 'a') + "." + std::string(40, 'e'), std::string(255, 'a')},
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
        }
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
