/*
 * Checks how a result set turns SQLite columns into typed values and when it closes itself. The
 * fixture stores one row with a column for each kind of value, and most tests step to that row and
 * read it by index and by name. Names are matched without regard to case, a missing column reads
 * like NULL, and running out of rows ends the cursor. Warnings in the captured log are checked
 * alongside the values.
 */
#include "fmdb/FMResultSet.h"

#include <cstring>

#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Opens a database with a single row whose columns cover each kind of value. dir must stay
// declared before db, because db's initializer uses it.
class FMResultSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(
            "create table r (i integer, big integer, f real, mUrl text, b blob, n text, d real)"));
        // The missing Text() stores NULL in n, the column behind the NULL checks, and the date of
        // 0 seconds stores 0.0 in d.
        ASSERT_TRUE(db->executeUpdate("insert into r values (?, ?, ?, ?, ?, ?, ?)", -7,
                                      std::int64_t{5000000000}, 2.5, "it's \"mine\"",
                                      FMBlob{0, 1, 2}, Text(), fmDateFromSeconds(0.0)));
    }

    // Returns a cursor already standing on the stored row. It uses EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value; the "rs &&" keeps a failed query
    // from being dereferenced here.
    std::shared_ptr<FMResultSet> firstRow() {
        auto rs = db->executeQuery("select * from r");
        EXPECT_NE(rs, nullptr);
        EXPECT_TRUE(rs && rs->next());
        return rs;
    }

    TempDir dir;
    std::shared_ptr<FMDatabase> db = FMDatabase::databaseWithPath((dir / "r.db").string());
    LogCapture logs;
};

TEST_F(FMResultSetTest, TypedReadsByIndexAndByName) {
    auto rs = firstRow();
    EXPECT_EQ(rs->columnCount(), 7);
    EXPECT_EQ(rs->intForColumnIndex(0), -7);
    // Column 6 is d, stored as 0.0, and zero reads as false; the -7 in column i reads as true.
    EXPECT_FALSE(rs->boolForColumnIndex(6));
    EXPECT_TRUE(rs->boolForColumn("I"));
    EXPECT_EQ(rs->longLongIntForColumnIndex(1), 5000000000LL);
    EXPECT_EQ(rs->unsignedLongLongIntForColumn("big"), 5000000000ULL);
    EXPECT_EQ(rs->longForColumn("BIG"), 5000000000L);
    EXPECT_EQ(rs->doubleForColumn("f"), 2.5);
    EXPECT_EQ(rs->stringForColumn("MURL"), "it's \"mine\"");
    EXPECT_STREQ(rs->UTF8StringForColumnName("murl"), "it's \"mine\"");
    EXPECT_EQ(rs->dataForColumn("b"), (FMBlob{0, 1, 2}));
    auto view = rs->dataNoCopyForColumnIndex(4);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->size(), 3u);
    EXPECT_EQ((*view)[2], 2);
    EXPECT_EQ(rs->dateForColumn("d"), FMDate{});
    EXPECT_EQ(rs->columnNameForIndex(3), "mUrl");

    // A NULL column: nothing as text, bytes or date, 0 as a number.
    EXPECT_TRUE(rs->columnIsNull("n"));
    EXPECT_EQ(rs->stringForColumn("n"), std::nullopt);
    EXPECT_EQ(rs->UTF8StringForColumnName("n"), nullptr);
    EXPECT_EQ(rs->dataForColumn("n"), std::nullopt);
    EXPECT_EQ(rs->dateForColumn("n"), std::nullopt);
    EXPECT_EQ(rs->intForColumn("n"), 0);

    EXPECT_EQ(rs->objectForColumnName("big"), FMValue(std::int64_t{5000000000}));
    EXPECT_EQ(rs->objectForColumnName("f"), FMValue(2.5));
    EXPECT_EQ(rs->objectForColumnName("murl"), FMValue("it's \"mine\""));
    EXPECT_EQ(rs->objectForColumnName("b"), FMValue(FMBlob{0, 1, 2}));
    EXPECT_TRUE(rs->objectForColumnName("n").holds<FMNull>());
    EXPECT_TRUE(rs->hasAnotherRow());
    // The reads above used names such as "MURL" and "BIG", so this also shows that a difference in
    // case counts as a match and not as a missing column.
    EXPECT_FALSE(logs.contains("Warning"));
}

