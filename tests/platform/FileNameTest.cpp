/*
 * Checks how file names are numbered and cut to stay within 255 bytes. The limit is in bytes while
 * cuts must fall between UTF-8 characters, so long names are tried both in ASCII and in 3-byte
 * characters. The last test covers the search that tries the plain name and then its numbered
 * forms until a callback reports one free.
 */
#include "platform/FileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 85 characters of 3 bytes each: 255 bytes in all.
std::string cjkName() {
    std::string out;
    for (int i = 0; i < 85; ++i) {
        out += "名";
    }
    return out;
}

TEST(FileNameTest, ANumberedNameStaysWithinTheFileSystemsLimit) {
    const std::string cjk = cjkName();
    struct Case {
        std::string name;
        int number;
        std::string numbered;
    };
    // The number goes before the last extension, and the stem gives up the room it needs: 251
    // letters and ".txt" fill 255 bytes, so " (1)" cuts the stem to 247. With 3-byte characters
    // 251 bytes are left, which hold 83 whole characters, 249 bytes, for a total of 253. A leading
    // dot does not start an extension.
    const Case cases[] = {
        {"dup.txt", 1, "dup (1).txt"},
        {"a.tar.gz", 2, "a.tar (2).gz"},
        {".hidden", 3, ".hidden (3)"},
        {"noext", 12, "noext (12)"},
        // A name that ends in a dot keeps it last.
        {"dot.", 1, "dot (1)."},
        {std::string(251, 'a') + ".txt", 1, std::string(247, 'a') + " (1).txt"},
        {std::string(255, 'b'), 10, std::string(250, 'b') + " (10)"},
        {cjk, 1, cjk.substr(0, 83 * 3) + " (1)"},
        // An extension too long to keep goes with the cut stem.
        {std::string(250, 'c') + "." + std::string(40, 'e'), 1, std::string(250, 'c') + ". (1)"},
        {"a." + std::string(40, 'e'), 1, "a." + std::string(40, 'e') + " (1)"},
    };
    for (const Case& c : cases) {
        std::string numbered = platform::numberedFileName(c.name, c.number);
        EXPECT_EQ(numbered, c.numbered) << c.name;
        EXPECT_LE(numbered.size(), platform::kMostFileNameBytes) << c.name;
    }
}

TEST(FileNameTest, ALongNameIsCutBetweenCharactersKeepingAShortExtension) {
    const std::string cjk = cjkName();
    // Cutting can end below the limit: "a" and 84 characters make 253 bytes, and one more would
    // make 256. In the last case ".png" leaves 251 bytes for the stem, so the "x" and two
    // characters go.
    const std::pair<std::string, std::string> cases[] = {
        {"short.txt", "short.txt"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'a'), std::string(255, 'a')},
        {std::string(300, 'l') + ".txt", std::string(251, 'l') + ".txt"},
        {std::string(300, 'a') + "." + std::string(40, 'e'), std::string(255, 'a')},
        {std::string(300, 'd') + ".", std::string(254, 'd') + "."},
        {"a" + cjk, "a" + cjk.substr(0, 84 * 3)},
        {cjk + "x.png", cjk.substr(0, 83 * 3) + ".png"},
    };
    for (const auto& [name, cut] : cases) {
        EXPECT_EQ(platform::cutFileName(name), cut) << name;
    }
}

// One rule for every place that numbers a name taken: the name itself,
// then "(1)", "(2)", ..., the first one free.
TEST(FileNameTest, TheFirstFreeNameIsNumberedFromOne) {
    EXPECT_EQ(platform::candidateFileName("rel.txt", 0), "rel.txt");
    EXPECT_EQ(platform::candidateFileName("rel.txt", 1), "rel (1).txt");
    // A number already in the name is treated as part of the stem and is not counted up.
    EXPECT_EQ(platform::candidateFileName("rel (1).txt", 1), "rel (1) (1).txt");
    EXPECT_EQ(platform::candidateFileName(".hidden", 2), ".hidden (2)");
    EXPECT_EQ(platform::candidateFileName(std::string(300, 'x'), 0), std::string(255, 'x'));

    std::vector<std::string> asked;
    // The callback goes by how often it was asked, not by the name: candidates 0 to last are
    // taken, and -1 makes the first one free. It therefore relies on asked being cleared before
    // each search.
    auto takenUpTo = [&](int last) {
        return [&asked, last](const std::string& name) {
            asked.push_back(name);
            return static_cast<int>(asked.size()) <= last + 1;
        };
    };
    EXPECT_EQ(platform::firstFreeName("a.jpg", takenUpTo(-1), 5), "a.jpg");
    asked.clear();
    EXPECT_EQ(platform::firstFreeName("a.jpg", takenUpTo(1), 5), "a (2).jpg");
    EXPECT_EQ(asked, (std::vector<std::string>{"a.jpg", "a (1).jpg", "a (2).jpg"}));
    asked.clear();
    // The last argument is the highest number tried, not the number of tries: 0 to 3 makes four
    // questions before the search gives up.
    EXPECT_EQ(platform::firstFreeName("a.jpg", takenUpTo(100), 3), std::nullopt);
    EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
