#include "services/TransferLocalBoxInterface.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/relay/RelayFixture.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/BpFileManager.h"
#include "common/ks_base64.h"
#include "peer/db/SMPDbUtil.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "services/BPSystem.h"
#include "support/LogCapture.h"
#include "support/RawTcpClient.h"
#include "support/SmallDisk.h"
#include "support/SqliteShell.h"

using namespace cloud_testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSender = "02aabbccdd09";

struct QueueEmpty : TransferLocalBoxInterfaceDelegate {
    int told = 0;
    std::vector<std::pair<std::string, std::string>> givenUp;  // path, why
    void TransferonGetSupFileListRet() override { ++told; }
    void relayFileGivenUp(const std::string& cloudPath, const std::string& why) override {
        givenUp.emplace_back(cloudPath, why);
    }
};

// One file of a received relay task, as the history keeps it.
struct Received {
    std::string peer;
    std::string path;
    std::string device;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class RelayReceiverTest : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        BPSystem::setUser(BpFeedBox::instance().getUser());
    }

    void TearDown() override {
        receiver.reset();
        BPSystem::setUser(nullptr);
        SMPDbUtil::releaseDefault();
        platform::Clock::installReal();
        RelayFixture::TearDown();
    }

    void makeReceiver() {
        receiver = TransferLocalBoxInterface::create();
        receiver->setDelegate(&delegate);
    }

    // The drive keeps these bytes for the cloud path; the address that
    // serves them.
    std::string keep(const std::string& path, const std::string& bytes) {
        post(
            "/_relay/file",
            nlohmann::json{{"user", kUserId}, {"path", path}, {"data_b64", ks_base64_encode(bytes)}}
                .dump());
        std::string query;
        for (unsigned char c : path) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
                query += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                query += hex;
            }
        }
        return standIn().base("/relay/file") + "?user=" + kUserId + "&path=" + query;
    }

    static std::string notice(const std::string& path, const std::string& url,
                              const std::string& source = kSender) {
        // As an attribute holds them: tab and line ends as references.
        auto attribute = [](const std::string& text) {
            std::string out;
            for (char c : text) {
                out += c == '&'    ? std::string("&amp;")
                       : c == '\t' ? std::string("&#9;")
                       : c == '\n' ? std::string("&#10;")
                       : c == '\r' ? std::string("&#13;")
                                   : std::string(1, c);
            }
            return out;
        };
        return "<file src_userid=\"" + std::string(kUserId) + "\" src_peerid=\"" + source +
               "\" src_device=\"Ann&apos;s phone\" src_computer_name=\"iPhone\" src_path=\"" +
               attribute(path) + "\" dst_userid=\"" + kUserId + "\" dst_peerid=\"" + kPeerA +
               "\" dst_device=\"me\" dst_computer_name=\"iPhone\" url=\"" + attribute(url) +
               "\" read_type=\"0\"/>\n";
    }

    // The next poll is answered with these notices and that period.
    static void answerNext(const std::string& notices, int interval = 15) {
        canned("list_trans_file_req", 200,
               "<Response time_interval=\"" + std::to_string(interval) + "\">\n" + notices +
                   "</Response>\n");
    }

    // One period passes; waits for the poll's answer and for the downloads
    // it started to end.
    void poll() {
        int before = receiver->pollAnswers();
        clock->advance(std::chrono::duration_cast<platform::Clock::duration>(
            std::chrono::duration<double>(receiver->mtimeInterval)));
        ASSERT_TRUE(runUntil([&] { return receiver->pollAnswers() > before; }));
        ASSERT_TRUE(runUntil([&] { return !receiver->isDownloading(); }));
    }

    // The files of received relay tasks, oldest first, read with sqlite3.
    static std::vector<Received> received() {
        std::string rows = testing_support::sqliteShell(
            SMPDbUtil::defaultSMPDb()->databasePath(),
            "SELECT t.mPeerId, f.mLocalPath, f.mStatus, f.mType, d.mProductId, d.mDeviceName "
            "FROM fileInfo f "
            "JOIN taskInfo t ON t.mTaskId = f.mTaskId JOIN deviceInfo d ON d.mPeerId = t.mPeerId "
            "WHERE t.mType = 6 ORDER BY f.rowid;");
        std::vector<Received> list;
        std::istringstream lines(rows);
        std::string line;
        while (std::getline(lines, line)) {
            // peer|path|1|6|28|name: a done file of a relay receipt from the
            // pseudo device.
            auto first = line.find('|');
            auto tail = line.rfind("|1|6|28|");
            EXPECT_NE(tail, std::string::npos) << line;
            list.push_back({line.substr(0, first), line.substr(first + 1, tail - first - 1),
                            line.substr(tail + 8)});
        }
        return list;
    }

    // Where relayed files arrive: the user's folder of relayed files.
    std::filesystem::path relayedDir() const {
        return std::filesystem::path(*BpFileManager().getUserRelayDir(kUserId));
    }
    // Every file below the cache's root whose name ends in "~tmp".
    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (std::filesystem::recursive_directory_iterator
                 it(BpFileManager().rootDir(), ignored), end;
             !ignored && it != end; it.increment(ignored)) {
            if (it->path().filename().string().ends_with("~tmp")) {
                found.push_back(it->path());
            }
        }
        return found;
    }

    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& entry : newRequests()) {
            if (entry.value("path", "") == path) {
                ++n;
            }
        }
        return n;
    }

    std::size_t commands(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& document : documents()) {
            n += document.find(type) != std::string::npos;
        }
        return n;
    }

    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<TransferLocalBoxInterface> receiver;
    QueueEmpty delegate;
};

