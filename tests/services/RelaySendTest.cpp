#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpFileInfo.h"
#include "platform/Settings.h"
#include "services/MiddleTransferManager.h"
#include "services/TransitManage.h"
#include "services/UploadFixture.h"
#include "services/UsageReport.h"
#include "support/LogCapture.h"
#include "support/OwnNetwork.h"
#include "support/TempDir.h"

namespace {

using upload_testing::UploadQueueTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets only the two users. The tests expect each notice to carry its own upload's cloud path, so
// the path has to come from the relay and not from this template.
BpSupFile noticeTemplate() {
    BpSupFile file;
    file.mSourUser = std::make_shared<BpSupUserPeer>(std::string(cloud_testing::kUserId),
                                                     std::string("0a0a0a0a0a0a"),
                                                     std::string("Phone"), std::string("iPhone"));
    file.mDestUser = std::make_shared<BpSupUserPeer>(std::string(cloud_testing::kUserId),
                                                     std::string("0d0d0d0d0d0d"),
                                                     std::string("Home PC"), std::string("PC"));
    return file;
}

TEST(RelaySendNames, ANameTheCloudCannotCarryIsToldInWords) {
    // Empty words mean the name must be accepted; otherwise they must occur in the answer. The NUL
    // case passes its length, 5, because a plain literal would end at the NUL and test the name
    // "nul" instead. The last two names are well-formed UTF-8 and are still refused for the
    // character they encode.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", ""},
        {"tab\tnew\nline\rend 名字.txt", ""},
        {"ctl\x01.txt", "control characters"},
        {std::string("nul\0x", 5), "control characters"},
        {"del\x7f.txt", ""},
        {"bad\xff.txt", "not UTF-8"},
        {"\xef\xbf\xbe.txt", "U+FFFE"},
        {"\xef\xbf\xbf.txt", "U+FFFF"},
    };
    for (const auto& [name, words] : cases) {
        auto problem = Util::cloudNameProblem(name);
        // Acceptance needs its own exact comparison: searching for an empty string succeeds at
        // position 0 in any answer, so the branch below could not fail.
        if (words.empty()) {
            EXPECT_EQ(problem, "") << name;
        } else {
            EXPECT_NE(problem.find(words), std::string::npos) << name << ": " << problem;
        }
    }
}

// The relay sender on the application's own queue against the stand-in.
class RelaySendTest : public UploadQueueTest {
protected:
    // The relay calls take no queue argument, so the fixture must watch, and at teardown stop and
    // empty, the shared manager instead of the fresh one the base class makes.
    std::shared_ptr<UploadManager> makeQueue() override { return UploadManager::globalManager(); }

    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is returned. A folder within the name must already exist, since opening a stream
    // creates none.
    std::string local(const std::string& name, std::size_t size) {
        fs::path path = mHome->root() / name;
        std::ofstream(path, std::ios::binary) << upload_testing::downloadPattern(size);
        return path.string();
    }
    // The file paths of the notices the service was given.
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& r : requestsTo("/")) {
            auto doc = r.value("document", std::string());
            if (doc.find("commit_trans_file_req") == std::string::npos) {
                continue;
            }
            // Cuts from the folder name up to the next double quote, which is left out. Each
            // notice must name a path in that folder: without one, substr would be given npos and
            // throw.
            auto at = doc.find("/.transport/");
            out.push_back(doc.substr(at, doc.find('"', at) - at));
        }
        return out;
    }
};

