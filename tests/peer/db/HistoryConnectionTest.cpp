// The history database keeps its one connection and its prepared
// statements between statements: what it writes must not change for that.

#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "peer/TpFileManager.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/HistoryDbHome.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/SqliteHandles.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskInfo.h"
#include "support/TempDir.h"

using history_test::HistoryDbHome;

namespace {

std::shared_ptr<TpFileInfo> row(const std::string& taskId, const std::string& name) {
    auto file = std::make_shared<TpFileInfo>();
    file->setMTaskId(taskId);
    file->setMName(name);
    file->setMLocalPath("/d/" + name);
    file->setMStatus(TpFileStatusOffered);
    return file;
}

// File i has a size of i bytes, so the sizes in a group of n files add up to n * (n - 1) / 2, and
// a lost or doubled row usually changes the sum.
std::shared_ptr<TpShakeFileGroup> groupOf(int files) {
    auto group = std::make_shared<TpShakeFileGroup>();
    for (int i = 0; i < files; ++i) {
        auto file = std::make_shared<TpShakeFile>();
        file->setMFilePath("f" + std::to_string(i) + ".txt");
        file->setMFileSize(static_cast<std::uint64_t>(i));
        file->setMUrl("/f" + std::to_string(i) + ".txt");
        group->addFile(std::move(file));
    }
    return group;
}

}  // namespace

