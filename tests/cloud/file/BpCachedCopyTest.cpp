#include "cloud/file/BpCachedCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "cloud/BpFile.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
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
        EXPECT_EQ(BpCachedCopy::compare(BpCachedCopy::Listing::of(file), c.path,
                                        (dir / "no record").string()),
                  c.match)
            << c.what;
    }
}

// The gcid and the revision are held against what the fetch of the copy
// recorded: a file of 100,000 bytes with 10 bytes changed at offset 60,000
// keeps its size and content id (which reads three blocks of it), and only
// its gcid and revision tell it apart. A copy with no record, or with the
// record of the copy that was there before it, is not taken for current.
TEST(BpCachedCopyTest, TheGcidAndRevisionAreHeldAgainstTheFetchRecord) {
    testing_support::TempHome home;
    const Text user = std::string("9001");
    const std::string cloudPath = "/docs/big.bin";
    const std::string local = BpFileManager().getUserFilePath(user, cloudPath).value();
    std::filesystem::create_directories(std::filesystem::path(local).parent_path());
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 % 256);
    }
    std::string changed = bytes;
    changed.replace(60000, 10, "0123456789");
    auto write = [&](const std::string& content) {
        std::ofstream(local + ".new", std::ios::binary) << content;
        std::filesystem::rename(local + ".new", local);
    };
    write(bytes);
    const Text cid = ks_common::getCidWithFilePath(local);
    ASSERT_TRUE(cid);
    {
        testing_support::TempDir other;
        std::ofstream(other / "changed", std::ios::binary) << changed;
        ASSERT_EQ(ks_common::getCidWithFilePath((other / "changed").string()), cid);
    }
    BpFile fetched;
    fetched.mType = 1;
    fetched.mFileSize = bytes.size();
    fetched.mCid = cid;
    fetched.mGcid = std::string("GCID-ONE");
    fetched.mRevision = 1;
    BpFile replaced = fetched;
    replaced.mGcid = std::string("GCID-TWO");
    replaced.mRevision = 2;
    BpFile newRevision = fetched;
    newRevision.mRevision = 2;
    BpFile noIds = fetched;
    noIds.mGcid.reset();
    noIds.mRevision = 0;

    EXPECT_EQ(BpCachedCopy::compare(fetched, user, cloudPath), Match::Other) << "no record";
    EXPECT_EQ(BpCachedCopy::compare(noIds, user, cloudPath), Match::Same) << "nothing to hold";
    ASSERT_TRUE(BpCachedCopy::remember(BpCachedCopy::Listing::of(fetched), user, cloudPath));
    struct Case {
        const char* what;
        const BpFile& listed;
        Match match;
    };
    const Case cases[] = {
        {"as fetched", fetched, Match::Same},
        {"another gcid and revision", replaced, Match::Other},
        {"another revision", newRevision, Match::Other},
        {"no gcid or revision", noIds, Match::Same},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BpCachedCopy::compare(c.listed, user, cloudPath), c.match) << c.what;
    }
    // Another copy in the place of the fetched one, even of the same bytes.
    write(bytes);
    EXPECT_EQ(BpCachedCopy::compare(fetched, user, cloudPath), Match::Other);
    // The copy is dropped and the next fetch of the same address records
    // the listing it was held against.
    EXPECT_TRUE(BpCachedCopy::dropOther(replaced, user, cloudPath));
    EXPECT_FALSE(std::filesystem::exists(local));
    write(changed);
    BpCachedCopy::fetched(user, cloudPath, "http://elsewhere/");
    EXPECT_EQ(BpCachedCopy::compare(replaced, user, cloudPath), Match::Other);
    BpCachedCopy::dropOther(replaced, user, cloudPath);
    write(changed);
    BpCachedCopy::fetched(user, cloudPath, "");
    EXPECT_EQ(BpCachedCopy::compare(replaced, user, cloudPath), Match::Same);
    EXPECT_EQ(BpCachedCopy::compare(fetched, user, cloudPath), Match::Other);
}
