/*
 * Runs FMDatabase against a real SQLite file in a temporary directory. Statements go through the
 * connection under test, and what they stored is usually read back with sqliteShell, so a fault in
 * the library's own reading cannot hide a fault in its writing. Many failures show up only as
 * false or null, so the tests also look for the exact text in the captured log, which makes those
 * messages part of the behaviour to keep. Locking, savepoints and statement caching are checked
 * through return values, the raw sqlite3 handle and counts of log lines.
 */
#include "fmdb/FMDatabase.h"

#include <sqlite3.h>

#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "fmdb/FMResultSet.h"
#include "fmdb/FMStatement.h"
#include "support/LogCapture.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::ScopedSettings;
using testing_support::sqliteShell;
using testing_support::TempDir;

namespace {

// Gives each test a fresh database file with one open connection. The member order matters: path
// is built from dir, and since members are destroyed in reverse, db lets go of the connection
// before dir goes.
class FMDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = FMDatabase::databaseWithPath(path);
        ASSERT_TRUE(db->open());
        // The unique k lets tests provoke a constraint failure with a repeated key. v has no
        // declared type, so SQLite applies no conversion and each value keeps the storage class it
        // was bound with.
        ASSERT_TRUE(db->executeUpdate("create table t (k text unique, v)"));
    }

    std::string shell(const std::string& sql) { return sqliteShell(path, sql); }

    TempDir dir;
    std::string path = (dir / "test.db").string();
    std::shared_ptr<FMDatabase> db;
    LogCapture logs;
};

TEST_F(FMDatabaseTest, OpeningAndClosingAreIdempotent) {
    sqlite3* handle = db->sqliteHandle();
    EXPECT_TRUE(db->open());
    EXPECT_EQ(db->sqliteHandle(), handle);
    // Flags passed to a connection that is already open change nothing: the call succeeds and the
    // handle stays the same, so it does not become read-only.
    EXPECT_TRUE(db->openWithFlags(SQLITE_OPEN_READONLY));
    EXPECT_EQ(db->sqliteHandle(), handle);
    EXPECT_TRUE(db->close());
    EXPECT_TRUE(db->close());
    EXPECT_EQ(db->sqliteHandle(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));

    EXPECT_FALSE(db->executeUpdate("insert into t values (1, 2)"));
    EXPECT_EQ(db->executeQuery("select * from t"), nullptr);
    EXPECT_FALSE(db->goodConnection());
    // The three refused calls above leave two of these messages between them.
    EXPECT_EQ(logs.count("The FMDatabase <FMDatabase: 0x"), 2u);
    EXPECT_TRUE(logs.contains("is not open."));
}

TEST_F(FMDatabaseTest, WithoutAPathTheDatabaseLivesInMemoryUntilClosed) {
    auto memory = FMDatabase::databaseWithPath(std::nullopt);
    ASSERT_TRUE(memory->open());
    ASSERT_TRUE(memory->executeUpdate("create table m (a)"));
    EXPECT_TRUE(memory->tableExists("m"));
    // An in-memory SQLite database lives only as long as its connection, so the reopened one
    // starts without table m.
    memory->close();
    ASSERT_TRUE(memory->open());
    EXPECT_FALSE(memory->tableExists("m"));
}

TEST_F(FMDatabaseTest, AFileThatCannotBeOpenedIsReported) {
    auto missing = FMDatabase::databaseWithPath((dir / "no/such/folder/x.db").string());
    EXPECT_FALSE(missing->open());
    // 14 is SQLITE_CANTOPEN. SQLite creates a missing file when allowed to, but not the missing
    // folders above it.
    EXPECT_TRUE(logs.contains("error opening!: 14"));
    EXPECT_FALSE(missing->databaseExists());
    EXPECT_FALSE(missing->openWithFlags(SQLITE_OPEN_READWRITE));
}

