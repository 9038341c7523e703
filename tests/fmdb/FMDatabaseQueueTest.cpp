/*
 * Tests a queue that runs blocks one after another on a single SQLite connection. The fixture
 * opens the queue on a temporary file and creates a table; tests then pass blocks in and read the
 * committed rows through a separate shell. They cover reopening after close, result sets left
 * open, rollback, a file locked by another connection, a block that calls its own queue, and two
 * threads writing at once.
 */
#include "fmdb/FMDatabaseQueue.h"

#include <thread>

#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"
#include "support/LogCapture.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::ScopedSettings;
using testing_support::sqliteShell;
using testing_support::TempDir;

namespace {

class FMDatabaseQueueTest : public ::testing::Test {
protected:
    // Opening can fail and yield null, so this check ends the test before the queue is used.
    void SetUp() override {
        ASSERT_NE(queue, nullptr);
        queue->inDatabase([](const std::shared_ptr<FMDatabase>& db) {
            ASSERT_TRUE(db->executeUpdate("create table t (who text, n integer)"));
        });
    }

    std::string shell(const std::string& sql) { return sqliteShell(path, sql); }

    // The order matters: queue is opened by its initializer, which needs path and lets logs catch
    // messages from the opening. It is also released first, before the folder goes.
    TempDir dir;
    std::string path = (dir / "queue.db").string();
    LogCapture logs;
    std::shared_ptr<FMDatabaseQueue> queue = FMDatabaseQueue::databaseQueueWithPath(path);
};

TEST_F(FMDatabaseQueueTest, NoQueueForAFileThatCannotBeOpened) {
    std::string missing = (dir / "missing/x.db").string();
    // The file is opened while the queue is being made, so a bad path shows here as null. A pool
    // for such a path is created and fails later, when a connection is asked for.
    EXPECT_EQ(FMDatabaseQueue::databaseQueueWithPath(missing), nullptr);
    EXPECT_TRUE(logs.contains("Could not create database queue for path " + missing));
}

TEST_F(FMDatabaseQueueTest, AfterCloseTheNextBlockReopensTheFile) {
    queue->close();
    queue->inDatabase([](const std::shared_ptr<FMDatabase>& db) {
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->executeUpdate("insert into t values ('reopened', 1)"));
    });
    EXPECT_EQ(shell("select who from t;"), "reopened\n");

    // A reopen that fails hands the block no connection.
    std::filesystem::create_directory(dir / "sub");
    std::string inSub = (dir / "sub/q.db").string();
    auto other = FMDatabaseQueue::databaseQueueWithPath(inSub);
    ASSERT_NE(other, nullptr);
    // Closing first forces the next block to open the file again, which cannot work once the
    // folder is gone. The block still runs, with null.
    other->close();
    std::filesystem::remove_all(dir / "sub");
    bool ranWithNone = false;
    other->inDatabase([&](const std::shared_ptr<FMDatabase>& db) { ranWithNone = db == nullptr; });
    EXPECT_TRUE(ranWithNone);
    EXPECT_TRUE(logs.contains("FMDatabaseQueue could not reopen database for path " + inSub));
}

TEST_F(FMDatabaseQueueTest, ACursorLeftOpenIsReported) {
    // Holding the result set outside the block keeps it open after the block ends, which is what
    // the queue warns about.
    std::shared_ptr<FMResultSet> kept;
    queue->inDatabase(
        [&](const std::shared_ptr<FMDatabase>& db) { kept = db->executeQuery("select * from t"); });
    EXPECT_TRUE(logs.contains(
        "Warning: there is at least one open result set around after performing [FMDatabaseQueue "
        "inDatabase:]"));
    // Both steps are needed before the second half: the old warning would still be found in the
    // log, and the kept result set would cause a new one. This time the result is dropped inside
    // the block, so nothing stays open.
    logs.clear();
    kept.reset();
    queue->inDatabase(
        [&](const std::shared_ptr<FMDatabase>& db) { db->executeQuery("select * from t"); });
    EXPECT_FALSE(logs.contains("open result set"));
}

