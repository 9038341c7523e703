/*
 * Tests a pool that lends out SQLite connections up to a limit, directly through db() and
 * pushDatabaseBackInPool() or for the length of a block. The setup leaves one idle connection
 * behind, so a test starts with one checked in and none out. Counts are compared after the moves,
 * and what was committed is read from the file by a separate shell, outside the pool. Failures are
 * provoked with a missing folder, a refusing delegate and a lock held by another connection.
 */
#include "fmdb/FMDatabasePool.h"

#include <thread>

#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "support/LogCapture.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::ScopedSettings;
using testing_support::sqliteShell;
using testing_support::TempDir;

namespace {

class FMDatabasePoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool->inDatabase([](const std::shared_ptr<FMDatabase>& db) {
            ASSERT_NE(db, nullptr);
            ASSERT_TRUE(db->executeUpdate("create table t (who text, n integer)"));
        });
    }

    // A connection is either in or out, so the open count must be the sum of the two.
    void expectCounts(std::size_t in, std::size_t out) {
        EXPECT_EQ(pool->countOfCheckedInDatabases(), in);
        EXPECT_EQ(pool->countOfCheckedOutDatabases(), out);
        EXPECT_EQ(pool->countOfOpenDatabases(), in + out);
    }

    // The order matters: path needs dir and pool needs path, and destruction runs backwards, so
    // the fixture lets go of the pool before the folder.
    TempDir dir;
    std::string path = (dir / "pool.db").string();
    std::shared_ptr<FMDatabasePool> pool = FMDatabasePool::databasePoolWithPath(path);
    LogCapture logs;
};

// Refuses until accept is set, so one test can see both answers from the same pool.
class Refuser : public FMDatabasePoolDelegate {
public:
    bool databasePool(FMDatabasePool&, FMDatabase&) override { return accept; }
    bool accept = false;
};

TEST_F(FMDatabasePoolTest, TheLimitIsKeptAndTheCountsFollowEveryMove) {
    pool->setMaximumNumberOfDatabasesToCreate(2);
    expectCounts(1, 0);
    auto first = pool->db();
    auto second = pool->db();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    expectCounts(0, 2);
    // At the limit db() gives null at once; it does not wait for a connection to come back.
    EXPECT_EQ(pool->db(), nullptr);
    EXPECT_TRUE(logs.contains("Maximum number of databases (2) has already been reached!"));
    expectCounts(0, 2);

    EXPECT_TRUE(pool->pushDatabaseBackInPool(first));
    expectCounts(1, 1);
    EXPECT_FALSE(pool->pushDatabaseBackInPool(first));
    EXPECT_TRUE(logs.contains("Database already in pool"));
    expectCounts(1, 1);
    EXPECT_FALSE(pool->pushDatabaseBackInPool(nullptr));

    EXPECT_EQ(pool->db(), first);
    expectCounts(0, 2);
    // Connections on loan are forgotten as well, but not closed: the test still holds first, and
    // it goes on working.
    pool->releaseAllDatabases();
    expectCounts(0, 0);
    EXPECT_TRUE(first->goodConnection());
}