TEST_F(FMDatabaseTest, EveryKindOfValueIsBoundAndStoredAsItsType) {
    struct Case {
        const char* key;
        FMValue value;
        const char* stored;  // typeof(v)|quote(v) as the sqlite3 shell prints it
    };
    // SQLite integers are signed 64-bit, so the largest unsigned value, 18446744073709551615,
    // keeps its bits and reads back as -1. A missing text becomes NULL, while an empty blob stays
    // a blob of no bytes. A date is stored as its seconds in a real.
    const Case cases[] = {
        {"null", FMValue(), "null|NULL"},
        {"missing text", Text(), "null|NULL"},
        {"bool", true, "integer|1"},
        {"int", 42, "integer|42"},
        {"five billion", std::int64_t{5000000000}, "integer|5000000000"},
        {"unsigned max", std::numeric_limits<std::uint64_t>::max(), "integer|-1"},
        {"double", 2.5, "real|2.5"},
        {"float", 0.25f, "real|0.25"},
        {"text", "it's \"quoted\"'); DROP TABLE t; --",
         "text|'it''s \"quoted\"''); DROP TABLE t; --'"},
        {"unicode", std::string("照片 ü"), "text|'照片 ü'"},
        {"blob", FMBlob{0x00, 0x01, 0xff}, "blob|X'0001FF'"},
        {"empty blob", FMBlob{}, "blob|X''"},
        {"date", fmDateFromSeconds(1.5), "real|1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", c.key, c.value)) << c.key;
    }
    // Builds the shell's output from the same table: key, type and quoted value joined by "|", one
    // row to a line, such as "bool|integer|1". Ordering by rowid below gives back the order of
    // insertion, so rows and cases line up.
    std::string expected;
    for (const Case& c : cases) {
        expected += std::string(c.key) + "|" + c.stored + "\n";
    }
    EXPECT_EQ(shell("select k, typeof(v), quote(v) from t order by rowid;"), expected);
}

TEST_F(FMDatabaseTest, ValuesBeyondThePlaceholdersAreIgnoredAndTooFewAreRefused) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", "a", 1, "unused"));
    // One value for two placeholders is refused outright instead of leaving the second as NULL.
    // The shell check at the end finds no row 'b'.
    EXPECT_FALSE(db->executeUpdate("insert into t values (?, ?)", "b"));
    EXPECT_TRUE(logs.contains(
        "Error: the bind count is not correct for the # of variables (insert into t values (?, "
        "?)) (executeUpdate)"));
    EXPECT_EQ(db->executeQuery("select * from t where k = ? and v = ?", "a"), nullptr);
    EXPECT_TRUE(logs.contains(
        "Error: the bind count is not correct for the # of variables (executeQuery)"));
    EXPECT_EQ(shell("select k, v from t;"), "a|1\n");
}

TEST_F(FMDatabaseTest, DictionariesBindByNameAndMustNameEveryPlaceholder) {
    EXPECT_TRUE(db->executeUpdateWithParameterDictionary("insert into t values (:k, :v)",
                                                         {{"k", "it's"}, {"v", 7}}));
    // Both placeholders are named here, yet the extra zz makes the call fail. Dictionaries are
    // stricter than positional values, where a surplus is ignored.
    EXPECT_FALSE(db->executeUpdateWithParameterDictionary("insert into t values (:k, :v)",
                                                          {{"k", "b"}, {"v", 1}, {"zz", 2}}));
    EXPECT_TRUE(logs.contains("Could not find index for zz"));
    EXPECT_TRUE(logs.contains("(insert into t values (:k, :v)) (executeUpdate)"));

    auto rs =
        db->executeQueryWithParameterDictionary("select v from t where k = :k", {{"k", "it's"}});
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 7);
    rs->close();
    // An empty dictionary leaves :k without a value, so no cursor is returned.
    EXPECT_EQ(db->executeQueryWithParameterDictionary("select v from t where k = :k", {}), nullptr);
    EXPECT_EQ(shell("select k, v from t;"), "it's|7\n");
}