TEST(RelayReceiverNames, OnlyANameDirectlyBelowTheTransportFolderIsTaken) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/.transport/a.jpg", "a.jpg"},
        {"/.transport/名字 with spaces.txt", "名字 with spaces.txt"},
        {"/.transport/.hidden", ".hidden"},
        {"/.transport/...", "..."},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"/.transport/", std::nullopt},
        {"/.transport/.", std::nullopt},
        {"/.transport/..", std::nullopt},
        {"/.transport/../../etc/passwd", std::nullopt},
        {"/.transport/sub/a.jpg", std::nullopt},
        {"/.transport/a\\..\\b", "a\\..\\b"},
        {std::string("/.transport/a\0b", 15), std::nullopt},
        {"/.transport/a\nb", "a\nb"},
        {"/.transport/a\x1b[2Jb", "a\x1b[2Jb"},
        {"/.transport/a\x7f", "a\x7f"},
        {"/photos/a.jpg", std::nullopt},
        {".transport/a.jpg", std::nullopt},
        {"/.transportx/a.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferLocalBoxInterface::transportFileName(c.path), c.name)
            << c.path.value_or("(none)");
    }
}

// A name that the cache cannot hold as it is goes there with visible marks
// for what it cannot hold, within the file system's 255 bytes.
TEST(RelayReceiverNames, TheCacheNameShowsWhatItCannotHold) {
    const std::string longName = std::string(300, 'l') + ".txt";
    const std::pair<std::string, std::string> cases[] = {
        {"plain 名字.txt", "plain 名字.txt"},
        {".hidden", ".hidden"},
        {"tab\there.txt", "tab\xe2\x90\x89here.txt"},
        {"new\nline\r.txt", "new\xe2\x90\x8aline\xe2\x90\x8d.txt"},
        {"esc\x1b\x7f.txt", "esc\xe2\x90\x9b\xe2\x90\xa1.txt"},
        {"back\\slash.txt", "back\xef\xbc\xbcslash.txt"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
        {"a/b.txt", "a／b.txt"},
        {longName, std::string(251, 'l') + ".txt"},
    };
    for (const auto& [name, cached] : cases) {
        EXPECT_EQ(TransferLocalBoxInterface::cacheFileName(name), cached) << name;
    }
}

TEST_F(RelayReceiverTest, FirstPollComesOnePeriodAfterCreationAndTheServicePeriodReplacesIt) {
    testing_support::ScopedSettings shorter(
        [](platform::Settings& s) { s.relay.pollIntervalMs = 2000; });
    makeReceiver();
    EXPECT_EQ(receiver->mtimeInterval, 2.0);
    clock->advance(1900ms);
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(commands("list_trans_file_req"), 0u);

    answerNext("", 60);
    clock->advance(100ms);
    ASSERT_TRUE(runUntil([&] { return receiver->pollAnswers() == 1; }));
    EXPECT_EQ(receiver->mtimeInterval, 60.0);
    // A new 60 s period from the answer on: nothing after the old 2 s.
    clock->advance(2s);
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(commands("list_trans_file_req"), 1u);

    for (int ignored : {0, -5, 3600, 100000}) {
        answerNext("", ignored);
        poll();
        EXPECT_EQ(receiver->mtimeInterval, 60.0) << ignored;
    }
    answerNext("", 1);
    poll();
    EXPECT_EQ(receiver->mtimeInterval, 1.0);
}

TEST_F(RelayReceiverTest, SignedOutTicksAskNothing) {
    makeReceiver();
    signOut();
    BPSystem::setUser(nullptr);
    clock->advance(15s);
    clock->advance(15s);
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(commands("list_trans_file_req"), 0u);
    EXPECT_EQ(receiver->pollAnswers(), 0);
}

TEST_F(RelayReceiverTest, NoticedFilesAreDownloadedOneAfterAnotherAndRecordedAsReceived) {
    std::string first(300000, 'x');
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<char>(i * 7 % 251);
    }
    auto a = keep("/.transport/a.bin", first);
    auto b = keep("/.transport/b.txt", "second file\n");
    makeReceiver();
    answerNext(notice("/.transport/a.bin", a) + notice("/.transport/b.txt", b));
    poll();

    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0].peer, kSender);
    EXPECT_EQ(received()[0].device, "Ann's phone");
    EXPECT_EQ(received()[0].path, (relayedDir() / "a.bin").string());
    EXPECT_EQ(received()[1].path, (relayedDir() / "b.txt").string());
    EXPECT_EQ(readFile(relayedDir() / "a.bin"), first);
    EXPECT_EQ(readFile(relayedDir() / "b.txt"), "second file\n");
    EXPECT_EQ(delegate.told, 1);
    EXPECT_EQ(requestsTo("/relay/file"), 2u);
}

