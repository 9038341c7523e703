#include "platform/Keychain.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using platform::FileKeychain;
using platform::Keychain;
using platform::MemoryKeychain;
using testing_support::TempDir;

namespace {

// The same rules hold for every keychain.
void checkItemRules(Keychain& keychain) {
    std::string data = "untouched";
    EXPECT_EQ(keychain.find("svc", "alice", &data), Keychain::kItemNotFound);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(keychain.update("svc", "alice", "x"), Keychain::kItemNotFound);
    EXPECT_EQ(keychain.remove("svc", "alice"), Keychain::kItemNotFound);

    EXPECT_EQ(keychain.add("svc", "alice", "secret-1"), Keychain::kSuccess);
    EXPECT_EQ(keychain.add("svc", "alice", "other"), Keychain::kDuplicateItem);
    EXPECT_EQ(keychain.add("svc", "bob", std::string("\0\xff\n", 3)), Keychain::kSuccess);
    EXPECT_EQ(keychain.add("svc2", "alice", ""), Keychain::kSuccess);

    EXPECT_EQ(keychain.find("svc", "alice", nullptr), Keychain::kSuccess);
    EXPECT_EQ(keychain.find("svc", "alice", &data), Keychain::kSuccess);
    EXPECT_EQ(data, "secret-1");
    EXPECT_EQ(keychain.find("svc", "bob", &data), Keychain::kSuccess);
    EXPECT_EQ(data, std::string("\0\xff\n", 3));
    EXPECT_EQ(keychain.find("svc2", "alice", &data), Keychain::kSuccess);
    EXPECT_EQ(data, "");

    EXPECT_EQ(keychain.update("svc", "alice", "微博-token"), Keychain::kSuccess);
    EXPECT_EQ(keychain.find("svc", "alice", &data), Keychain::kSuccess);
    EXPECT_EQ(data, "微博-token");

    EXPECT_EQ(keychain.remove("svc", "alice"), Keychain::kSuccess);
    EXPECT_EQ(keychain.find("svc", "alice", &data), Keychain::kItemNotFound);
    EXPECT_EQ(keychain.find("svc2", "alice", &data), Keychain::kSuccess);
}

}  // namespace

TEST(KeychainTest, MemoryKeychainFollowsTheItemRules) {
    MemoryKeychain keychain;
    checkItemRules(keychain);
    keychain.failWith = -34018;
    EXPECT_EQ(keychain.find("svc2", "alice", nullptr), -34018);
    EXPECT_EQ(keychain.add("n", "n", "n"), -34018);
}

TEST(KeychainTest, FileKeychainFollowsTheItemRulesAndKeepsItemsInAPrivateFile) {
    TempDir dir;
    auto file = dir / "keys" / "keychain.json";
    {
        FileKeychain keychain(file);
        checkItemRules(keychain);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second keychain on the same file sees the items.
    FileKeychain again(file);
    std::string data;
    EXPECT_EQ(again.find("svc", "bob", &data), Keychain::kSuccess);
    EXPECT_EQ(data, std::string("\0\xff\n", 3));
    // Only the file is left in the folder: no temporary files.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(KeychainTest, ADamagedFileIsMovedAsideNotWrittenOver) {
    TempDir dir;
    auto file = dir / "keychain.json";
    const char* damaged[] = {"{not json",
                             R"({"items":[{"service":"s","account":"a","data":"zz"}]})",
                             R"({"items":{}})", R"([1,2])"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        std::filesystem::remove(dir / "keychain.json.broken");
        ASSERT_TRUE(platform::writeFileAtomically(file, text));
        FileKeychain keychain(file);
        testing_support::LogCapture log;
        EXPECT_EQ(keychain.find("s", "a", nullptr), Keychain::kItemNotFound);
        EXPECT_TRUE(log.contains("damaged"));
        EXPECT_EQ(platform::readFile(dir / "keychain.json.broken"), text);
        EXPECT_EQ(keychain.add("s", "a", "new"), Keychain::kSuccess);
        std::string data;
        EXPECT_EQ(keychain.find("s", "a", &data), Keychain::kSuccess);
        EXPECT_EQ(data, "new");
        std::filesystem::remove(file);
    }
}

TEST(KeychainTest, AWriteThatCannotBeMadeIsAFailure) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    FileKeychain keychain(dir / "sub" / "keychain.json");
    ASSERT_EQ(keychain.add("s", "a", "old"), Keychain::kSuccess);
    // The folder turns into a file: no write can succeed, even as root.
    std::filesystem::remove_all(dir / "sub");
    ASSERT_TRUE(platform::writeFileAtomically(dir / "sub", "x"));
    EXPECT_EQ(keychain.add("s", "b", "new"), Keychain::kIoError);
    EXPECT_EQ(keychain.find("s", "b", nullptr), Keychain::kItemNotFound);
}

TEST(KeychainTest, AnUnreadableFileFailsEveryOperation) {
    TempDir dir;
    // A folder where the file should be cannot be read as items, nor moved
    // aside over an existing folder.
    std::filesystem::create_directories(dir / "keychain.json");
    std::filesystem::create_directories(dir / "keychain.json.broken" / "x");
    FileKeychain keychain(dir / "keychain.json");
    EXPECT_EQ(keychain.find("s", "a", nullptr), Keychain::kIoError);
    EXPECT_EQ(keychain.add("s", "a", "x"), Keychain::kIoError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "keychain.json"));
}

TEST(KeychainTest, ItemNamesMustBeText) {
    TempDir dir;
    FileKeychain keychain(dir / "keychain.json");
    EXPECT_EQ(keychain.add(std::string("\xff\xfe"), "a", "x"), Keychain::kParameterError);
    EXPECT_EQ(keychain.add("s", std::string("\xc3"), "x"), Keychain::kParameterError);
    EXPECT_EQ(keychain.find(std::string("\xff\xfe"), "a", nullptr), Keychain::kItemNotFound);
}

TEST(KeychainTest, ConcurrentWritersLoseNoItem) {
    TempDir dir;
    FileKeychain keychain(dir / "keychain.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&keychain, t] {
            for (int i = 0; i < 10; ++i) {
                keychain.add("svc", std::to_string(t) + "-" + std::to_string(i), "v");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    FileKeychain again(dir / "keychain.json");
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(again.find("svc", std::to_string(t) + "-" + std::to_string(i), nullptr),
                      Keychain::kSuccess);
        }
    }
}