TEST_F(FMDatabaseTest, FormatConversionsBecomePlaceholders) {
    // Tracing puts the rewritten SQL and each bound object in the log, the only place where the
    // test can see that a conversion became "?" and its argument a bound value.
    db->setTraceExecution(true);
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%@, %lld)",
                                            "x'); DROP TABLE t;--", std::int64_t{5000000000}));
    EXPECT_TRUE(logs.contains("executeUpdate: insert into t values (?, ?)"));
    EXPECT_TRUE(logs.contains("obj: x'); DROP TABLE t;--"));
    // "%%" turns into one literal percent sign and takes no argument, giving the key "s100%". The
    // 65 given to %c is stored as the text "A", not as a number.
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%s || '100%%', %c)", "s", 65));
    // %g and %f differ in precision: the same 0.1 passes through a float for %g and reads back as
    // 0.100000001490116, while %f keeps the double and reads back as 0.1.
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%d, %g)", 3, 0.1));
    EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%u, %f)", 4u, 0.1));
    // A missing object adds no value: its "@" stays in the text.
    EXPECT_EQ(db->executeQueryWithFormat("select %@", FMNull{}), nullptr);
    EXPECT_TRUE(logs.contains("executeQuery: select @"));
    EXPECT_EQ(shell("select k, typeof(v), v from t order by rowid;"),
              "x'); DROP TABLE t;--|integer|5000000000\n"
              "s100%|text|A\n"
              "3|real|0.100000001490116\n"
              "4|real|0.1\n");
}

TEST_F(FMDatabaseTest, FailedPrepareSetsTheErrorAndLogsOnlyWhenAsked) {
    EXPECT_TRUE(db->executeUpdate("insert into t values ('a', 1)"));
    EXPECT_FALSE(db->hadError());

    FMError error;
    // The failure is reported in two places, the caller's error object and the connection's own
    // lastError(), and both must carry SQLite's message.
    EXPECT_FALSE(db->update("insert into nowhere values (?)", &error, 1));
    EXPECT_EQ(error.domain, "FMDatabase");
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_EQ(error.description, "no such table: nowhere");
    EXPECT_TRUE(db->hadError());
    EXPECT_EQ(db->lastError().description, "no such table: nowhere");
    // Holds only because logsErrors has not been switched on yet; the same kind of failure is
    // logged after the call below.
    EXPECT_FALSE(logs.contains("DB Error"));

    db->setLogsErrors(true);
    EXPECT_EQ(db->executeQuery("select missing from nowhere"), nullptr);
    EXPECT_TRUE(logs.contains("DB Error: 1 \"no such table: nowhere\""));
    EXPECT_TRUE(logs.contains("DB Query: select missing from nowhere"));
    EXPECT_TRUE(logs.contains("DB Path: " + path));
}

TEST_F(FMDatabaseTest, StepFailuresAndRowsFromAnUpdateAreFailures) {
    EXPECT_TRUE(db->executeUpdate("insert into t values ('a', 1)"));
    EXPECT_FALSE(db->executeUpdate("insert into t values ('a', 2)"));
    // A failing step is logged even though this test never turns logsErrors on, unlike a failing
    // prepare. 19 is SQLITE_CONSTRAINT, raised by the repeated key 'a'.
    EXPECT_TRUE(
        logs.contains("Unknown error calling sqlite3_step (19: UNIQUE constraint failed: t.k) eu"));
    EXPECT_TRUE(logs.contains("DB Query: insert into t values ('a', 2)"));

    // "select 1" prepares without error but its step yields a row, and executeUpdate treats a row
    // as a failure.
    EXPECT_FALSE(db->executeUpdate("select 1"));
    EXPECT_TRUE(logs.contains("A executeUpdate is being called with a query string 'select 1'"));
    EXPECT_EQ(shell("select k, v from t;"), "a|1\n");
}