TEST_F(RelayReceiverTest, UnsafeNamesAreRefusedAndLoggedAndNothingIsFetched) {
    testing_support::LogCapture log;
    auto good = keep("/.transport/ok.txt", "fine");
    std::string evilUrl = standIn().base("/relay/file") + "?user=x&path=/evil";
    makeReceiver();
    answerNext(notice("/.transport/../../escape.txt", evilUrl) +
               notice("/.transport/sub/inner.txt", evilUrl) + notice("/.transport/..", evilUrl) +
               notice("/.transport/", evilUrl) + notice("/photos/elsewhere.txt", evilUrl) +
               notice("/.transport/ok.txt", good));
    poll();

    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].path, (relayedDir() / "ok.txt").string());
    EXPECT_EQ(requestsTo("/relay/file"), 1u);
    EXPECT_EQ(log.count("refused a notice"), 5u);
    EXPECT_TRUE(log.contains("/.transport/../../escape.txt"));
    // The one file of the run is the good one, in the user's cache.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mHome->root())) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    EXPECT_EQ(files, std::vector<std::filesystem::path>{relayedDir() / "ok.txt"});
}

// Files whose names hold a tab, a line end or a backslash arrive, under
// their names as the cache can hold them, and are recorded so.
TEST_F(RelayReceiverTest, NamesWithControlCharactersOrABackslashArrive) {
    const std::pair<std::string, std::string> names[] = {
        {"tab\tname.txt", "tab\xe2\x90\x89name.txt"},
        {"back\\slash.txt", "back\xef\xbc\xbcslash.txt"},
        {"two\nlines.txt", "two\xe2\x90\x8alines.txt"},
    };
    std::string notices;
    for (const auto& [name, cached] : names) {
        notices += notice("/.transport/" + name, keep("/.transport/" + name, "bytes of " + name));
    }
    makeReceiver();
    answerNext(notices);
    poll();
    ASSERT_EQ(received().size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(received()[i].path, (relayedDir() / names[i].second).string());
        EXPECT_EQ(readFile(relayedDir() / names[i].second), "bytes of " + names[i].first);
    }
}

