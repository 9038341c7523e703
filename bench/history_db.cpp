// Rows per second that the transfer history database writes for one task of
// 1,000 files received (created, accepted, each file started and finished),
// as the engine writes them (a task's creation and acceptance each in one
// transaction, every file's start and end on its own), beside the same
// statements run by the sqlite3 command in one transaction.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskInfo.h"
#include "platform/Paths.h"

namespace {

// Three benchmarks apply one received task's rows to a newly created database and report the same
// two counters, so their rates can be set side by side. Two of them drive the table and task
// classes through receiveOneTask(), differing only in the folder that holds the database, while
// the third feeds SQL text to an external process. Each takes a BenchHome first, because the paths
// root is process-wide state, and calls freshDatabase() in every iteration with the timer paused.
// Statement counts are tallied by hand beside the work, so a change to one sequence must be
// carried into its tally and into the other sequence.
constexpr int kFiles = 1000;

// Owns a unique temporary directory and makes it the platform's root for as long as the object
// lives. It must be declared before any database call in a benchmark, so that it is also destroyed
// after them.
class BenchHome {
public:
    BenchHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string that ends with them; afterwards it holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        mRoot = pattern;
        platform::Paths::setRoot(mRoot);
    }
    ~BenchHome() {
        platform::Paths::clearRoot();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(mRoot, ec);
    }
    const std::filesystem::path& root() const { return mRoot; }

private:
    std::filesystem::path mRoot;
};

// Adding 10000 keeps the number at five digits: 0 gives IMG_10000.jpg and 999 gives IMG_10999.jpg.
// The names must differ, since the script's updates find a file's row by name and task.
std::string fileName(int i) {
    return "IMG_" + std::to_string(10000 + i) + ".jpg";
}

// A fresh, empty history database.
std::shared_ptr<SMPDbUtil> freshDatabase() {
    SMPDbUtil::releaseDefault();
    auto db = SMPDbUtil::defaultSMPDb();
    db->getDatabasePath();
    // Removing the file before createDatabase() keeps rows of an earlier iteration out of this
    // one. On the first pass there may be no file, which remove() reports as false and not as an
    // error.
    std::filesystem::remove(db->databasePath());
    db->createDatabase();
    return db;
}

// The statements the engine runs for one received task, in its order.
std::int64_t receiveOneTask() {
    // Returns the number of row statements expected, not one read back from the database: 2 for
    // the device, 1,001 for the insert, 1,001 for the update and 2,000 for the files, 4,004 in
    // all.
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("a0b1c2d3e4f5");
    peer->setMDeviceName("Phone");
    std::int64_t statements = 0;

    statements += 2;  // the lookup and the insert of a new device
    DeviceInfoTable().insertItem(peer);

    auto group = std::make_shared<TpShakeFileGroup>();
    for (int i = 0; i < kFiles; ++i) {
        auto file = std::make_shared<TpShakeFile>();
        file->setMFilePath(fileName(i));
        file->setMCategoryName("image");
        file->setMFileSize(3'000'000);
        file->setMUrl("/" + fileName(i));
        group->addFile(std::move(file));
    }
    auto token = std::make_shared<TpToken>(peer->getPeerId());
    auto task = TpTaskInfo::initWithFileGroup(group, TpTaskTypeReceive, token);
    TaskInfoTable().insertItem(task);
    // One row for each file and one for the task itself.
    statements += kFiles + 1;

    task->updateTaskStatus(TpFileStatusWaiting, TpFileErrNone);
    // The token's inner value is the key of the task's row, so this must be the same token the
    // task was built with.
    TaskInfoTable().updateItemWhereTaskId(token->mInnerToken(), task);
    statements += kFiles + 1;

    for (const auto& file : task->mFileInfoList()->snapshot()) {
        task->updateFileStatus(TpFileStatusRunning, TpFileErrNone, *file);
        // Progress is set to the full size before the done status is applied, matching the 3000000
        // that the script writes in its last update of a file.
        file->setMProgress(file->mSize());
        task->updateFileStatus(TpFileStatusDone, TpFileErrNone, *file);
        statements += 2;
    }
    return statements;
}

void BM_EngineStatementByStatement(benchmark::State& state) {
    BenchHome home;
    std::int64_t statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        state.ResumeTiming();
        statements += receiveOneTask();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    // The total covers all iterations, so it is divided back to one task: 12,012 over 3 iterations
    // gives 4,004.
    state.counters["statements"] = static_cast<double>(statements / state.iterations());
    SMPDbUtil::releaseDefault();
}