TEST_F(FMDatabaseTest, RowIdAndChangeCountFollowTheLastStatement) {
    EXPECT_TRUE(db->executeUpdate("insert into t values ('a', 1)"));
    EXPECT_TRUE(db->executeUpdate("insert into t values ('b', 1)"));
    EXPECT_EQ(db->lastInsertRowId(), 2);
    // Without a where clause the update touches both rows, hence the count of 2 below.
    EXPECT_TRUE(db->executeUpdate("update t set v = ?", 5));
    EXPECT_EQ(db->changes(), 2);
}

// Parks one thread inside a running statement and calls the same connection from another. The SQL
// function hold() signals entered and then blocks until release, so the overlap is certain and
// does not depend on timing.
TEST_F(FMDatabaseTest, AnOverlappingCallOnOneConnectionIsRefused) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    db->makeFunctionNamed("hold", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        // A promise can be set only once, so hold() must run once per test; the insert selects a
        // single row, which ensures that.
        entered.set_value();
        released.wait();
        sqlite3_result_int(context, 1);
    });
    bool inserted = false;
    std::thread writer(
        [&] { inserted = db->executeUpdate("insert into t select 'held', hold()"); });
    // Without this wait the calls below could reach the connection before the writer does and
    // succeed.
    entered.get_future().wait();

    // The checks up to the join use EXPECT on purpose: an ASSERT would return while the thread is
    // still joinable, and destroying such a thread ends the process.
    EXPECT_EQ(db->executeQuery("select * from t"), nullptr);
    EXPECT_FALSE(db->executeUpdate("insert into t values ('other', 1)"));
    // A refused call answers 0, which a caller cannot tell from a real count of 0. Each of the
    // four calls here adds one "in use" line to the log.
    EXPECT_EQ(db->lastInsertRowId(), 0);
    EXPECT_EQ(db->changes(), 0);
    EXPECT_EQ(logs.count("is currently in use."), 4u);

    // Must come before the join, since the writer stays blocked in hold() until it is released.
    release.set_value();
    writer.join();
    // inserted is a plain bool written by the other thread, so it may be read only after the join.
    EXPECT_TRUE(inserted);
    EXPECT_EQ(db->lastInsertRowId(), 1);
    EXPECT_EQ(shell("select k, v from t;"), "held|1\n");
}

TEST_F(FMDatabaseTest, ABusyDatabaseIsGivenUpAfterTheBoundedWait) {
    auto holder = FMDatabase::databaseWithPath(path);
    ASSERT_TRUE(holder->open());
    ASSERT_TRUE(holder->beginTransaction());
    // The open transaction now holds the write lock on the file, so writes through db have to wait
    // for it.
    ASSERT_TRUE(holder->executeUpdate("insert into t values ('holder', 1)"));
    {
        ScopedSettings shortWait([](platform::Settings& s) { s.storage.busyTimeoutMs = 50; });
        EXPECT_FALSE(db->executeUpdate("insert into t values ('late', 1)"));
        EXPECT_TRUE(logs.contains("Database busy (" + path + ")"));
        // One refused update writes "Database busy" twice. The count is taken before the query
        // below, which may add lines of its own.
        EXPECT_EQ(logs.count("Database busy"), 2u);
        auto rs = db->executeQuery("select * from t");
        // Either outcome is accepted: the query is refused, or it runs and finds nothing because
        // the holder's row is not committed yet.
        EXPECT_TRUE(rs == nullptr || !rs->next());
    }
    {
        // The retry limit ends the wait long before this bound would.
        ScopedSettings longWait([](platform::Settings& s) { s.storage.busyTimeoutMs = 3600000; });
        db->setBusyRetryTimeout(2);
        // Drops the messages of the first block, which would otherwise satisfy the check below
        // whatever this update does.
        logs.clear();
        EXPECT_FALSE(db->executeUpdate("insert into t values ('late', 1)"));
        EXPECT_TRUE(logs.contains("Database busy"));
    }
    ASSERT_TRUE(holder->commit());
    EXPECT_TRUE(db->executeUpdate("insert into t values ('after', 1)"));
    // Neither 'late' row is present: an update given up as busy is not carried out later.
    EXPECT_EQ(shell("select k from t order by rowid;"), "holder\nafter\n");
}

