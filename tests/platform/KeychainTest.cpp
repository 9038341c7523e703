/*
 * Holds the memory, file and secret service keychains to one set of item rules in
 * checkItemRules(), then tests what is particular to each. The file tests look at permissions,
 * damaged or unreadable files, failed writes and concurrent adds, often opening a second
 * FileKeychain to see what really reached the disk. The two desktop tests depend on the
 * environment of the process, so the parent only starts the same test again in a child, and the
 * child does the checking. Keychain::install(nullptr) comes before shared() there, so that the
 * choice of keychain is made afresh.
 */
#include "platform/Keychain.h"

#include <sys/stat.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/SecretServiceKeychain.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using platform::FileKeychain;
using platform::Keychain;
using platform::MemoryKeychain;
using platform::SecretServiceKeychain;
using testing_support::TempDir;

namespace {

// The same rules hold for every keychain.
void checkItemRules(Keychain& keychain) {
    // Expects none of these items to exist yet. It leaves svc/bob and svc2/alice behind, and
    // callers rely on them afterwards. The starting text shows that a find() that fails doesn't
    // write to its output.
    std::string data = "untouched";
    EXPECT_EQ(keychain.find("svc", "alice", &data), Keychain::kItemNotFound);
    EXPECT_EQ(data, "untouched");
    EXPECT_EQ(keychain.update("svc", "alice", "x"), Keychain::kItemNotFound);
    EXPECT_EQ(keychain.remove("svc", "alice"), Keychain::kItemNotFound);

    EXPECT_EQ(keychain.add("svc", "alice", "secret-1"), Keychain::kSuccess);
    // A second add is refused and doesn't overwrite: the find() below still gives secret-1.
    EXPECT_EQ(keychain.add("svc", "alice", "other"), Keychain::kDuplicateItem);
    // Data may be any bytes, here a NUL, a byte that is not valid UTF-8 and a newline, so a store
    // that keeps text must encode them.
    EXPECT_EQ(keychain.add("svc", "bob", std::string("\0\xff\n", 3)), Keychain::kSuccess);
    // The same account under another service is a separate item, and empty data still counts as an
    // item, not as a missing one.
    EXPECT_EQ(keychain.add("svc2", "alice", ""), Keychain::kSuccess);

    // A null output only asks whether the item exists.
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
    // Once set, this status comes back even for svc2/alice, which checkItemRules() left in the
    // keychain.
    keychain.failWith = -34018;
    EXPECT_EQ(keychain.find("svc2", "alice", nullptr), -34018);
    EXPECT_EQ(keychain.add("n", "n", "n"), -34018);
}

TEST(KeychainTest, FileKeychainFollowsTheItemRulesAndKeepsItemsInAPrivateFile) {
    TempDir dir;
    // The keys folder doesn't exist yet; the keychain has to create it, with the private mode
    // checked below.
    auto file = dir / "keys" / "keychain.json";
    {
        // The scope ends this keychain before the file is examined, so what is found later comes
        // from the disk and not from its memory.
        FileKeychain keychain(file);
        checkItemRules(keychain);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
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
    // Only the first is broken JSON. The others parse but don't have the expected shape or data,
    // and must be treated as damaged just the same.
    const char* damaged[] = {"{not json",
                             R"({"items":[{"service":"s","account":"a","data":"zz"}]})",
                             R"({"items":{}})", R"([1,2])"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        // Clears the copy of the round before, so that this round's copy gets the plain name again
        // instead of a numbered one.
        std::filesystem::remove(dir / "keychain.json.broken");
        ASSERT_TRUE(platform::writeFileAtomically(file, text));
        FileKeychain keychain(file);
        // Capturing starts after the keychain is constructed, so the test relies on the file being
        // read, and the damage logged, in find().
        testing_support::LogCapture log;
        EXPECT_EQ(keychain.find("s", "a", nullptr), Keychain::kItemNotFound);
        EXPECT_TRUE(log.contains("damaged"));
        // The copy must be the damaged text byte for byte, so that something may still be
        // recovered from it by hand.
        EXPECT_EQ(platform::readFile(dir / "keychain.json.broken"), text);
        // With the damaged file out of the way, the keychain carries on as an empty one.
        EXPECT_EQ(keychain.add("s", "a", "new"), Keychain::kSuccess);
        std::string data;
        EXPECT_EQ(keychain.find("s", "a", &data), Keychain::kSuccess);
        EXPECT_EQ(data, "new");
        std::filesystem::remove(file);
    }
}

// A keychain damaged again keeps the copy set aside the first time: each
// goes under a name of its own.
TEST(KeychainTest, EachDamagedFileIsKeptBesideTheOnesBefore) {
    TempDir dir;
    auto file = dir / "keychain.json";
    const std::vector<std::string> damaged = {"{first", "{second", "{third"};
    for (const auto& text : damaged) {
        ASSERT_TRUE(platform::writeFileAtomically(file, text));
        // A new keychain for each round, since it has to come upon the damaged file at its own
        // first use.
        FileKeychain keychain(file);
        EXPECT_EQ(keychain.find("s", "a", nullptr), Keychain::kItemNotFound);
        EXPECT_EQ(keychain.add("s", "a", "new"), Keychain::kSuccess);
        std::filesystem::remove(file);
    }
    EXPECT_EQ(platform::readFile(dir / "keychain.json.broken"), damaged[0]);
    // The number goes before the .broken ending, and the first copy keeps the name without a
    // number.
    EXPECT_EQ(platform::readFile(dir / "keychain.json (1).broken"), damaged[1]);
    EXPECT_EQ(platform::readFile(dir / "keychain.json (2).broken"), damaged[2]);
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
    // The item must not linger in memory after the failed write, or the caller would be told of a
    // failure and still find it.
    EXPECT_EQ(keychain.find("s", "b", nullptr), Keychain::kItemNotFound);
}

TEST(KeychainTest, AnUnreadableFileFailsEveryOperation) {
    TempDir dir;
    // A folder where the file should be cannot be read as items, nor moved
    // aside over an existing folder.
    std::filesystem::create_directories(dir / "keychain.json");
    // The entry inside matters: a rename can replace an empty folder but not one that holds
    // something.
    std::filesystem::create_directories(dir / "keychain.json.broken" / "x");
    FileKeychain keychain(dir / "keychain.json");
    // An I/O error, not kItemNotFound: a caller must be able to tell a store that can't be read
    // from one that lacks the item.
    EXPECT_EQ(keychain.find("s", "a", nullptr), Keychain::kIoError);
    EXPECT_EQ(keychain.add("s", "a", "x"), Keychain::kIoError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "keychain.json"));
}

TEST(KeychainTest, ItemNamesMustBeText) {
    TempDir dir;
    FileKeychain keychain(dir / "keychain.json");
    // FF never occurs in UTF-8, and C3 below is the first byte of a pair whose second is missing.
    // Only names are bound to be text; data may be any bytes.
    EXPECT_EQ(keychain.add(std::string("\xff\xfe"), "a", "x"), Keychain::kParameterError);
    EXPECT_EQ(keychain.add("s", std::string("\xc3"), "x"), Keychain::kParameterError);
    // Looking up such a name is no error: no item can have been added under it, so it is simply
    // not found.
    EXPECT_EQ(keychain.find(std::string("\xff\xfe"), "a", nullptr), Keychain::kItemNotFound);
}

TEST(KeychainTest, ConcurrentWritersLoseNoItem) {
    TempDir dir;
    FileKeychain keychain(dir / "keychain.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&keychain, t] {
            for (int i = 0; i < 10; ++i) {
                keychain.add("svc", std::to_string(t) + "-" + std::to_string(i), "v");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Reads the 40 items through a new keychain, so an add whose write was overwritten by another
    // thread's shows up even if the first keychain still remembers it.
    FileKeychain again(dir / "keychain.json");
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(again.find("svc", std::to_string(t) + "-" + std::to_string(i), nullptr),
                      Keychain::kSuccess);
        }
    }
}

namespace {

constexpr const char* kChildMarker = "KESTROVA_KEYCHAIN_CHILD";

bool inChild() {
    // Only the presence of the variable counts, not its value.
    return std::getenv(kChildMarker) != nullptr;
}

// Runs the current case again in a child process of this test program,
// whose session bus the wrapper (words put before the program) decides; the
// child finds the marker and takes the case's inside branch. Its own folders
// are below the given one, and no bus of the machine's reaches it.
void runThisCaseInChild(const std::string& wrapper, const TempDir& dir) {
    // Suite and name of the running test form the filter below, so the child runs this one test
    // and no other.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::create_directories(dir / "run");
    // owner_all is mode 0700, which the XDG rules demand of a runtime folder.
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    const auto out = dir / "child.txt";
    int status = -1;
    // The program's path is resolved here because /proc/self/exe inside the command would name
    // another program. Timeout ends a hanging child with a failing status, and the child's output
    // goes to a file for the failure message.
    testing_support::runCommand(
        std::string("env -u DBUS_SESSION_BUS_ADDRESS ") + kChildMarker + "=1 HOME='" +
            (dir / "home").string() + "' XDG_DATA_HOME='" + (dir / "data").string() +
            "' XDG_RUNTIME_DIR='" + (dir / "run").string() + "' timeout 120 " + wrapper + " '" +
            std::filesystem::read_symlink("/proc/self/exe").string() + "' --gtest_filter=" +
            test->test_suite_name() + "." + test->name() + " >'" + out.string() + "' 2>&1",
        &status);
    const std::string text = platform::readFile(out).value_or("");
    // The status alone is not enough: a filter that matches no test also exits with 0, so the
    // summary must say that one test passed.
    EXPECT_TRUE(status == 0 && text.find("[  PASSED  ] 1 test.") != std::string::npos) << text;
}

// A GNOME Keyring on a private session bus, its login keyring made and
// unlocked with a password from standard input.
constexpr const char* kPrivateKeyring =
    "dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets "
    ">/dev/null 2>&1; exec \"$@\"' sh";

}  // namespace

TEST(DesktopKeychain, WithASecretServiceTheItemsLiveThereAndTheFilesItemsMoveIn) {
    if (!inChild()) {
        TempDir dir;
        runThisCaseInChild(kPrivateKeyring, dir);
        return;
    }
    const auto file = platform::Paths::configLocation() / "keychain.json";
    // Put into the file before the shared keychain is first asked for, as if left from a time
    // without a secret service.
    ASSERT_EQ(FileKeychain(file).add("Kestrova earlier", "dave", "kept-before"),
              Keychain::kSuccess);
    testing_support::LogCapture log;
    Keychain::install(nullptr);
    auto keychain = Keychain::shared();
    ASSERT_TRUE(std::dynamic_pointer_cast<SecretServiceKeychain>(keychain));
    checkItemRules(*keychain);

    // What the file held is read once, then lives in the service alone,
    // where the desktop's own tools find it.
    std::string data;
    // This find() is what moves the item: it is answered from the file's content, after which the
    // file no longer has it.
    EXPECT_EQ(keychain->find("Kestrova earlier", "dave", &data), Keychain::kSuccess);
    EXPECT_EQ(data, "kept-before");
    EXPECT_EQ(FileKeychain(file).find("Kestrova earlier", "dave", nullptr),
              Keychain::kItemNotFound);
    EXPECT_EQ(testing_support::runCommand(
                  "secret-tool lookup service 'Kestrova earlier' account dave"),
              "kept-before");
    EXPECT_EQ(keychain->remove("Kestrova earlier", "dave"), Keychain::kSuccess);
    const auto left = platform::readFile(file).value_or("");
    // The items of checkItemRules() must have gone to the service and not into the file as well.
    EXPECT_EQ(left.find("alice"), std::string::npos) << left;
    // "token" stands for the updated value, of which it is the plain ASCII end.
    for (const char* secret : {"secret-1", "kept-before", "token"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }

    // Tests and device programs keep their items below their own root.
    {
        // While this object lives, the same process with the same session bus must choose the file
        // instead of the service.
        testing_support::TempHome home;
        Keychain::install(nullptr);
        EXPECT_TRUE(std::dynamic_pointer_cast<FileKeychain>(Keychain::shared()));
    }
    // Drops the keychain chosen under the temporary home, whose folder is gone by now.
    Keychain::install(nullptr);
    std::filesystem::remove_all(platform::Paths::configLocation());
}

TEST(DesktopKeychain, WithoutASessionBusTheItemsStayInThePrivateFile) {
    if (!inChild()) {
        TempDir dir;
        // With no wrapper no bus is started, the address variable is removed, and the fresh
        // runtime folder holds no bus socket either.
        runThisCaseInChild("", dir);
        return;
    }
    Keychain::install(nullptr);
    auto keychain = Keychain::shared();
    ASSERT_TRUE(std::dynamic_pointer_cast<FileKeychain>(keychain));
    EXPECT_EQ(keychain->add("svc", "alice", "secret-1"), Keychain::kSuccess);
    EXPECT_TRUE(std::filesystem::exists(platform::Paths::configLocation() / "keychain.json"));
    Keychain::install(nullptr);
    std::filesystem::remove_all(platform::Paths::configLocation());
}