TEST(HistoryConnectionTest, ADatabaseRemovedAndMadeAgainIsWrittenNotItsOldFile) {
    HistoryDbHome home;
    // This insert leaves the connection open. On Linux a deleted file lives on for whoever has it
    // open, so without a new connection the second insert would go into the removed file and the
    // query by path would not see it.
    ASSERT_EQ(FileInfoTable().insertItem(row("t", "a.txt")), 0);
    // The cache clearing deletes the file; the application makes it anew.
    std::filesystem::remove(home.path());
    ASSERT_EQ(home.db->createDatabase(), 0);
    ASSERT_EQ(FileInfoTable().insertItem(row("t", "b.txt")), 0);
    EXPECT_EQ(home.sql("select mName from fileInfo"), "b.txt\n");
    auto rows = FileInfoTable().selectItemWhereTaskId("t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
}

TEST(HistoryConnectionTest, AReaderRunningTheSameSelectAgainReadsBoth) {
    HistoryDbHome home;
    for (const char* name : {"a.txt", "b.txt"}) {
        ASSERT_EQ(FileInfoTable().insertItem(row("t", name)), 0);
    }
    FileInfoTable table;
    int outer = 0, inner = 0;
    ASSERT_TRUE(home.db->select(table, {"mTaskId=?", {std::string("t")}}, [&](const SqlRow&) {
        ++outer;
        // The inner select has the same text as the outer one, which is still stepping through its
        // rows. If both shared one prepared statement, the inner run would reset the outer. Two
        // rows outside times two inside give four.
        home.db->select(table, {"mTaskId=?", {std::string("t")}}, [&](const SqlRow&) { ++inner; });
    }));
    EXPECT_EQ(outer, 2);
    EXPECT_EQ(inner, 4);
}

TEST(HistoryConnectionTest, ATasksRowsAreWrittenTogetherAndTheSameAsOneByOne) {
    HistoryDbHome home;
    auto task = TpTaskInfo::initWithFileGroup(groupOf(50), TpTaskTypeReceive,
                                              std::make_shared<TpToken>("p", "p_1_1"));
    task->updateTaskStatus(TpFileStatusWaiting, TpFileErrNone);
    // Equal minimum and maximum status mean that all 50 rows took the update, and 0 + 1 + ... + 49
    // = 1225 shows that each size is there once.
    EXPECT_EQ(home.sql("select count(*), min(mStatus), max(mStatus), sum(mSize) from fileInfo "
                       "where mTaskId='p_1_1'"),
              "50|8|8|1225\n");
    // Nothing is left open for the next statement or another program.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(home.path().c_str(), &raw), SQLITE_OK);
    SqliteConnection other(raw);
    // Would fail with SQLITE_BUSY if the task's writes had left a transaction open.
    EXPECT_EQ(sqlite3_exec(raw, "begin exclusive; commit", nullptr, nullptr, nullptr), SQLITE_OK);

    // A batch nested in another commits once, with the outer one.
    {
        auto outer = SMPDbUtil::batch();
        {
            auto inner = SMPDbUtil::batch();
            FileInfoTable().insertItem(row("q", "x.txt"));
        }
        // The inner batch has already ended here, yet its row is not visible outside until the
        // outer one ends too.
        EXPECT_EQ(home.sql("select count(*) from fileInfo where mTaskId='q'"), "0\n");
    }
    EXPECT_EQ(home.sql("select count(*) from fileInfo where mTaskId='q'"), "1\n");
}

TEST(HistoryConnectionTest, AnOlderFileGetsTheIndexAndEveryFileTheLog) {
    HistoryDbHome home;
    EXPECT_EQ(home.sql("pragma journal_mode"), "wal\n");

    // A file made before the index existed, in the rollback journal's mode.
    const std::string path = home.path();
    SMPDbUtil::releaseDefault();
    home.db = SMPDbUtil::defaultSMPDb();
    home.db->getDatabasePath();
    // The log and shared memory files go with the main file, so that nothing of the old database
    // is applied to the new one at the same path.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
    home.sql(std::string(SMPDbUtil::kSchema) +
             "insert into fileInfo(mTaskId, mName, mStatus) values('t', 'old.txt', 2);");
    // Confirms the starting point; without it the checks after createDatabase could pass on a file
    // that already had the log mode and the indexes.
    ASSERT_EQ(home.sql("pragma journal_mode; select count(*) from sqlite_master where "
                       "type='index'"),
              "delete\n0\n");

    ASSERT_EQ(home.db->createDatabase(), 0);
    EXPECT_EQ(home.sql("pragma journal_mode"), "wal\n");
    EXPECT_EQ(home.sql("select name from sqlite_master where type='index' and tbl_name='fileInfo'"),
              "fileInfoTaskName\nfileInfoLocalPath\n");
    // Asks SQLite for its plan instead of measuring time: the name of the index appears in the
    // text only if the update uses it.
    EXPECT_NE(home.sql("explain query plan UPDATE fileInfo SET mStatus=1 where 1=1 and "
                       "mName='old.txt' and mTaskId='t'")
                  .find("USING INDEX fileInfoTaskName"),
              std::string::npos);
    // Whose received file a path holds is found by the path.
    EXPECT_NE(home.sql("explain query plan select max(id) from fileInfo where mLocalPath='/a' "
                       "and mStatus=1 and mType in (2, 4, 6)")
                  .find("USING INDEX fileInfoLocalPath"),
              std::string::npos);
    // The rows of the older file are all still there, and updated in place.
    auto file = row("t", "old.txt");
    file->setMStatus(TpFileStatusDone);
    // One row with the same name and status 1 instead of 2 proves an update in place, not an added
    // row.
    ASSERT_EQ(FileInfoTable().updateItemWhereName("old.txt", "t", file), 0);
    EXPECT_EQ(home.sql("select mName, mStatus from fileInfo"), "old.txt|1\n");
}

TEST(HistoryConnectionTest, ClearingTheCacheClosesTheHistoryFirstAndLeavesNoLogBehind) {
    HistoryDbHome home;
    const std::string path = home.path();
    ASSERT_EQ(FileInfoTable().insertItem(row("t", "a.txt")), 0);
    // SQLite normally deletes this file when the last connection closes, so its presence shows
    // that the history is still open.
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    // Counts this process's open descriptors whose target begins with the database path. The
    // prefix also covers the -wal and -shm files, and deleted files too, since Linux only appends
    // a note to the end of their path.
    auto openHistoryFiles = [&] {
        int count = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor can vanish between listing and reading its link; such an entry is not
            // counted, and no exception is thrown.
            std::error_code ec;
            auto target = std::filesystem::read_symlink(fd.path(), ec).string();
            count += !ec && target.starts_with(path) ? 1 : 0;
        }
        return count;
    };
    // Shows that the counter does find open files, so the zero after the clearing means something.
    EXPECT_GT(openHistoryFiles(), 0);

    ASSERT_TRUE(TpFileManager().clearCache());
    // Closed before its folder went: nothing of it stays open or on disk.
    EXPECT_EQ(openHistoryFiles(), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(std::filesystem::exists(path + suffix)) << suffix;
    }

    // The same instance makes the file again and writes only the new rows.
    ASSERT_EQ(home.db->createDatabase(), 0);
    ASSERT_EQ(FileInfoTable().insertItem(row("t", "b.txt")), 0);
    EXPECT_EQ(home.sql("select mName from fileInfo"), "b.txt\n");
}