TEST_F(RelaySendTest, EachFileGoesToTheTransportFolderWithItsNoticeOnceUploaded) {
    auto& relay = MiddleTransferManager::instance();
    // No paths, no folder and nothing but an empty path are each refused with -1, and none of them
    // may leave a record in the queue.
    EXPECT_EQ(relay.uploadFile({}, std::string("/.transport/"), noticeTemplate()), -1);
    EXPECT_EQ(relay.uploadFile({"/x"}, std::nullopt, noticeTemplate()), -1);
    EXPECT_EQ(relay.uploadFile({""}, std::string("/.transport/"), noticeTemplate()), -1);
    EXPECT_TRUE(UploadManager::getUPloadList().empty());

    // Three paths, one empty: two uploads under one batch.
    std::vector<std::string> paths = {local("a.b.mov", 30000), "", local("notes", 2000)};
    EXPECT_EQ(relay.uploadFile(paths, std::string("/.transport/"), noticeTemplate()), 0);
    ASSERT_TRUE(runUntil([&] { return UploadManager::getUPloadList().size() == 2; }));
    auto list = UploadManager::getUPloadList();
    EXPECT_EQ(list[0]->mCloudPath, "/.transport/a.b.mov");
    EXPECT_EQ(list[1]->mCloudPath, "/.transport/notes");
    EXPECT_EQ(list[0]->mBatchID, list[1]->mBatchID);
    // rfind with position 0 tests for a prefix: the batch id is the peer id followed by 14 more
    // characters.
    EXPECT_EQ(list[0]->mBatchID.rfind(Util::getPeerId(), 0), 0u);
    EXPECT_EQ(list[0]->mBatchID.size(), Util::getPeerId().size() + 14);
    EXPECT_EQ(list[0]->mUserID, std::optional<std::string>(cloud_testing::kUserId));
    EXPECT_FALSE(list[0]->mCid);
    ASSERT_TRUE(runUntil([&] { return notices().size() == 2; }));
    auto sent = notices();
    // The two uploads can run at the same time, so their notices may arrive in either order.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"/.transport/a.b.mov", "/.transport/notes"}));
    // Told once: the queue let go of the sender.
    EXPECT_EQ(list[0]->uploadFinishdelegate, nullptr);
    // The uploads are in the drive's timeline under their batch.
    ASSERT_TRUE(runUntil([&] { return timelineRefreshes == 2; }));
    EXPECT_EQ(commitsOfBatch(list[0]->mBatchID).size(), 2u);
}

TEST_F(RelaySendTest, NoNoticeForAFailedUploadOrOnceSignedOut) {
    auto& relay = MiddleTransferManager::instance();
    script({{"path", "/.transport/broken.bin"}, {"body_status", 500}});
    relay.sendMiddleFiles({local("broken.bin", 5000)}, noticeTemplate());
    ASSERT_TRUE(runUntil([&] {
        auto& list = UploadManager::getUPloadList();
        return !list.empty() && list[0]->mUploadStatus == UploadStatusFailed;
    }));
    // Held at its first query while the member signs out.
    script({{"path", "/.transport/late.bin"}, {"query_statuses", std::vector<int>(40, 1)}});
    // The 40 unsettled answers keep this upload running long enough for the sign-out below to fall
    // in the middle of it.
    relay.sendMiddleFiles({local("late.bin", 5000)}, noticeTemplate());
    ASSERT_TRUE(runUntil([&] { return UploadManager::getUPloadList().size() == 2; }));
    // The failed record stays in the list at index 0, so the new one is at index 1.
    auto late = UploadManager::getUPloadList()[1];
    ASSERT_EQ(late->mUploadStatus, UploadStatusUploading);
    BPSystem::setUser(nullptr);
    // The upload must still succeed after the sign-out; otherwise the missing notice could be put
    // down to a failed upload.
    ASSERT_TRUE(runUntil([&] { return late->mUploadStatus == UploadStatusDone; }));
    // An absence cannot be waited for, so the loop is served for a fixed time with a condition
    // that never holds.
    platform::RunLoop::main().runUntil([] { return false; }, 300ms);  // time for a notice
    EXPECT_TRUE(notices().empty());
}

// A notice the service kept before the connection was reset is left once:
// it goes on a connection of its own, which is not sent again by itself,
// and its lost answer is said in the log.
TEST_F(RelaySendTest, ANoticeWhoseAnswerWasLostIsLeftOnce) {
    testing_support::LogCapture log;
    // The fault strikes once, so a second sending would go through and show up as a second notice.
    standIn().fault({{"match", "/portal"},
                     {"command", "commit_trans_file_req"},
                     {"drop_after", true},
                     {"times", 1}});
    MiddleTransferManager::instance().sendMiddleFiles({local("once.bin", 5000)},
                                                      noticeTemplate());
    // Its exchange ends with the answer lost; a notice sent again would
    // come at once.
    ASSERT_TRUE(runUntil([&] {
        return log.contains("went out whole before its connection was lost") ||
               notices().size() > 1;
    }));
    EXPECT_EQ(notices(), (std::vector<std::string>{"/.transport/once.bin"}));
}