TEST_F(RelayReceiverTest, FailedDownloadLeavesNothingAndIsRetriedAtEachPollAFewTimesOnly) {
    testing_support::ScopedSettings fewer(
        [](platform::Settings& s) { s.relay.maxDownloadAttempts = 3; });
    std::string cut = standIn().base("/relayrx/partial") + "?size=200000&sent=5000";
    auto fine = keep("/.transport/fine.txt", "whole");
    makeReceiver();
    answerNext(notice("/.transport/cut.bin", cut) + notice("/.transport/fine.txt", fine));
    poll();

    // The cut file left no file nor temporary file and no record; the next
    // notice went on at once, the failed one did not.
    EXPECT_EQ(requestsTo("/relayrx/partial"), 1u);
    EXPECT_FALSE(std::filesystem::exists(relayedDir() / "cut.bin"));
    EXPECT_EQ(temporaryFiles(), std::vector<std::filesystem::path>{});
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].path, (relayedDir() / "fine.txt").string());
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(requestsTo("/relayrx/partial"), 1u);

    // One more try per poll answer, three in all, whatever the service lists.
    for (std::size_t polls = 2; polls <= 5; ++polls) {
        poll();
        EXPECT_EQ(requestsTo("/relayrx/partial"), std::min<std::size_t>(polls, 3)) << polls;
    }
    EXPECT_EQ(received().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(relayedDir() / "cut.bin"));
    EXPECT_EQ(temporaryFiles(), std::vector<std::filesystem::path>{});
}

TEST_F(RelayReceiverTest, AFailedDownloadThatSucceedsLaterIsRecordedOnce) {
    auto url = keep("/.transport/late.txt", "late bytes");
    standIn().fault({{"match", "/relay/file"}, {"times", 1}, {"status", 503}});
    makeReceiver();
    answerNext(notice("/.transport/late.txt", url));
    poll();
    EXPECT_TRUE(received().empty());
    EXPECT_FALSE(std::filesystem::exists(relayedDir() / "late.txt"));
    poll();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(readFile(relayedDir() / "late.txt"), "late bytes");
}

// The service lists each notice once: one taken and not yet received when
// the receiver ends (the application quits, or is killed) is fetched by the
// next receiver, with the tries it had.
TEST_F(RelayReceiverTest, ANoticeNotYetReceivedWhenTheReceiverEndsIsFetchedByTheNext) {
    testing_support::ScopedSettings fewer(
        [](platform::Settings& s) { s.relay.maxDownloadAttempts = 2; });
    auto late = keep("/.transport/late.txt", "late bytes");
    std::string cut = standIn().base("/relayrx/partial") + "?size=20000&sent=10";
    standIn().fault({{"match", "/relay/file"}, {"times", 1}, {"status", 503}});
    makeReceiver();
    answerNext(notice("/.transport/late.txt", late) + notice("/.transport/cut.bin", cut));
    poll();
    EXPECT_TRUE(received().empty());

    // The next receiver tries each once more: the cut one has had its two.
    for (int run = 0; run < 2; ++run) {
        receiver.reset();
        makeReceiver();
        answerNext("");
        poll();
    }
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(readFile(relayedDir() / "late.txt"), "late bytes");
    EXPECT_EQ(requestsTo("/relay/file"), 2u);
    EXPECT_EQ(requestsTo("/relayrx/partial"), 2u);
}

// The service's count of requests is what these tests weigh the receiver
// by: one whose asker left before the whole answer went (the receiver closes
// its connection at a refusal's head) is still one request.
TEST_F(RelayReceiverTest, ARequestWhoseAskerLeftMidAnswerIsCountedOnce) {
    auto url = keep("/.transport/gone.txt", "gone bytes");
    standIn().fault({{"match", "/relay/file"}, {"times", 1}, {"status", 503}, {"delay", 0.3}});
    testing_support::RawTcpClient asker(standIn().port());
    ASSERT_TRUE(asker.send("GET " + url.substr(url.find("/relay/file")) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    asker.reset();  // the answer, 0.3 s later, meets a closed connection
    ASSERT_TRUE(runUntil([&] { return requestsTo("/relay/file") > 0; }));
    runUntil([] { return false; }, 300ms);  // a second line would follow at once
    EXPECT_EQ(requestsTo("/relay/file"), 1u);
}

// The notices kept for the next receiver keep their fields across
// versions: a file an older version wrote is read, and written back in the
// fields the command-line client keeps them in too.
TEST_F(RelayReceiverTest, TheKeptNoticesAreReadAndWrittenInTheirOwnFields) {
    testing_support::ScopedSettings fewer(
        [](platform::Settings& s) { s.relay.maxDownloadAttempts = 3; });
    auto url = keep("/.transport/kept.txt", "kept bytes");
    std::string cut = standIn().base("/relayrx/partial") + "?size=20000&sent=10";
    auto item = [&](const std::string& path, const std::string& address) {
        return nlohmann::json{{"fromUserId", kUserId},
                              {"fromPeerId", kSender},
                              {"fromDevice", "Ann's phone"},
                              {"fromComputerName", "iPhone"},
                              {"path", path},
                              {"url", address},
                              {"tries", 1}};
    };
    const auto file = platform::Paths::home() / "relay-receiver-pending.json";
    std::ofstream(file) << nlohmann::json::array({item("/.transport/kept.txt", url),
                                                  item("/.transport/cut.bin", cut)})
                               .dump();
    makeReceiver();
    answerNext("");
    poll();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].peer, kSender);
    EXPECT_EQ(received()[0].device, "Ann's phone");
    EXPECT_EQ(readFile(relayedDir() / "kept.txt"), "kept bytes");
    // Written back under the key both receivers keep the member under.
    auto left = item("/.transport/cut.bin", cut);
    left.erase("fromUserId");
    left["userId"] = kUserId;
    left["tries"] = 2;
    EXPECT_EQ(nlohmann::json::parse(readFile(file)), nlohmann::json::array({left}));
}