TEST_F(FMDatabaseQueueTest, TransactionsAndSavepointsCommitOrLeaveTheFileUnchanged) {
    EXPECT_TRUE(queue->inTransaction([](const std::shared_ptr<FMDatabase>& db, bool& rollback) {
        db->executeUpdate("insert into t values ('gone', 1)");
        rollback = true;
    }));
    EXPECT_EQ(shell("select count(*) from t;"), "0\n");
    EXPECT_TRUE(queue->inDeferredTransaction([](const std::shared_ptr<FMDatabase>& db, bool&) {
        db->executeUpdate("insert into t values ('kept', 1)");
    }));
    // As with the pool, inSavePoint gives false for the undone and the kept row alike, and
    // inTransaction gives true for the rolled back one, so the rows in the file are the proof.
    EXPECT_FALSE(queue->inSavePoint([](const std::shared_ptr<FMDatabase>& db, bool& rollback) {
        db->executeUpdate("insert into t values ('savepoint gone', 1)");
        rollback = true;
    }));
    EXPECT_FALSE(queue->inSavePoint([](const std::shared_ptr<FMDatabase>& db, bool&) {
        db->executeUpdate("insert into t values ('savepoint kept', 1)");
    }));
    EXPECT_EQ(shell("select who from t order by rowid;"), "kept\nsavepoint kept\n");
}

TEST_F(FMDatabaseQueueTest, ABusyFileFailsTheTransactionWithoutRunningItsWork) {
    // A second connection to the same file, outside the queue, whose open transaction keeps the
    // queue from beginning one until the commit below.
    auto holder = FMDatabase::databaseWithPath(path);
    ASSERT_TRUE(holder->open());
    ASSERT_TRUE(holder->beginTransaction());
    {
        ScopedSettings shortWait([](platform::Settings& s) { s.storage.busyTimeoutMs = 20; });
        bool ranWithNone = false;
        // The block is still called, but with null, so a block that uses db unchecked would fail
        // here.
        EXPECT_FALSE(queue->inTransaction(
            [&](const std::shared_ptr<FMDatabase>& db, bool&) { ranWithNone = db == nullptr; }));
        EXPECT_TRUE(ranWithNone);
    }
    ASSERT_TRUE(holder->commit());
    EXPECT_TRUE(queue->inTransaction([](const std::shared_ptr<FMDatabase>& db, bool&) {
        EXPECT_TRUE(db->executeUpdate("insert into t values ('later', 1)"));
    }));
    EXPECT_EQ(shell("select who from t;"), "later\n");
}

TEST_F(FMDatabaseQueueTest, ABlockCallingItsOwnQueueIsRefused) {
    bool innerRan = false;
    queue->inDatabase([&](const std::shared_ptr<FMDatabase>&) {
        // The outer block is still running, so waiting for it to finish would hang this thread for
        // good. The inner block is dropped with a log message instead.
        queue->inDatabase([&](const std::shared_ptr<FMDatabase>&) { innerRan = true; });
    });
    EXPECT_FALSE(innerRan);
    EXPECT_TRUE(logs.contains("a block called its own queue"));
}

TEST_F(FMDatabaseQueueTest, TwoThreadsWritingAtOnceLoseNothing) {
    constexpr int kRows = 40;
    auto writer = [&](const std::string& who) {
        for (int i = 0; i < kRows; ++i) {
            // Plain blocks and transactions alternate in both threads. They share one connection,
            // so a block slipping into the other thread's transaction would break the order the
            // queue keeps.
            if (i % 2 == 0) {
                queue->inDatabase([&](const std::shared_ptr<FMDatabase>& db) {
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", who, i));
                });
            } else {
                EXPECT_TRUE(queue->inTransaction([&](const std::shared_ptr<FMDatabase>& db, bool&) {
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", who, i));
                }));
            }
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    // Counting distinct n shows that the 40 rows of a writer are there, none lost or replaced by a
    // repeat.
    EXPECT_EQ(shell("select who, count(distinct n) from t group by who;"), "a|40\nb|40\n");
}

}  // namespace