TEST_F(FMDatabaseTest, ClosingTheConnectionClosesItsCursorsAndLeakedStatements) {
    ASSERT_TRUE(db->executeUpdate("insert into t values ('a', 1)"));
    auto rs = db->executeQuery("select * from t");
    ASSERT_NE(rs, nullptr);
    EXPECT_TRUE(db->hasOpenResultSets());

    // Prepared straight through sqlite3, so FMDatabase has no record of it. An unfinalized
    // statement makes sqlite3_close report busy, so close() has to find and finalize it; the test
    // itself never does.
    sqlite3_stmt* leaked = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select 1", -1, &leaked, nullptr), SQLITE_OK);
    EXPECT_TRUE(db->close());
    EXPECT_TRUE(logs.contains("Closing leaked statement"));
    EXPECT_FALSE(db->hasOpenResultSets());
    // The result set outlives its connection, and the object can still be asked: it has no rows
    // and no columns.
    EXPECT_FALSE(rs->next());
    EXPECT_EQ(rs->columnCount(), 0);
}

TEST_F(FMDatabaseTest, TransactionsCommitAndRollBack) {
    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('gone', 1)"));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->inTransaction());

    ASSERT_TRUE(db->beginDeferredTransaction());
    ASSERT_TRUE(db->executeUpdate("insert into t values ('kept', 1)"));
    ASSERT_TRUE(db->commit());
    EXPECT_FALSE(db->inTransaction());
    // With no transaction open there is nothing to commit, and the call reports failure.
    EXPECT_FALSE(db->commit());
    EXPECT_EQ(shell("select k from t;"), "kept\n");
}

// Takes each name through two rounds: one undone and released, one released with its row kept. The
// names hold quotes, spaces, a keyword and SQL text, so they work only if they are quoted as
// identifiers.
TEST_F(FMDatabaseTest, SavepointsWithAwkwardNamesStayNames) {
    const char* names[] = {"it's", "a b", "x\"y", "'); DROP TABLE t; --", "savepoint", "照片", ""};
    for (const char* name : names) {
        FMError error;
        ASSERT_TRUE(db->startSavePointWithName(name, &error)) << name << ": " << error.description;
        ASSERT_TRUE(db->executeUpdate("insert into t values (?, 'dropped')", name));
        ASSERT_TRUE(db->rollbackToSavePointWithName(name, &error)) << name;
        // Rolling back to a savepoint undoes its work but leaves it on SQLite's stack, so it still
        // has to be released.
        ASSERT_TRUE(db->releaseSavePointWithName(name, &error)) << name;
        ASSERT_TRUE(db->startSavePointWithName(name));
        // Inserts the same key as the undone round. As k is unique, this succeeds only if the
        // rollback really removed the first row.
        ASSERT_TRUE(db->executeUpdate("insert into t values (?, 'kept')", name));
        ASSERT_TRUE(db->releaseSavePointWithName(name)) << name;
    }
    // Seven names give seven rows with seven distinct keys, so no name was altered into another on
    // its way.
    EXPECT_EQ(shell("select count(*), count(distinct k) from t where v = 'kept';"), "7|7\n");
    EXPECT_EQ(shell("select count(*) from t where v = 'dropped';"), "0\n");

    FMError error;
    EXPECT_FALSE(db->releaseSavePointWithName("never started", &error));
    EXPECT_EQ(error.description, "no such savepoint: never started");
    EXPECT_FALSE(db->startSavePointWithName(std::nullopt));
    EXPECT_TRUE(logs.contains("Invalid parameter not satisfying: name"));
}

