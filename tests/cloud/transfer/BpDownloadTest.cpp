#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>

#include "cloud/StandInControl.h"
#include "cloud/file/FileListener.h"
#include "cloud/transfer/BpDownloadTask.h"
#include "cloud/transfer/BpDownloader.h"
#include "cloud/transfer/BpRunFolder.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/TransferFixture.h"

using namespace cloud_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BpDownloadTest : public TransferFixture {
protected:
    std::string url(const std::string& name, const std::string& query) const {
        return standIn().base("/download/" + name) + "?" + query;
    }
    // Each download started here uses the name "f" on the server, so the query decides the reply
    // and the cloud path decides where the body lands.
    std::uint32_t download(const std::string& query, const std::string& cloudPath,
                           const std::shared_ptr<TransferRecorder>& recorder) {
        return BpTaskManager::startDownloadTaskByUrl(url("f", query), cloudPath, kUserId, recorder);
    }
    fs::path localPath(const std::string& cloudPath) const {
        // The result is dereferenced without a check, so pass only cloud paths that have a local
        // path; the climbing ones tested below have none.
        return *BpFileManager().getUserFilePath(kUserId, cloudPath);
    }
    bool waitFor(const std::shared_ptr<TransferRecorder>& recorder, std::size_t count = 1) {
        // The wait ends at the count or above it, so a test that needs exactly one call must check
        // the size itself. A false result means the condition never held in the time allowed.
        return runUntil([&] { return recorder->outcomes.size() >= count; });
    }
    // Every file below the home folder whose name ends in "~tmp".
    std::vector<fs::path> temporaryFiles() const {
        std::vector<fs::path> found;
        // The walk starts at the temporary home's root, not at the user's folder, so it also
        // reaches the run folder where the bodies are written.
        for (auto& entry : fs::recursive_directory_iterator(mHome->root())) {
            if (entry.path().string().ends_with("~tmp")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(BpDownloadTest, BodyArrivesWholeIntoTheCacheAndTheTaskLeaves) {
    auto recorder = std::make_shared<TransferRecorder>();
    std::shared_ptr<BpTaskInfo> seen;
    auto id = download("size=40000", "/docs/report.bin", recorder);
    // The record is taken while the task is still queued. Holding the pointer is what lets the
    // test read the final values after the manager has dropped the task.
    auto info = BpTaskManager::getDownloadTaskInfo(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mCloudPath, "/docs/report.bin");
    EXPECT_EQ(info->mUserId, kUserId);
    EXPECT_EQ(info->mLocalPath, localPath("/docs/report.bin").string());
    ASSERT_TRUE(waitFor(recorder));
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].taskId, id);
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    EXPECT_EQ(readFile(localPath("/docs/report.bin")), downloadPattern(40000));
    EXPECT_EQ(info->mProgress, 100);
    EXPECT_EQ(info->mAllCompletedSize, 40000u);
    EXPECT_EQ(info->mFileSize, 40000u);
    EXPECT_EQ(info->mErrCode, 0);
    EXPECT_EQ(info->mStatus, BpRunnerStatusSucceeded);
    // A finished download is no longer queued.
    EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(id));
    EXPECT_TRUE(temporaryFiles().empty());
    auto sent = requestsTo("/download/f");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "GET");
    // The URL handed to the task carried nothing but the size, so this argument was added on the
    // way to the server.
    EXPECT_EQ(sent[0]["args"]["type"], "ipad");
}