// A relayed file never replaces one in the transport folder before the
// other device fetched it: a name taken there, or by a relayed file queued
// before it, goes up numbered, and its notice names where it went.
TEST_F(RelaySendTest, ANameTakenInTheTransportFolderOrTheQueueGoesUpNumbered) {
    auto& relay = MiddleTransferManager::instance();
    standInCall("POST", "/_drive/put",
                nlohmann::json{{"userid", cloud_testing::kUserId},
                               {"path", "/.transport/dup.txt"},
                               {"content", "already there"}}
                    .dump());
    std::vector<std::string> paths;
    for (const char* folder : {"a", "b", "c"}) {
        fs::create_directories(mHome->root() / folder);
        paths.push_back(local(std::string(folder) + "/dup.txt", 1000));
    }
    EXPECT_EQ(relay.uploadFile({paths[0], paths[1]}, std::string("/.transport/"), noticeTemplate()),
              0);
    // Sent without waiting for the first two uploads, so this file's number has to allow for names
    // that are still only queued.
    relay.sendMiddleFiles({paths[2]}, noticeTemplate());
    const std::vector<std::string> numbered = {"/.transport/dup (1).txt", "/.transport/dup (2).txt",
                                               "/.transport/dup (3).txt"};
    ASSERT_TRUE(runUntil([&] { return UploadManager::getUPloadList().size() == 3; }));
    auto list = UploadManager::getUPloadList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->mLocalPath, paths[i]);
        EXPECT_EQ(list[i]->mCloudPath, numbered[i]);
    }
    EXPECT_EQ(list[0]->mBatchID, list[1]->mBatchID);
    ASSERT_TRUE(runUntil([&] { return notices().size() == 3; }));
    auto sent = notices();
    std::sort(sent.begin(), sent.end());
    // The expected names are already in sorted order, so they compare directly with the sorted
    // notices.
    EXPECT_EQ(sent, numbered);
    auto tree = nlohmann::json::parse(
        standInCall("GET", std::string("/_drive/tree?userid=") + cloud_testing::kUserId));
    // "already there" is 13 bytes, while each relayed file has 1000, so the size shows that the
    // first file was not replaced.
    EXPECT_EQ(tree["/.transport/dup.txt"].value("size", 0), 13);
}

// The history and usage reports of relayed transfers.
class TransitTest : public ::testing::Test {
protected:
    // The temporary home is a member, so it exists before this runs. The default database is
    // released first so that this test creates its own instead of going on with one left open
    // earlier.
    void SetUp() override {
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
        UsageReport::sendReport() = [this](const std::string& url) { reports.push_back(url); };
        AppNetwork::reader() = [this] { return netStatus; };
    }
    void TearDown() override {
        // Both hooks captured this fixture, so they must be cleared before it is destroyed.
        UsageReport::sendReport() = nullptr;
        AppNetwork::reader() = nullptr;
        SMPDbUtil::releaseDefault();
    }
    std::shared_ptr<TpPeer> relayDevice() {
        auto peer = std::make_shared<TpPeer>();
        peer->setMPeerId(std::string("0d0d0d0d0d0d"));
        peer->setMDeviceName(std::string("Home PC"));
        peer->setMProductType(TpProductRelay);
        return peer;
    }
    // The one-byte file must exist and be closed before resize_file sets its length; a byte still
    // buffered would otherwise be written after the resize.
    std::string file(const std::string& name, std::uint64_t size) {
        fs::path path = home.root() / name;
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, size);  // sparse: no disk taken
        return path.string();
    }
    // Matches "&key=" whole, so asking for "u1" cannot hit "u10" or "u11". A parameter straight
    // after the question mark is not found. The value is returned as it stands in the URL, without
    // decoding.
    std::string field(const std::string& url, const std::string& key) {
        auto at = url.find("&" + key + "=");
        if (at == std::string::npos) {
            return "<none>";
        }
        // Steps over the key, the ampersand and the equals sign: for "u7" that is 4 characters,
        // which lands on the "m" of "&u7=mov". For the last parameter, find gives npos and substr
        // runs to the end.
        at += key.size() + 2;
        return url.substr(at, url.find('&', at) - at);
    }

    testing_support::TempHome home;
    testing_support::ScopedSettings endpoint{
        [](platform::Settings& s) { s.ui.statisticsBaseUrl = "http://127.0.0.1:9/stats"; }};
    std::vector<std::string> reports;
    // AppNetwork reads this through the hook on each call, so a test changes network by assigning
    // it: 1 is Wi-Fi, 2 is cellular.
    int netStatus = 1;
};