TEST_F(RelayReceiverTest, ARepeatedNoticeIsTakenOnce) {
    auto url = keep("/.transport/once.txt", "once");
    makeReceiver();
    answerNext(notice("/.transport/once.txt", url) + notice("/.transport/once.txt", url));
    poll();
    answerNext(notice("/.transport/once.txt", url));
    poll();
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(requestsTo("/relay/file"), 1u);
    EXPECT_FALSE(std::filesystem::exists(relayedDir() / "once (1).txt"));
}

// A service may keep a path's address when the file at that path is
// replaced: the notice listed again then brings the new file, under a name
// of its own; listed again with its file unchanged, it is dropped.
TEST_F(RelayReceiverTest, ANoticeListedAgainIsTakenAgainOnlyWhenItsFileChanged) {
    auto url = keep("/.transport/rel.txt", "the first bytes");
    makeReceiver();
    answerNext(notice("/.transport/rel.txt", url));
    poll();
    keep("/.transport/rel.txt", "the second, other bytes");
    for (int unchanged = 0; unchanged < 2; ++unchanged) {
        answerNext(notice("/.transport/rel.txt", url));
        poll();
    }
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[1].path, (relayedDir() / "rel (1).txt").string());
    EXPECT_EQ(readFile(relayedDir() / "rel.txt"), "the first bytes");
    EXPECT_EQ(readFile(relayedDir() / "rel (1).txt"), "the second, other bytes");
    EXPECT_EQ(requestsTo("/relay/file"), 2u);
    EXPECT_FALSE(std::filesystem::exists(relayedDir() / "rel (2).txt"));
}

TEST_F(RelayReceiverTest, ASecondFileOfTheSameNameGoesToAFreshName) {
    auto first = keep("/.transport/same.txt", "old content");
    makeReceiver();
    answerNext(notice("/.transport/same.txt", first));
    poll();
    // Another device (or a later send) leaves a new file of the same name.
    std::string second = standIn().base("/relay/file") + "?user=" + kUserId + "&path=/other";
    keep("/other", "new content");
    answerNext(notice("/.transport/same.txt", second, "02aabbccdd0a"));
    poll();
    // And a third, from the first sender again.
    std::string third = standIn().base("/relay/file") + "?user=" + kUserId + "&path=/third";
    keep("/third", "third content");
    answerNext(notice("/.transport/same.txt", third));
    poll();

    ASSERT_EQ(received().size(), 3u);
    EXPECT_EQ(received()[0].path, (relayedDir() / "same.txt").string());
    EXPECT_EQ(received()[1].path, (relayedDir() / "same (1).txt").string());
    EXPECT_EQ(received()[1].peer, "02aabbccdd0a");
    EXPECT_EQ(received()[2].path, (relayedDir() / "same (2).txt").string());
    EXPECT_EQ(readFile(relayedDir() / "same.txt"), "old content");
    EXPECT_EQ(readFile(relayedDir() / "same (1).txt"), "new content");
    EXPECT_EQ(readFile(relayedDir() / "same (2).txt"), "third content");
}

TEST_F(RelayReceiverTest, NoticesWaitWhileSignedOutAndTheComingSignOutLeavesTheRelay) {
    makeReceiver();
    platform::NotificationCenter::defaultCenter().post("USER_WILL_LOGOUT_NOTIFICATION");
    ASSERT_TRUE(runUntil([&] { return commands("commit_login_dev_req") == 1; }));
    EXPECT_NE(documents().back().find("type=\"rm\""), std::string::npos);

    signOut();
    BPSystem::setUser(nullptr);
    platform::NotificationCenter::defaultCenter().post("USER_WILL_LOGOUT_NOTIFICATION");
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(commands("commit_login_dev_req"), 1u);
}