// A body many times what the connection holds ahead of the disk arrives
// whole and in order, the record counting every byte once.
TEST_F(BpDownloadTest, ABodyOfManyMegabytesArrivesWholeThroughTheTemporaryFile) {
    // The extra 7 bytes make 25165831, so the last piece is a short one and a loss at the end of
    // the body would show.
    constexpr std::size_t kSize = 24 * 1024 * 1024 + 7;
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = download("size=" + std::to_string(kSize), "/video/long.bin", recorder);
    auto info = BpTaskManager::getDownloadTaskInfo(id);
    ASSERT_TRUE(info);
    ASSERT_TRUE(waitFor(recorder));
    ASSERT_EQ(recorder->outcomes.size(), 1u);
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    // The comparison is made inside EXPECT_TRUE so that a mismatch does not print two bodies of 24
    // MB.
    EXPECT_TRUE(readFile(localPath("/video/long.bin")) == downloadPattern(kSize));
    EXPECT_EQ(info->mAllCompletedSize, kSize);
    EXPECT_EQ(info->mProgress, 100);
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(BpDownloadTest, ListenerReadsTheRecordFromTheManagerDuringItsCall) {
    struct Reader : IBpDownloadListenner {
        std::shared_ptr<BpTaskInfo> info;
        bool called = false;
        void onDownloadCompleted(std::uint32_t taskId, std::int32_t) override {
            // The manager must still know the task while the listener runs, though it has dropped
            // it once the call is over. A listener that needs the record must therefore fetch it
            // here and keep the pointer.
            info = BpTaskManager::getDownloadTaskInfo(taskId);
            called = true;
        }
    };
    auto reader = std::make_shared<Reader>();
    BpTaskManager::startDownloadTaskByUrl(url("f", "size=10"), "/a.bin", kUserId, reader);
    ASSERT_TRUE(runUntil([&] { return reader->called; }));
    ASSERT_TRUE(reader->info);
    EXPECT_EQ(reader->info->mProgress, 100);
}

// Each failure ends the task with its code, leaves nothing at the target
// and no temporary file.
TEST_F(BpDownloadTest, FailuresReportTheirCodeAndLeaveNoFiles) {
    struct Case {
        const char* query;
        std::int32_t code;
    };
    // An HTTP error status is passed on as the code itself, even when the reply has a body, as
    // with the 500. A missing length is refused under its own code, and a body that ends before
    // its announced size counts as a failed request, whether 30000 of 100000 bytes arrived or 10
    // of 100.
    const Case cases[] = {
        {"status=404", 404},
        {"status=500&size=100", 500},
        {"size=5000&nolength=1", BpDownloader::kNoLengthCode},
        {"size=100000&cut=30000", BpDownloader::kRequestCode},
        {"size=100&cut=10", BpDownloader::kRequestCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto recorder = std::make_shared<TransferRecorder>();
        // The two cut cases share a code and so a path. The second can still report the request
        // code because the first left nothing at the target.
        std::string cloudPath = std::string("/fail/") + std::to_string(c.code) + ".bin";
        auto id = download(c.query, cloudPath, recorder);
        ASSERT_TRUE(waitFor(recorder));
        // The condition is never true, so this just runs the loop for 50 ms, giving a second,
        // unwanted call the time to show up in the count below.
        runUntil([] { return false; }, 50ms);
        ASSERT_EQ(recorder->outcomes.size(), 1u);
        EXPECT_EQ(recorder->outcomes[0].taskId, id);
        EXPECT_EQ(recorder->outcomes[0].code, c.code);
        EXPECT_FALSE(fs::exists(localPath(cloudPath)));
        EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(id));
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

TEST_F(BpDownloadTest, ZeroLengthIsAnEmptyFile) {
    auto recorder = std::make_shared<TransferRecorder>();
    // A length of zero is a known length, so it succeeds and creates the file, unlike the reply
    // without any length, which fails.
    download("size=0", "/empty.txt", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    ASSERT_TRUE(fs::exists(localPath("/empty.txt")));
    EXPECT_EQ(fs::file_size(localPath("/empty.txt")), 0u);
}

TEST_F(BpDownloadTest, ExistingTargetIsKeptAndTheBodyDropped) {
    fs::create_directories(localPath("/keep.txt").parent_path());
    std::ofstream(localPath("/keep.txt")) << "mine";
    auto recorder = std::make_shared<TransferRecorder>();
    download("size=3000", "/keep.txt", recorder);
    ASSERT_TRUE(waitFor(recorder));
    // The failure comes from the move, the last step: the body is fetched first and thrown away
    // when the target turns out to be taken.
    EXPECT_EQ(recorder->outcomes[0].code, BpDownloader::kMoveCode);
    EXPECT_EQ(readFile(localPath("/keep.txt")), "mine");
    EXPECT_TRUE(temporaryFiles().empty());
}

// A cloud path that would climb out of the user's folder gives no local
// path: the download fails without a request, and nothing is written
// anywhere.
TEST_F(BpDownloadTest, ClimbingCloudPathStaysInside) {
    // The last two paths do not climb, but a "." part and an empty part are refused just the same.
    for (const char* cloudPath : {"../../x", "/../../x", "/a/../../../x", "/a/./b", "/a//b"}) {
        SCOPED_TRACE(cloudPath);
        auto recorder = std::make_shared<TransferRecorder>();
        auto id = download("size=100", cloudPath, recorder);
        auto info = BpTaskManager::getDownloadTaskInfo(id);
        ASSERT_TRUE(info);
        // The task is created and queued even without a local path; the refusal reaches the caller
        // through the listener, like other failures.
        EXPECT_FALSE(info->mLocalPath);
        ASSERT_TRUE(waitFor(recorder));
        EXPECT_EQ(recorder->outcomes[0].code, BpDownloader::kCreateCode);
    }
    EXPECT_TRUE(requestsTo("/download").empty());
    std::size_t files = 0;
    // The climbing paths all end in "x", so a file of that name anywhere under the root would mean
    // one of them was written.
    for (auto& entry : fs::recursive_directory_iterator(mHome->root())) {
        files += entry.is_regular_file() && entry.path().filename() == "x";
    }
    EXPECT_EQ(files, 0u);
}

// The body goes to disk as it arrives (16 KB at a time), and a stop in the
// middle removes the partial file; the listener hears nothing.
TEST_F(BpDownloadTest, StopMidBodyRemovesTheTemporaryFile) {
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = download("size=10000000&stall=100000", "/big.bin", recorder);
    auto info = BpTaskManager::getDownloadTaskInfo(id);
    ASSERT_TRUE(info);
    fs::path tmp;
    // Waits for the server's stall at 100000 bytes. The file may lag behind the counter by one
    // piece of 16384 bytes, so 83616 on disk is enough. The size is read with an error code
    // because the file could vanish between the walk and the call, and an exception would end the
    // test.
    ASSERT_TRUE(runUntil([&] {
        std::error_code ec;
        auto found = temporaryFiles();
        tmp = found.empty() ? fs::path() : found[0];
        return info->mAllCompletedSize >= 100000 && found.size() == 1 &&
               fs::file_size(tmp, ec) >= 100000 - 16384 && !ec;
    }));
    EXPECT_EQ(info->mProgress, 1);  // 100000 of 10000000, cut
    EXPECT_EQ(info->mSpeed, static_cast<std::int32_t>(info->mCurOperatedSize));
    EXPECT_LE(fs::file_size(tmp), 100000u);
    BpTaskManager::stopDownloadTask(id);
    EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(id));
    // The task leaves the manager at once, but the file may go a little later, so its removal is
    // waited for rather than checked directly.
    EXPECT_TRUE(runUntil([&] { return !fs::exists(tmp); }));
    // A late call to the listener would arrive in this time; the empty list below means something
    // only after it.
    runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(recorder->outcomes.empty());
    EXPECT_FALSE(fs::exists(localPath("/big.bin")));
}

// Three run at once; the others wait in order and start as places free.
// The body is written where no copy of a drive file can be: in the
// process's run folder beside the cache's tree. A drive file whose name is
// another's with "~tmp" after it keeps its copy when the other is fetched.
TEST_F(BpDownloadTest, TheTemporaryFileTakesNoNameOfTheCache) {
    fs::create_directories(localPath("/docs"));
    std::ofstream(localPath("/docs/x.txt~tmp"), std::ios::binary) << "the copy of x.txt~tmp";
    auto recorder = std::make_shared<TransferRecorder>();
    auto id = download("size=100000&stall=40000", "/docs/x.txt", recorder);
    std::vector<fs::path> found;
    // The neighbour's copy also ends in "~tmp" and so is found by the walk. The size limit of
    // 16384 sorts it out, as it holds a few bytes, and leaves the download's own file.
    ASSERT_TRUE(runUntil([&] {
        found.clear();
        for (const auto& path : temporaryFiles()) {
            std::error_code ec;
            if (fs::file_size(path, ec) >= 16384 && !ec) {
                found.push_back(path);
            }
        }
        return !found.empty();
    }));
    ASSERT_EQ(found.size(), 1u);
    const std::string home = *BpFileManager().getUserDir(kUserId);
    // rfind with position 0 can match only at the start, so a result other than 0 means the path
    // does not begin with the user's folder.
    EXPECT_NE(found[0].string().rfind(home, 0), 0u) << found[0];
    EXPECT_EQ(found[0].parent_path(), fs::path(*BpRunFolder::path()));
    BpTaskManager::stopDownloadTask(id);
    EXPECT_TRUE(runUntil([&] { return !fs::exists(found[0]); }));

    // The same recorder serves again: the stopped download reported nothing, so the first outcome
    // is this one's.
    download("size=5000", "/docs/x.txt", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, 0);
    EXPECT_EQ(readFile(localPath("/docs/x.txt")), downloadPattern(5000));
    EXPECT_EQ(readFile(localPath("/docs/x.txt~tmp")), "the copy of x.txt~tmp");
    EXPECT_TRUE(temporaryFiles().empty() ||
                temporaryFiles() == std::vector<fs::path>{localPath("/docs/x.txt~tmp")});
}

TEST_F(BpDownloadTest, ThreeRunAndTheRestWait) {
    auto recorder = std::make_shared<TransferRecorder>();
    std::vector<std::uint32_t> ids;
    // Each request hangs, so none of the five finishes by itself and places become free only
    // through the stops below. The number n tells the requests apart.
    for (int i = 0; i < 5; ++i) {
        ids.push_back(
            download("hang=30&n=" + std::to_string(i), "/w" + std::to_string(i), recorder));
    }
    auto statusOf = [](std::uint32_t id) {
        auto info = BpTaskManager::getDownloadTaskInfo(id);
        // A task the manager no longer knows reads as 0.
        return info ? info->mStatus.load() : 0u;
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(statusOf(ids[i]), i < 3 ? BpRunnerStatusRunning : BpRunnerStatusWaiting) << i;
    }
    EXPECT_EQ(BpTaskManager::getDownloadTaskInfoListForState(BpRunnerStatusWaiting)->size(), 2u);
    // Exactly three requests reach the server, so a waiting task has not sent its own early.
    ASSERT_TRUE(runUntil([&] { return requestsTo("/download").size() == 3; }));
    // Stopping a running task hands its place to the first in the queue within the same call: the
    // statuses are read before the loop runs again. ids[3] starts and ids[4] goes on waiting.
    BpTaskManager::stopDownloadTask(ids[1]);
    EXPECT_EQ(statusOf(ids[3]), BpRunnerStatusRunning);
    EXPECT_EQ(statusOf(ids[4]), BpRunnerStatusWaiting);
    ASSERT_TRUE(runUntil([&] { return requestsTo("/download").size() == 4; }));
    // ids[1] was stopped already, so this also covers stopping an id that has gone. Stopping
    // ids[0] frees a place that ids[4] may take before its own turn to be stopped comes.
    for (auto id : ids) {
        BpTaskManager::stopDownloadTask(id);
    }
    // With no task left there is no list at all rather than an empty one, so a caller must check
    // the result before using it.
    EXPECT_FALSE(BpTaskManager::getDownloadTaskInfoListForState(0xFF));
    EXPECT_EQ(BpTaskManager::downloadManager()->mCurrentRunningRunnerCount, 0);
    runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(recorder->outcomes.empty());
}

TEST_F(BpDownloadTest, SilentServerEndsWithTheRequestCode) {
    // The server stays silent far longer than the 300 ms set here, so it is the loader's timeout
    // that ends the request. The setting holds for the life of this object, which must therefore
    // outlast the wait.
    testing_support::ScopedSettings idle(
        [](platform::Settings& s) { s.cloud.urlLoaderTimeoutMs = 300; });
    auto recorder = std::make_shared<TransferRecorder>();
    download("hang=10", "/silent.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, BpDownloader::kRequestCode);
}

TEST_F(BpDownloadTest, TemporaryFileThatCannotBeMadeFailsWith2001) {
    // A file where the folder of the target should be.
    fs::path blocker = localPath("/blocked/a.bin").parent_path();
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";
    auto recorder = std::make_shared<TransferRecorder>();
    download("size=100", "/blocked/a.bin", recorder);
    ASSERT_TRUE(waitFor(recorder));
    EXPECT_EQ(recorder->outcomes[0].code, BpDownloader::kCreateCode);
    EXPECT_EQ(readFile(blocker), "not a folder");
}

// A write the file system refuses (here the process's file size limit)
// ends the download with 2003 and removes the partial file.
TEST_F(BpDownloadTest, RefusedWriteFailsWith2003) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error, which the downloader can then report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the limit again
    // afterwards. At 40000 bytes some of the 200000 can be written before the refusal, which
    // leaves a partial file to remove.
    small.rlim_cur = 40000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto recorder = std::make_shared<TransferRecorder>();
    download("size=200000", "/too/big.bin", recorder);
    // The result is kept and asserted later: a failing ASSERT returns at once, and the limit and
    // the signal setting would then stay in force for the tests that follow.
    bool told = waitFor(recorder);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(told);
    EXPECT_EQ(recorder->outcomes[0].code, BpDownloader::kWriteCode);
    EXPECT_FALSE(fs::exists(localPath("/too/big.bin")));
    EXPECT_TRUE(temporaryFiles().empty());
}

// Names up to the file system's limit download under their own name: the
// temporary file's name is the one shortened, within the limit, cut
// between characters, and apart from a neighbour sharing its beginning.
TEST_F(BpDownloadTest, NamesUpToTheFileSystemsLimitDownloadUnderTheirOwnName) {
    // A name of 251 bytes with "~tmp" added makes exactly 255, and one of 252 would make 256, so
    // the lengths lie on both sides of the point where the temporary name must be shortened.
    for (std::size_t length : {243u, 244u, 251u, 252u, 255u}) {
        SCOPED_TRACE(length);
        std::string cloudPath = "/long/" + std::string(length - 4, 'n') + ".bin";
        auto recorder = std::make_shared<TransferRecorder>();
        download("size=3000", cloudPath, recorder);
        ASSERT_TRUE(waitFor(recorder));
        EXPECT_EQ(recorder->outcomes[0].code, 0);
        EXPECT_EQ(readFile(localPath(cloudPath)), downloadPattern(3000));
        fs::remove(localPath(cloudPath));
    }
    EXPECT_TRUE(temporaryFiles().empty());

    // One single byte and 127 characters of two bytes each make 255 bytes, so characters start at
    // odd offsets and a cut at an even length would split one.
    std::string wide = "x";
    for (int i = 0; i < 127; ++i) {
        wide += "\xc3\xa9";  // 255 bytes
    }
    for (const std::string& name : {wide, std::string(250, 'a') + "1.bin"}) {
        std::string temporary = fs::path(BpDownloader::temporaryPathFor("/c/" + name)).filename();
        EXPECT_LE(temporary.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_TRUE(temporary.ends_with("~tmp"));
        // Neither name contains "~", so what stands before the first one is the part kept from the
        // original name.
        std::string kept = temporary.substr(0, temporary.find('~'));
        EXPECT_TRUE(name.starts_with(kept));
        if (name == wide) {
            EXPECT_NE(kept.size() % 2, 0u);  // "x" and whole two-byte characters
        }
    }
    // The two names differ at byte 251 alone, which shortening may cut away. Their temporary names
    // must differ all the same, or two downloads would write into one file.
    EXPECT_NE(BpDownloader::temporaryPathFor("/c/" + std::string(250, 'a') + "1.bin"),
              BpDownloader::temporaryPathFor("/c/" + std::string(250, 'a') + "2.bin"));
    EXPECT_EQ(BpDownloader::temporaryPathFor("/c/short.bin"), "/c/short.bin~tmp");
}

// A name or a folder longer than the cache's file system holds (the drive
// takes them): a download asked to be given from the run's folder arrives
// there, whole, under as much of its name as fits, its extension kept, and
// the cache keeps nothing; one not asked fails with the system's reason as
// before. Neither leaves a temporary file.
TEST_F(BpDownloadTest, PathsTheCacheCannotHoldAreGivenFromTheRunFolderWhenAsked) {
    // These 98 characters take 294 bytes; with "ab.bin" the name has 300, above the limit of 255,
    // although it has far fewer characters than that.
    std::string wide;
    for (int i = 0; i < 98; ++i) {
        wide += "\xE6\x96\x87";  // three bytes each
    }
    const struct Case {
        std::string cloudPath;
        std::string ending;  // of the name given
        // The code when the run folder was not asked for. A name that is too long fails at the
        // move, since the temporary file has a name of its own; a folder that is too long fails
        // earlier, when it has to be created.
        std::int32_t refused;
    } cases[] = {
        {"/n/" + std::string(296, 'n') + ".bin", ".bin", BpDownloader::kMoveCode},
        {"/n/" + wide + "ab.bin", ".bin", BpDownloader::kMoveCode},
        {"/" + std::string(300, 'd') + "/f.bin", "-f.bin", BpDownloader::kCreateCode},
        {"/n/" + std::string(300, 'x'), "xx", BpDownloader::kMoveCode},
    };
    // Copies what it needs out of the record during the call, because the manager drops the task
    // afterwards. The code starts at -1 to show that no call has come yet.
    struct Reader : IBpDownloadListenner {
        std::int32_t code = -1;
        std::string localPath;
        int systemError = 0;
        void onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) override {
            auto info = BpTaskManager::getDownloadTaskInfo(taskId);
            code = errCode;
            localPath = info ? info->mLocalPath.value_or("") : "";
            systemError = info ? info->mSystemError.load() : -1;
        }
    };
    const fs::path folder = *BpRunFolder::path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cloudPath.substr(0, 12));
        // Each path is tried both ways, so the refusal proves that the path really does not fit
        // before the second run shows that it can be delivered elsewhere.
        for (bool asked : {false, true}) {
            SCOPED_TRACE(asked);
            auto reader = std::make_shared<Reader>();
            BpTaskManager::startDownloadTaskByUrl(url("f", "size=3000"), c.cloudPath, kUserId,
                                                  reader, asked);
            ASSERT_TRUE(runUntil([&] { return reader->code != -1; }));
            EXPECT_TRUE(temporaryFiles().empty());
            if (!asked) {
                EXPECT_EQ(reader->code, c.refused);
                EXPECT_EQ(reader->systemError, ENAMETOOLONG);
                continue;
            }
            ASSERT_EQ(reader->code, 0);
            // The record's local path now names the file in the run folder, so a listener must
            // take the path from the record and not work it out from the cloud path.
            const fs::path given = reader->localPath;
            EXPECT_EQ(given.parent_path(), folder);
            EXPECT_LE(given.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
            EXPECT_TRUE(given.filename().string().ends_with(c.ending)) << given.filename();
            EXPECT_EQ(readFile(given), downloadPattern(3000));
            // The delivered file stays after the task has ended; the test removes it itself.
            fs::remove(given);
        }
    }
    // The mirror of the drive holds nothing of them.
    std::vector<fs::path> kept;
    std::error_code failed;
    // The walk uses error codes throughout, so a user folder that was never created ends it
    // quietly with nothing found instead of throwing.
    for (fs::recursive_directory_iterator it(*BpFileManager().getUserDir(kUserId), failed), end;
         !failed && it != end; it.increment(failed)) {
        if (it->is_regular_file()) {
            kept.push_back(it->path());
        }
    }
    EXPECT_TRUE(kept.empty());
    // A name is cut between characters, and an extension longer than half
    // of what fits is not kept whole.
    auto nameFor = [](const std::string& name) {
        return fs::path(*BpRunFolder::freshPathNamed(name)).filename().string();
    };
    const std::string cut = nameFor(wide + "ab.bin");
    ASSERT_TRUE(cut.ends_with(".bin"));
    // The name is a prefix, a dash, the kept part and ".bin". The 5 taken off are the dash and the
    // four bytes of the extension: for "7-abc.bin", 9 - 1 - 5 leaves the 3 bytes of "abc".
    const std::string head = cut.substr(cut.find('-') + 1, cut.size() - cut.find('-') - 5);
    EXPECT_TRUE(wide.starts_with(head));
    EXPECT_EQ(head.size() % 3, 0u) << "cut inside a character";
    EXPECT_LE(nameFor("a." + std::string(300, 'e')).size(), static_cast<std::size_t>(NAME_MAX));
    const std::string plain = nameFor("short.bin");
    // A name that fits is kept whole behind the dash. The part before it is not checked, as it is
    // chosen afresh by the run folder.
    EXPECT_EQ(plain.substr(plain.find('-')), "-short.bin");
}

namespace {

struct PropertyAnswer : FileListener {
    std::shared_ptr<BpFile> file;
    // A start value that stands for "no answer yet"; the test waits until it changes, since 0 is
    // already the code for success.
    int code = -12345;
    void getFilePropertyRet(const std::shared_ptr<BpFile>& f, int c, const std::any&,
                            std::uint32_t) override {
        file = f;
        code = c;
    }
};

}  // namespace

// A service that serves files and thumbnails from another host: the
// addresses its replies hand out get the session cookies (the stand-in
// refuses downloads without them), until sign-out.
TEST_F(BpDownloadTest, FilesFromAnotherHostTheServiceHandsOutGetTheSessionUntilSignOut) {
    // The second server works on the first one's state folder, so a file put through one can be
    // fetched from the other. Its own port makes it a different origin.
    testing_support::CloudStandIn files(standIn().stateDir());
    std::string filesOrigin = "http://127.0.0.1:" + std::to_string(files.port());
    standInPost(standIn(), "/_drive/put",
                {{"userid", kUserId}, {"path", "/far.bin"}, {"type", 1}, {"size", 5000}});
    standIn().control("files", {{"origin", filesOrigin}});

    // Not handed out by the service: no cookies, and the host refuses.
    auto refused = std::make_shared<TransferRecorder>();
    // This must come before the property request: the reply to that request makes the whole origin
    // trusted, and this download would then no longer be refused.
    BpTaskManager::startDownloadTaskByUrl(filesOrigin + "/download/x?size=10", "/x.bin", kUserId,
                                          refused);
    ASSERT_TRUE(waitFor(refused));
    EXPECT_EQ(refused->outcomes[0].code, 403);

    auto answer = std::make_shared<PropertyAnswer>();
    BpFeedBox::instance().getFileProperty({}, "/far.bin", {}, answer);
    ASSERT_TRUE(runUntil([&] { return answer->code != -12345; }));
    ASSERT_EQ(answer->code, 0);
    ASSERT_TRUE(answer->file && answer->file->mDownloadUrl && answer->file->mThumbUrl);
    EXPECT_TRUE(answer->file->mDownloadUrl->starts_with(filesOrigin));
    auto fetched = std::make_shared<TransferRecorder>();
    // Same host and port as the refused download; what has changed is that the service's reply has
    // named the origin in between.
    BpTaskManager::startDownloadTaskByUrl(*answer->file->mDownloadUrl, "/far.bin", kUserId,
                                          fetched);
    ASSERT_TRUE(waitFor(fetched));
    EXPECT_EQ(fetched->outcomes[0].code, 0);
    EXPECT_EQ(readFile(localPath("/far.bin")), downloadPattern(5000));
    EXPECT_TRUE(BpProtocolAdapter::mayCarryCookies(*answer->file->mThumbUrl));

    // Sign-out must take back the trust in both addresses, or a later request to that host would
    // still carry cookies.
    signOut();
    EXPECT_FALSE(BpProtocolAdapter::mayCarryCookies(*answer->file->mDownloadUrl));
    EXPECT_FALSE(BpProtocolAdapter::mayCarryCookies(*answer->file->mThumbUrl));
}