TEST_F(TransitTest, RelayedFilesAreOneTaskOfDoneFilesWithTheirWholeSizes) {
    SKIP_WITHOUT_OWN_NETWORK();
    // This is 3221225472, above the signed 32-bit limit of 2147483647, so a size narrowed to int
    // anywhere on the way to the table or the report would show.
    const std::uint64_t big = 3ull << 30;  // 3 GiB
    auto movie = file("a.b.mov", big);
    auto notes = file("notes", 12);
    // The order fixes the report indexes below: 0 and 1 are the sent files, 2 and 3 the received
    // ones, each pair with the movie first.
    for (int type : {TpTaskTypeRelaySent, TpTaskTypeRelayReceived}) {
        TransitManage::transitFiles({movie, notes}, relayDevice(), type);
    }
    // One device row, however many transfers.
    auto devices = DeviceInfoTable().selectItemWherePeerId(std::string("0d0d0d0d0d0d"));
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), 1u);
    auto tasks = TaskInfoTable().selectItemWherePeerId(std::string("0d0d0d0d0d0d"));
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 2u);
    for (const auto& task : *tasks) {
        // File rows are tied to their task by its inner token, so each task must find its own two
        // files and not all four.
        auto files = FileInfoTable().selectItemWhereTaskId(task->mToken()->mInnerToken());
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 2u) << task->mType();
        for (const auto& f : *files) {
            EXPECT_EQ(f->mStatus(), TpFileStatusDone);
            EXPECT_EQ(f->mType(), task->mType());
            EXPECT_EQ(f->mSize(), f->mName() == "a.b.mov" ? big : 12u);
        }
    }
    // One report per file: the operation, the extension rule, the size and
    // the count of the batch.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(field(reports[0], "u5"), "4");
    // Only the text after the last dot counts: "a.b.mov" gives "mov", not "b.mov".
    EXPECT_EQ(field(reports[0], "u7"), "mov");
    EXPECT_EQ(field(reports[0], "u8"), std::to_string(big));
    EXPECT_EQ(field(reports[1], "u7"), notes);  // no dot: the whole path
    EXPECT_EQ(field(reports[1], "u11"), "2");
    EXPECT_EQ(field(reports[2], "u5"), "5");
    EXPECT_EQ(field(reports[0], "u10").rfind("0d0d0d0d0d0d_", 0), 0u);
}

TEST_F(TransitTest, ReportsOnlyOnWifiAndNothingWithoutADevice) {
    auto one = file("one.txt", 5);
    netStatus = 2;
    TransitManage::transitFiles({one}, relayDevice(), TpTaskTypeRelaySent);
    EXPECT_TRUE(reports.empty());
    auto tasks = TaskInfoTable().selectItemWherePeerId(std::string("0d0d0d0d0d0d"));
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->size(), 1u);  // recorded all the same
    TransitManage::transitFiles({one}, nullptr, TpTaskTypeRelaySent);
    netStatus = 1;
    // Wi-Fi is back and a device is given, so only the empty file list can account for the missing
    // report.
    TransitManage::sendFileWithBoxFileListReport({}, relayDevice(), TpTaskTypeRelaySent);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