TEST_F(FMResultSetTest, AMissingColumnReadsNothing) {
    auto rs = firstRow();
    EXPECT_EQ(rs->columnIndexForName("Nope"), -1);
    // The warning shows the lower-cased name, not the "Nope" that was asked for.
    EXPECT_TRUE(logs.contains("Warning: I could not find the column named 'nope'."));
    EXPECT_EQ(rs->intForColumn("nope"), 0);
    EXPECT_EQ(rs->longLongIntForColumn("nope"), 0);
    EXPECT_EQ(rs->doubleForColumn("nope"), 0.0);
    EXPECT_FALSE(rs->boolForColumn("nope"));
    EXPECT_EQ(rs->stringForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs->UTF8StringForColumnName("nope"), nullptr);
    EXPECT_EQ(rs->dataForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs->dataNoCopyForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs->dateForColumn("nope"), std::nullopt);
    // A missing column counts as NULL, so columnIsNull cannot tell a misspelt name from an empty
    // value; columnIndexForName can, by returning -1.
    EXPECT_TRUE(rs->columnIsNull("nope"));
    EXPECT_TRUE(rs->objectForColumnName("nope").holds<FMNull>());
    // Valid indexes run from 0 to 6, so 7 is the first one past the end, and -1 is what a failed
    // name lookup returns.
    for (int index : {-1, 7, 1000}) {
        EXPECT_EQ(rs->intForColumnIndex(index), 0) << index;
        EXPECT_EQ(rs->stringForColumnIndex(index), std::nullopt) << index;
        EXPECT_EQ(rs->columnNameForIndex(index), std::nullopt) << index;
    }
}

// Both columns share the lower-cased key "same", so the name map has one entry, pointing at the
// second column with value 2. resultDictionary keeps the declared names and therefore both values,
// while resultDict uses lower-cased names and keeps only the 2.
TEST_F(FMResultSetTest, NamesCompareLowerCasedAndTheLaterOfTwoWins) {
    auto rs = db->executeQuery("select 1 as Same, 2 as SAME");
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->intForColumn("same"), 2);
    EXPECT_EQ(rs->intForColumn("Same"), 2);
    EXPECT_EQ(rs->columnNameToIndexMap().size(), 1u);
    auto declared = rs->resultDictionary();
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->size(), 2u);
    EXPECT_EQ(declared->at("Same"), FMValue(std::int64_t{1}));
    auto lowered = rs->resultDict();
    ASSERT_TRUE(lowered);
    EXPECT_EQ(*lowered, (FMDictionary{{"same", FMValue(std::int64_t{2})}}));
}

TEST_F(FMResultSetTest, AWalkEndsByClosingTheCursor) {
    auto rs = db->executeQuery("select i, n from r where i = ?", 12345);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->columnCount(), 2);
    EXPECT_TRUE(db->hasOpenResultSets());
    // Finding no row closes the cursor by itself, which is why the column count drops from 2 to 0
    // and the connection has no open result set.
    EXPECT_FALSE(rs->next());
    EXPECT_FALSE(db->hasOpenResultSets());
    EXPECT_EQ(rs->columnCount(), 0);
    EXPECT_EQ(rs->resultDict(), std::nullopt);
    EXPECT_EQ(rs->resultDictionary(), std::nullopt);
    EXPECT_EQ(logs.count("Warning: There seem to be no columns in this set."), 2u);
    EXPECT_FALSE(rs->next());
    // 21 is SQLITE_MISUSE: stepping a cursor that has ended returns false and logs an error
    // instead of starting over.
    EXPECT_TRUE(logs.contains("Error calling sqlite3_step (21: "));
    rs->close();
}

TEST_F(FMResultSetTest, EveryRowIsWalkedInOrder) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(db->executeUpdate("insert into r (i) values (?)", i));
    }
    auto rs = db->executeQuery("select i from r order by rowid");
    std::vector<int> seen;
    // No close() is needed after the loop, since the next() that returns false has closed the
    // cursor. The -7 comes from SetUp's row, which was inserted first.
    while (rs->next()) {
        seen.push_back(rs->intForColumn("i"));
    }
    EXPECT_EQ(seen, (std::vector<int>{-7, 0, 1, 2}));
}

// Columns arrive under their declared names with their values as text, so the integer becomes
// "5000000000". NULL columns are skipped: of seven columns, n is left out and six remain, the blob
// among them.
TEST_F(FMResultSetTest, KvcMagicHandsOverEveryColumnWithText) {
    auto rs = firstRow();
    std::map<std::string, std::string> set;
    rs->kvcMagic([&](const std::string& name, const std::string& text) { set[name] = text; });
    EXPECT_EQ(set.count("n"), 0u);
    EXPECT_EQ(set.at("mUrl"), "it's \"mine\"");
    EXPECT_EQ(set.at("big"), "5000000000");
    EXPECT_EQ(set.size(), 6u);
}

}  // namespace