TEST_F(FMDatabasePoolTest, AConnectionThatCannotBeOpenedLeavesTheCountsRight) {
    auto broken = FMDatabasePool::databasePoolWithPath((dir / "missing/folder/x.db").string());
    broken->setMaximumNumberOfDatabasesToCreate(1);
    // With a limit of 1, a failed open that kept its place would make the second try stop at the
    // limit and log the maximum message, which is ruled out below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(broken->db(), nullptr);
    }
    EXPECT_EQ(broken->countOfOpenDatabases(), 0u);
    EXPECT_TRUE(logs.contains("Could not open up the database at path " +
                              (dir / "missing/folder/x.db").string()));
    EXPECT_FALSE(logs.contains("Maximum number of databases"));

    // The block runs even without a connection and gets null, so blocks have to check for it.
    // calls ends at 3, one for each way in.
    int calls = 0;
    broken->inDatabase([&](const std::shared_ptr<FMDatabase>& db) {
        EXPECT_EQ(db, nullptr);
        ++calls;
    });
    EXPECT_FALSE(broken->inTransaction([&](const std::shared_ptr<FMDatabase>& db, bool&) {
        EXPECT_EQ(db, nullptr);
        ++calls;
    }));
    EXPECT_FALSE(broken->inSavePoint([&](const std::shared_ptr<FMDatabase>& db, bool&) {
        EXPECT_EQ(db, nullptr);
        ++calls;
    }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(broken->countOfOpenDatabases(), 0u);
}

TEST_F(FMDatabasePoolTest, ARefusedConnectionLeavesThePool) {
    auto delegate = std::make_shared<Refuser>();
    pool->setDelegate(delegate);
    pool->setMaximumNumberOfDatabasesToCreate(1);
    // The idle connection is refused too: it is closed and forgotten.
    EXPECT_EQ(pool->db(), nullptr);
    expectCounts(0, 0);
    // The pool is empty by now, so this refusal hits a new connection. It must give its place back
    // too, or the limit of 1 would block the accepted one that follows.
    EXPECT_EQ(pool->db(), nullptr);
    expectCounts(0, 0);
    delegate->accept = true;
    auto db = pool->db();
    ASSERT_NE(db, nullptr);
    expectCounts(0, 1);
}

TEST_F(FMDatabasePoolTest, TransactionsCommitOrLeaveTheFileUnchanged) {
    // The result does not tell whether the rows were kept: inTransaction gives true here although
    // it rolls back, and inSavePoint gives false for both the undone and the kept row. The file
    // decides.
    EXPECT_TRUE(pool->inTransaction([](const std::shared_ptr<FMDatabase>& db, bool& rollback) {
        db->executeUpdate("insert into t values ('gone', 1)");
        rollback = true;
    }));
    EXPECT_EQ(sqliteShell(path, "select count(*) from t;"), "0\n");
    EXPECT_TRUE(pool->inDeferredTransaction([](const std::shared_ptr<FMDatabase>& db, bool&) {
        db->executeUpdate("insert into t values ('kept', 1)");
    }));
    EXPECT_FALSE(pool->inSavePoint([](const std::shared_ptr<FMDatabase>& db, bool& rollback) {
        db->executeUpdate("insert into t values ('savepoint gone', 1)");
        rollback = true;
    }));
    EXPECT_FALSE(pool->inSavePoint([](const std::shared_ptr<FMDatabase>& db, bool&) {
        db->executeUpdate("insert into t values ('savepoint kept', 1)");
    }));
    EXPECT_EQ(sqliteShell(path, "select who from t order by rowid;"), "kept\nsavepoint kept\n");
    expectCounts(1, 0);
}

TEST_F(FMDatabasePoolTest, ATransactionThatCannotBeginRunsItsBlockWithoutAConnection) {
    auto holder = FMDatabase::databaseWithPath(path);
    ASSERT_TRUE(holder->open());
    ASSERT_TRUE(holder->beginTransaction());
    {
        // The open transaction of holder keeps the pool from beginning its own; the short timeout
        // makes the attempt give up soon.
        ScopedSettings shortWait([](platform::Settings& s) { s.storage.busyTimeoutMs = 20; });
        bool ranWithNone = false;
        EXPECT_FALSE(pool->inTransaction(
            [&](const std::shared_ptr<FMDatabase>& db, bool&) { ranWithNone = db == nullptr; }));
        EXPECT_TRUE(ranWithNone);
        // The connection whose begin failed is back in the pool, ready for the transaction after
        // the commit.
        expectCounts(1, 0);
    }
    ASSERT_TRUE(holder->commit());
    EXPECT_TRUE(pool->inTransaction([](const std::shared_ptr<FMDatabase>& db, bool&) {
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->executeUpdate("insert into t values ('late', 1)"));
    }));
    EXPECT_EQ(sqliteShell(path, "select who from t;"), "late\n");
}

TEST_F(FMDatabasePoolTest, TwoThreadsWritingAtOnceLoseNothing) {
    constexpr int kRows = 40;
    auto writer = [&](const std::string& who) {
        for (int i = 0; i < kRows; ++i) {
            // Even rows go through inDatabase and odd ones through inTransaction, so both paths
            // compete for the file. A lost insert would bring the distinct count below 40.
            if (i % 2 == 0) {
                pool->inDatabase([&](const std::shared_ptr<FMDatabase>& db) {
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", who, i));
                });
            } else {
                EXPECT_TRUE(pool->inTransaction([&](const std::shared_ptr<FMDatabase>& db, bool&) {
                    ASSERT_NE(db, nullptr);
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", who, i));
                }));
            }
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(sqliteShell(path, "select who, count(distinct n) from t group by who;"),
              "a|40\nb|40\n");
    // Two threads with one block at a time never need more than two connections.
    EXPECT_LE(pool->countOfOpenDatabases(), 2u);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0u);
}

}  // namespace