TEST_F(FMDatabaseTest, InSavePointNumbersItsSavepointsAndLeavesNoTransactionOpen) {
    // Needed for the numbering check at the end, which reads the savepoint names from traced
    // statements.
    db->setTraceExecution(true);
    auto rolledBack = db->inSavePoint([&](bool& rollback) {
        db->executeUpdate("insert into t values ('rolled back', 1)");
        rollback = true;
    });
    // A rollback the block asks for is not an error: the result tests false, just as it does after
    // a released savepoint.
    EXPECT_FALSE(rolledBack);
    // Nothing of the savepoint lingers: the connection is back in autocommit
    // and another connection sees the next write at once.
    EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0);
    EXPECT_TRUE(db->executeUpdate("insert into t values ('after', 1)"));
    EXPECT_EQ(shell("select k from t;"), "after\n");

    auto released =
        db->inSavePoint([&](bool&) { db->executeUpdate("insert into t values ('in', 1)"); });
    EXPECT_FALSE(released);
    EXPECT_EQ(shell("select k from t order by rowid;"), "after\nin\n");

    std::vector<long> numbers;
    const std::string started = "executeUpdate: savepoint 'dbSavePoint";
    for (const std::string& line : logs.lines()) {
        if (auto at = line.find(started); at != std::string::npos) {
            // stol stops at the first character that is not a digit, so whatever follows the
            // number in the line does no harm. Release and rollback statements do not start with
            // "savepoint" and are not matched.
            numbers.push_back(std::stol(line.substr(at + started.size())));
        }
    }
    ASSERT_EQ(numbers.size(), 2u);
    // Only the step of one between the two is checked, so the test does not depend on where the
    // numbering starts.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
}

TEST_F(FMDatabaseTest, CachedStatementsAreReusedAndCountTheirUses) {
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, 1)", "a"));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, 1)", "b"));
    for (int i = 0; i < 3; ++i) {
        auto rs = db->executeQuery("select k from t where v = ? order by k", 1);
        ASSERT_NE(rs, nullptr);
        ASSERT_TRUE(rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), "a");
        // Ends the use of the cached statement, so that the next turn can take the same one again.
        rs->close();
    }
    // Five calls with two different SQL texts leave two entries. The create table from SetUp is
    // not among them, since it ran before caching was switched on.
    ASSERT_EQ(db->cachedStatements().size(), 2u);
    // Held past the emptying of the cache below, so that the statement's state can still be
    // checked afterwards.
    auto statement = db->cachedStatementForQuery("select k from t where v = ? order by k");
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->useCount(), 3);
    EXPECT_EQ(db->cachedStatementForQuery("insert into t values (?, 1)")->useCount(), 2);
    char self[48];
    std::snprintf(self, sizeof self, "<FMStatement: %p>", static_cast<void*>(statement.get()));
    EXPECT_EQ(statement->description(),
              std::string(self) + " 3 hit(s) for query select k from t where v = ? order by k");

    db->setShouldCacheStatements(false);
    EXPECT_TRUE(db->cachedStatements().empty());
    // Switching the cache off also drops the sqlite3 statement inside each entry: a holder of the
    // object finds a null handle, not a dangling one.
    EXPECT_EQ(statement->statement(), nullptr);
    EXPECT_EQ(shell("select k from t order by k;"), "a\nb\n");
}

TEST_F(FMDatabaseTest, SqlFunctionsCallTheirBlock) {
    db->makeFunctionNamed("twice", 1, [](sqlite3_context* context, int argc, sqlite3_value** argv) {
        ASSERT_EQ(argc, 1);
        // The 64-bit calls matter: 2500000000 does not fit a 32-bit int, and neither does its
        // double, 5000000000.
        sqlite3_result_int64(context, 2 * sqlite3_value_int64(argv[0]));
    });
    EXPECT_EQ(db->longForQuery("select twice(?)", std::int64_t{2500000000}), 5000000000L);
}

