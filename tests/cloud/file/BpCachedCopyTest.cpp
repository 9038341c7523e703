#include "cloud/file/BpCachedCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "cloud/BpFile.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using Match = BpCachedCopy::Match;

// What a record tells of a local copy: the content id is sha1sum's (SHA-1
// of the whole of a small file), in either letter case.
TEST(BpCachedCopyTest, TheRecordsSizeAndContentIdTellTheCopy) {
    testing_support::TempDir dir;
    const std::string bytes = "the cached bytes\n";
    const auto copy = (dir / "copy").string();
    const auto empty = (dir / "empty").string();
    std::ofstream(copy, std::ios::binary) << bytes;
    std::ofstream(empty, std::ios::binary).flush();
    std::string upper = runCommand("sha1sum < " + copy).substr(0, 40);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t size;
        Text cid;
        Match match;
    };
    const Case cases[] = {
        {"size and content id agree", copy, bytes.size(), upper, Match::Same},
        {"in lower case", copy, bytes.size(), lower, Match::Same},
        {"another content id", copy, bytes.size(), std::string(40, 'A'), Match::Other},
        {"another size", copy, bytes.size() + 1, std::nullopt, Match::Other},
        {"another size, its content id", copy, bytes.size() + 1, upper, Match::Other},
        {"no content id", copy, bytes.size(), std::nullopt, Match::Unknown},
        {"an empty content id", copy, bytes.size(), std::string(), Match::Unknown},
        {"no size, no content id", copy, 0, std::nullopt, Match::Unknown},
        {"empty, with a content id", copy, 0, upper, Match::Other},
        {"both empty", empty, 0, std::string(40, 'A'), Match::Same},
        {"an empty copy", empty, bytes.size(), std::nullopt, Match::Other},
        {"no copy", (dir / "none").string(), bytes.size(), upper, Match::Other},
    };
    for (const auto& c : cases) {
        BpFile file;
        file.mType = 1;
        file.mFileSize = c.size;
        file.mCid = c.cid;
        EXPECT_EQ(BpCachedCopy::compare(file, c.path), c.match) << c.what;
    }
}