TEST_F(RelayReceiverTest, NewNoticesWaitForTheRunningDownload) {
    std::string slowBytes(1000, 's');
    auto slow = keep("/.transport/slow.txt", slowBytes);
    auto quick = keep("/.transport/quick.txt", "quick");
    standIn().fault({{"match", "/relay/file"}, {"times", 1}, {"delay", 1.0}});
    makeReceiver();
    answerNext(notice("/.transport/slow.txt", slow));
    int before = receiver->pollAnswers();
    clock->advance(15s);
    ASSERT_TRUE(runUntil([&] { return receiver->pollAnswers() > before; }));
    ASSERT_TRUE(receiver->isDownloading());
    // A poll answer during the download queues its notice behind it.
    answerNext(notice("/.transport/quick.txt", quick));
    clock->advance(15s);
    ASSERT_TRUE(runUntil([&] { return receiver->pollAnswers() > before + 1; }));
    ASSERT_TRUE(runUntil([&] { return received().size() == 2; }));
    EXPECT_EQ(received()[0].path, (relayedDir() / "slow.txt").string());
    EXPECT_EQ(received()[1].path, (relayedDir() / "quick.txt").string());
    EXPECT_EQ(readFile(relayedDir() / "slow.txt"), slowBytes);
    EXPECT_EQ(delegate.told, 1);
}

// A received file is the person's, not a copy of the drive's file of its
// name: it arrives in the folder of relayed files (numbered from 1 where
// its name is taken there), and neither a drive file of its name nor that
// file's copy in the cache takes it for its own or replaces it.
TEST_F(RelayReceiverTest, AReceivedFileIsNeverTakenForTheDrivesCopyOfItsName) {
    auto url = keep("/.transport/rel.txt", "the first bytes");
    makeReceiver();
    answerNext(notice("/.transport/rel.txt", url));
    poll();
    // Listed again with a new file at its path: a numbered local name.
    keep("/.transport/rel.txt", "the second, other bytes");
    answerNext(notice("/.transport/rel.txt", url));
    poll();
    // The drive's own "rel (1).txt", relayed in its turn.
    auto other = keep("/.transport/rel (1).txt", "the drive's rel (1)");
    answerNext(notice("/.transport/rel (1).txt", other));
    poll();
    ASSERT_EQ(received().size(), 3u);
    const std::pair<std::string, std::string> arrived[] = {
        {"rel.txt", "the first bytes"},
        {"rel (1).txt", "the second, other bytes"},
        {"rel (1) (1).txt", "the drive's rel (1)"},
    };
    for (std::size_t i = 0; i < std::size(arrived); ++i) {
        EXPECT_EQ(received()[i].path, (relayedDir() / arrived[i].first).string());
        EXPECT_EQ(readFile(relayedDir() / arrived[i].first), arrived[i].second);
    }

    // The timeline and the drive page hold the cache's copy of a drive file
    // against its record before they show it, and fetch it into the cache.
    struct Fetched : IBpDownloadListenner {
        std::vector<std::int32_t> codes;
        void onDownloadCompleted(std::uint32_t, std::int32_t code) override {
            codes.push_back(code);
        }
    };
    auto fetched = std::make_shared<Fetched>();
    for (const std::string path : {"/.transport/rel.txt", "/.transport/rel (1).txt"}) {
        SCOPED_TRACE(path);
        BpFile listed;
        listed.mFileSize = 7;
        listed.mGcid = "0123456789ABCDEF0123456789ABCDEF01234567";
        listed.mRevision = 9;
        listed.mDownloadUrl = keep(path, "drive's");
        BpCachedCopy::dropOther(listed, kUserId, path);
        BpTaskManager::startDownloadTaskByUrl(*listed.mDownloadUrl, path, kUserId, fetched);
    }
    ASSERT_TRUE(runUntil([&] { return fetched->codes.size() == 2; }));
    EXPECT_EQ(fetched->codes, (std::vector<std::int32_t>{0, 0}));
    for (std::size_t i = 0; i < std::size(arrived); ++i) {
        EXPECT_EQ(readFile(relayedDir() / arrived[i].first), arrived[i].second);
    }
    ASSERT_EQ(received().size(), 3u);
    for (std::size_t i = 0; i < std::size(arrived); ++i) {
        EXPECT_EQ(received()[i].path, (relayedDir() / arrived[i].first).string());
    }
}