// The same on a memory file system: what remains is the cost of the
// statements themselves (and of any opening and preparing), without the
// disk's syncs.
void BM_EngineStatementByStatementInMemoryFolder(benchmark::State& state) {
    BenchHome home;
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm)) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    // Borrows the unique last part of the temporary directory's name, so that runs side by side do
    // not share a folder in /dev/shm.
    const auto folder = shm / home.root().filename();
    // Must come before the first freshDatabase(), which settles where the database file goes. The
    // path is captured by value, so the callback does not depend on this function's locals.
    SMPDbUtil::setDatabaseFolder([folder] { return folder; });
    std::int64_t statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase();
        state.ResumeTiming();
        statements += receiveOneTask();
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    state.counters["statements"] = static_cast<double>(statements / state.iterations());
    SMPDbUtil::releaseDefault();
    // The folder override is process-wide and would otherwise carry over into the next benchmark.
    // The folder lies outside BenchHome's root, so it has to be removed here as well.
    SMPDbUtil::setDatabaseFolder({});
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Adds the quotes without escaping, so the text must contain no single quote; the task id and the
// file names made here have none.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The same rows as SQL text for the sqlite3 command, in one transaction.
std::string oneTransactionScript(std::int64_t& statements) {
    const std::string task = quoted("a0b1c2d3e4f5_1767225600_1");
    std::string sql = "begin;\n";
    // Counts every statement added. The begin and commit lines bypass it, so the total is 4,004,
    // the same as receiveOneTask() returns.
    auto add = [&](const std::string& line) {
        sql += line + ";\n";
        ++statements;
    };
    add("select * from deviceInfo where 1=1 and mPeerId='a0b1c2d3e4f5'");
    add("insert or replace into deviceInfo ( mPeerId, mDeviceName, mModifyIcon, mDeviceType, "
        "mProductId ) values ('a0b1c2d3e4f5', 'Phone', '(null)', 0, 0)");
    for (int i = kFiles - 1; i >= 0; --i) {
        add("insert or replace into fileInfo ( mTaskId, mName, mUrl, mLocalPath, mSize, "
            "mProgress, mSpeed, mStatus, mType, mErrCode ) values (" +
            task + ", " + quoted(fileName(i)) + ", " + quoted("/" + fileName(i)) + ", " +
            quoted(fileName(i)) + ", 3000000, 0, 0, 16, 2, 0)");
    }
    add("insert or replace into taskInfo ( mPeerId, mTaskId, mType, mDate ) values "
        "('a0b1c2d3e4f5', " +
        task + ", 2, '2026-01-01 08:00:00')");
    auto setStatus = [&](int i, int status, int progress) {
        add("update fileInfo set mTaskId=" + task + ", mName=" + quoted(fileName(i)) +
            ", mUrl=" + quoted("/" + fileName(i)) + ", mLocalPath=" + quoted(fileName(i)) +
            ", mSize=3000000, mProgress=" + std::to_string(progress) +
            ", mSpeed=0, mStatus=" + std::to_string(status) +
            ", mType=2, mErrCode=0 where 1=1 and mName=" + quoted(fileName(i)) +
            " and mTaskId=" + task);
    };
    for (int i = kFiles - 1; i >= 0; --i)
        setStatus(i, 8, 0);
    add("update taskInfo set mPeerId='a0b1c2d3e4f5', mTaskId=" + task +
        ", mType=2, mDate='2026-01-01 08:00:00' where 1=1 and mTaskId=" + task);
    // Both updates of a file come together before the next file, as in the engine's loop; only the
    // second one raises the progress.
    for (int i = kFiles - 1; i >= 0; --i) {
        setStatus(i, 4, 0);
        setStatus(i, 1, 3000000);
    }
    return sql + "commit;\n";
}

void BM_Sqlite3CommandOneTransaction(benchmark::State& state) {
    BenchHome home;
    std::int64_t perRun = 0;
    // The script is built once and reused, which works because its task id and date are fixed and
    // each iteration starts from an empty database.
    const std::string script = oneTransactionScript(perRun);
    const auto scriptPath = home.root() / "task.sql";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete on disk before the command reads it.
    std::ofstream(scriptPath) << script;
    std::int64_t statements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The script creates no tables, so the database must already have been created here before
        // the command runs.
        auto db = freshDatabase();
        std::string command = "sqlite3 " + db->databasePath() + " < " + scriptPath.string();
        SMPDbUtil::releaseDefault();
        state.ResumeTiming();
        // The measured time includes starting the shell and the sqlite3 process, not just the
        // statements.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the sqlite3 command failed");
            break;
        }
        statements += perRun;
    }
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    state.counters["statements"] = static_cast<double>(perRun);
}

}  // namespace

// Wall time is used in all three because waiting on the disk, or on a child process, does not show
// in this process's CPU time, and the rate counter is divided by the time chosen here.
BENCHMARK(BM_EngineStatementByStatement)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_EngineStatementByStatementInMemoryFolder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Sqlite3CommandOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