TEST_F(FMDatabaseTest, ConvenienceQueriesReadTheFirstColumnOfTheFirstRow) {
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", "big", std::int64_t{5000000000}));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", "blob", FMBlob{1, 2}));
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", "when", fmDateFromSeconds(60)));
    EXPECT_EQ(db->stringForQuery("select k from t where v = ?", std::int64_t{5000000000}), "big");
    EXPECT_EQ(db->longForQuery("select v from t where k = ?", "big"), 5000000000L);
    EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);
    EXPECT_TRUE(db->boolForQuery("select count(*) from t"));
    EXPECT_EQ(db->doubleForQuery("select v from t where k = 'when'"), 60.0);
    EXPECT_EQ(db->dataForQuery("select v from t where k = 'blob'"), (FMBlob{1, 2}));
    EXPECT_EQ(db->dateForQuery("select v from t where k = 'when'"), fmDateFromSeconds(60));
    // With no matching row a text query gives nopt, but a number query gives 0, the same answer as
    // for a stored 0.
    EXPECT_EQ(db->stringForQuery("select k from t where k = 'none'"), std::nullopt);
    EXPECT_EQ(db->intForQuery("select v from t where k = 'none'"), 0);
    // The helpers close the cursors they open, including those that found no row.
    EXPECT_FALSE(db->hasOpenResultSets());
}

TEST_F(FMDatabaseTest, SchemaQueriesQuoteTheNamesTheyAreGiven) {
    ASSERT_TRUE(db->executeUpdate("create table \"it's Table\" (\"Col'umn\" text)"));
    EXPECT_TRUE(db->tableExists("T"));
    EXPECT_TRUE(db->tableExists("IT'S table"));
    // SQL text given as a name is only looked up as a name and not found. The count at the end
    // shows that table t is still there.
    EXPECT_FALSE(db->tableExists("missing') or 1=1 --"));
    EXPECT_TRUE(db->columnExists("T", "K"));
    EXPECT_TRUE(db->columnExists("it's table", "col'UMN"));
    EXPECT_FALSE(db->columnExists("t", "nope"));
    EXPECT_FALSE(db->columnExists("t'); drop table t; --", "k"));

    auto schema = db->getTableSchema("it's table");
    ASSERT_NE(schema, nullptr);
    ASSERT_TRUE(schema->next());
    EXPECT_EQ(schema->stringForColumn("name"), "Col'umn");
    schema->close();

    auto all = db->getSchema();
    ASSERT_NE(all, nullptr);
    std::vector<std::string> names;
    while (all->next()) {
        names.push_back(all->stringForColumn("name").value_or(""));
    }
    // The unique column makes SQLite create an internal index on t, which getSchema must leave out
    // for this list to match.
    EXPECT_EQ(names, (std::vector<std::string>{"it's Table", "t"}));
    EXPECT_EQ(shell("select count(*) from t;"), "0\n");
}

TEST_F(FMDatabaseTest, ValidateSqlPreparesWithoutRunning) {
    FMError error;
    EXPECT_TRUE(db->validateSQL("delete from t", &error));
    // Preparing already resolves table names, so the unknown table is found without running the
    // statement.
    EXPECT_FALSE(db->validateSQL("delete from nowhere", &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_EQ(error.description, "no such table: nowhere");
    EXPECT_TRUE(db->goodConnection());
    // Both key calls are expected to return false here, so a caller has to check the result before
    // relying on a key.
    EXPECT_FALSE(db->rekey("k"));
    EXPECT_FALSE(db->setKey("k"));
    EXPECT_TRUE(FMDatabase::isSQLiteThreadSafe());
    EXPECT_EQ(FMDatabase::sqliteLibVersion(), sqlite3_libversion());
}

}  // namespace