// A relayed file that cannot be written for want of room is no failed try:
// it stays kept however many polls pass, and arrives once there is room.
TEST_F(RelayReceiverTest, AFileWithoutRoomStaysKeptAndArrivesOnceThereIsRoom) {
    if (!testing_support::SmallDisk::available()) {
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    testing_support::ScopedSettings once(
        [](platform::Settings& s) { s.relay.maxDownloadAttempts = 1; });
    const std::string bytes(100000, 'r');
    auto url = keep("/.transport/roomy.bin", bytes);
    // The cache (with the history in it) on a disk that has room for the
    // history but not for the file.
    const auto cache = std::filesystem::path(BpFileManager().rootDir());
    SMPDbUtil::releaseDefault();
    testing_support::SmallDisk small(cache, 1024 * 1024);
    ASSERT_TRUE(small.mounted());
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(cache.c_str(), &disk), 0);
    const auto room = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    ASSERT_GT(room, 150000u);
    std::ofstream(cache / "fill").close();
    testing_support::runCommand("fallocate -l " + std::to_string(room - 60000) + " " +
                                (cache / "fill").string());
    testing_support::LogCapture log;
    makeReceiver();
    answerNext(notice("/.transport/roomy.bin", url));
    poll();
    for (int more = 0; more < 3; ++more) {
        answerNext("");
        poll();
    }
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(delegate.givenUp.empty());
    EXPECT_TRUE(log.contains("No space left on device")) << testing::PrintToString(log.lines());
    EXPECT_EQ(temporaryFiles(), std::vector<std::filesystem::path>{});
    // Kept for the next start too.
    EXPECT_NE(readFile(platform::Paths::home() / "relay-receiver-pending.json")
                  .find("/.transport/roomy.bin"),
              std::string::npos);

    // Room is made: the next poll brings the file.
    std::filesystem::remove(cache / "fill");
    answerNext("");
    poll();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(readFile(relayedDir() / "roomy.bin"), bytes);
    EXPECT_FALSE(std::filesystem::exists(platform::Paths::home() / "relay-receiver-pending.json"));
    receiver.reset();
    SMPDbUtil::releaseDefault();
}

// A relayed file given up is told, with the path in the drive where it is
// still to be had.
TEST_F(RelayReceiverTest, AGivenUpFileIsToldWithWhereItIs) {
    testing_support::ScopedSettings twice(
        [](platform::Settings& s) { s.relay.maxDownloadAttempts = 2; });
    std::string cut = standIn().base("/relayrx/partial") + "?size=20000&sent=10";
    makeReceiver();
    answerNext(notice("/.transport/cut.bin", cut));
    poll();
    EXPECT_TRUE(delegate.givenUp.empty());
    answerNext("");
    poll();
    ASSERT_EQ(delegate.givenUp.size(), 1u);
    EXPECT_EQ(delegate.givenUp[0].first, "/.transport/cut.bin");
    EXPECT_NE(delegate.givenUp[0].second.find("2006"), std::string::npos)
        << delegate.givenUp[0].second;
    answerNext("");
    poll();
    EXPECT_EQ(delegate.givenUp.size(), 1u);
}

// A file of kept notices that cannot be read is logged and set aside under
// a name of its own, never written over; the notices listed now arrive.
TEST_F(RelayReceiverTest, KeptNoticesThatCannotBeReadAreSetAsideAndLogged) {
    const auto file = platform::Paths::home() / "relay-receiver-pending.json";
    const std::string damaged = "[{\"userId\": \"1\", \"path\": \"/.transport/lost.txt\", \"u";
    std::ofstream(file) << damaged;
    testing_support::LogCapture log;
    auto url = keep("/.transport/now.txt", "now");
    makeReceiver();
    EXPECT_TRUE(log.contains("cannot be read")) << testing::PrintToString(log.lines());
    const auto aside = platform::Paths::home() / "relay-receiver-pending.unreadable.json";
    EXPECT_TRUE(log.contains(aside.string())) << testing::PrintToString(log.lines());
    EXPECT_EQ(readFile(aside), damaged);
    answerNext(notice("/.transport/now.txt", url));
    poll();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(readFile(aside), damaged);
}

}  // namespace
