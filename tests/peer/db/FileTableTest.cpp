/*
 * Exercises the photo table through its static functions and then looks at the same database file
 * with separate SQL, so that what was stored is checked apart from what the code reads back. The
 * fixture opens a new database in a temporary folder and creates the table before each test. Rows
 * are looked up, rewritten and deleted by URL, or found by content id. Calls that lack a usable
 * connection or key must give empty results instead of failing loudly.
 */
#include "peer/db/FileTable.h"

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "peer/db/DBSupport.h"
#include "support/LogCapture.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::sqliteShell;
using testing_support::TempDir;

namespace {

// Compared character by character with the text SQLite keeps in sqlite_master, so even the double
// space before AUTOINCREMENT counts.
constexpr const char* kFileTableSchema =
    "CREATE TABLE FileTable (ID integer PRIMARY KEY  AUTOINCREMENT,mUrl text, mFileName text, "
    "mCID text, mGCID text,mFileSize integer,mLocalPath text,mThumbnailPath text,mGroup text, "
    "mFileType integer, mCreateDate text)";

// 2024-03-05 14:07:09 on the local clock.
FMDate localDate() {
    // tm counts years from 1900 and months from zero, so 124 and 2 mean March 2024.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    // Lets mktime decide whether daylight saving time applies, which keeps 14:07:09 the local time
    // in any zone.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// mGCID and mThumbnailPath are left as the item's constructor sets them; tests that depend on them
// set them first.
std::shared_ptr<FileTableItem> photo(std::string url, std::string cid) {
    auto item = std::make_shared<FileTableItem>();
    item->mUrl = std::move(url);
    item->mFileName = "IMG_0001.JPG";
    item->mCID = std::move(cid);
    item->mFileSize = 1024;
    item->mLocalPath = "/home/Documents/Kestrova/Cache/Rerave/Alumb/IMG_0001.JPG";
    item->mGroup = "Camera Roll";
    item->mFileType = 2;
    item->mCreateDate = localDate();
    return item;
}

class FileTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = support.createDB();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // connection.
        ASSERT_NE(db, nullptr);
        support.createTables(db, DBSupport::kFileTable);
    }

    // Goes to the file by its path and not through db, and therefore still works after db is
    // closed.
    std::string shell(const std::string& sql) { return sqliteShell(file, sql); }

    // The order of these members matters: folder uses dir, file uses folder, and support uses both
    // dir and folder, and members are initialized in the order of declaration.
    TempDir dir;
    std::string folder = (dir / "Kestrova/Cache/Rerave/DB/").string();
    // DBSupport picks the name old.db itself; only the folder is handed to it, so this must agree
    // with its choice.
    std::string file = folder + "old.db";
    DBSupport support{{folder, (dir / "Kestrova/DB/").string(), "PhotoBackup.db"}};
    std::shared_ptr<FMDatabase> db;
    LogCapture logs;
};

TEST_F(FileTableTest, TheFileAndItsTableAreCreatedOnceWithTheirSchema) {
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(support.getDB(), db);
    EXPECT_EQ(shell("select sql from sqlite_master where name = 'FileTable';"),
              std::string(kFileTableSchema) + "\n");
    FileTable::insertItem(photo("assets-library://asset/asset.JPG?id=1&ext=JPG", "C1"), db);

    // Creating the table again must leave the existing one and its row alone, an unknown type must
    // add nothing, and a null connection must be tolerated.
    support.createTables(db, DBSupport::kFileTable);
    support.createTables(db, 4);
    support.createTables(nullptr, DBSupport::kFileTable);
    // SQLite adds sqlite_sequence by itself for a table with an AUTOINCREMENT key.
    EXPECT_EQ(shell("select name from sqlite_master order by name;"),
              "FileTable\nsqlite_sequence\n");
    EXPECT_EQ(shell("select count(*) from FileTable;"), "1\n");

    auto second = support.createDBByPhotoBackup();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "Kestrova/DB/PhotoBackup.db"));
    DBSupport::CloseDB(second);
    // CloseDB closes the connection but leaves the object alive, now without a handle.
    EXPECT_EQ(second->sqliteHandle(), nullptr);
}

TEST_F(FileTableTest, OtherTableTypesCreateTheirOwnSchemas) {
    struct Case {
        int type;
        const char* tables;
    };
    // The lists add up, because each case works on the same database: FileTable is there from
    // SetUp, and HistoryTable in the second list comes from the first case. Capital letters sort
    // before small ones, so sqlite_sequence is last.
    const Case cases[] = {
        {DBSupport::kHistoryTable, "FileTable\nHistoryTable\nsqlite_sequence\n"},
        {DBSupport::kTaskTables,
         "FileTable\nHistoryTable\nTaskFileTable\nTaskTable\nsqlite_sequence\n"},
    };
    for (const Case& c : cases) {
        support.createTables(db, c.type);
        EXPECT_EQ(shell("select name from sqlite_master order by name;"), c.tables) << c.type;
    }
    EXPECT_EQ(shell("select sql from sqlite_master where name = 'HistoryTable';"),
              "CREATE TABLE HistoryTable (ID integer PRIMARY KEY  AUTOINCREMENT,TypeMessage "
              "integer,Name text,Message text,Date text)\n");
}

TEST_F(FileTableTest, ARowRoundTripsWithAwkwardNamesAndSizesOverFourGiB) {
    auto item = photo("assets-library://asset/asset.JPG?id=1&ext=JPG", "0123ABCD");
    // Quotes and a piece of SQL inside the name have to be stored as plain text; if they were
    // pasted into the statement, it would break or do something else.
    item->mFileName = "it's \"mine\"'); DROP TABLE FileTable; --.jpg";
    item->mGCID = "G'1";
    // Above 2^32: cut to 32 bits it would read back as 705032704.
    item->mFileSize = 5000000000ULL;
    // An absent path must become SQL NULL and come back as no value, not as an empty string. The
    // quote() in the query makes the two look different.
    item->mThumbnailPath = std::nullopt;
    FileTable::insertItem(item, db);

    EXPECT_EQ(shell("select ID, mUrl, mFileName, mCID, mGCID, typeof(mFileSize), mFileSize, "
                    "quote(mThumbnailPath), mGroup, mFileType, mCreateDate from FileTable;"),
              "1|assets-library://asset/asset.JPG?id=1&ext=JPG|it's \"mine\"'); DROP TABLE "
              "FileTable; --.jpg|0123ABCD|G'1|integer|5000000000|NULL|Camera Roll|2|2024-03-05 "
              "14:07:09\n");

    auto found = FileTable::getItemsURL(item->mUrl, db);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const FileTableItem& read = *found->front();
    EXPECT_EQ(read.ID, 1);
    EXPECT_EQ(read.mUrl, item->mUrl);
    EXPECT_EQ(read.mFileName, item->mFileName);
    EXPECT_EQ(read.mGCID, "G'1");
    EXPECT_EQ(read.mFileSize, 5000000000ULL);
    EXPECT_EQ(read.mLocalPath, item->mLocalPath);
    EXPECT_EQ(read.mThumbnailPath, std::nullopt);
    EXPECT_EQ(read.mFileType, 2);
    // Dates are stored as text in whole seconds. The comparison can be exact because localDate has
    // no fraction of a second.
    EXPECT_EQ(read.mCreateDate, localDate());
}

TEST_F(FileTableTest, TheSamePhotoTwiceGivesTwoRowsThatOneUpdateRewrites) {
    const std::string url = "assets-library://asset/asset.JPG?id=2&ext=JPG";
    FileTable::insertItem(photo(url, "C1"), db);
    FileTable::insertItem(photo(url, "C1"), db);
    FileTable::insertItem(photo("assets-library://other", "C2"), db);
    EXPECT_EQ(FileTable::getItemsURL(url, db)->size(), 2u);

    // The update finds its rows by URL, so both duplicates take the new values and the row with
    // the other URL keeps its own.
    auto changed = photo(url, "C9");
    changed->mLocalPath = "/new/home/Documents/it's.JPG";
    changed->mFileSize = 6000000000ULL;
    changed->mCreateDate = std::nullopt;
    FileTable::updateItem(changed, db);
    EXPECT_EQ(
        shell("select mCID, mLocalPath, mFileSize, quote(mCreateDate) from FileTable order by ID;"),
        "C9|/new/home/Documents/it's.JPG|6000000000|NULL\n"
        "C9|/new/home/Documents/it's.JPG|6000000000|NULL\n"
        "C2|/home/Documents/Kestrova/Cache/Rerave/Alumb/IMG_0001.JPG|1024|'2024-03-05 14:07:09'\n");
    auto rows = FileTable::getItemsURL(url, db);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(1)->mCreateDate, std::nullopt);
    EXPECT_EQ(rows->at(1)->mFileSize, 6000000000ULL);
}

TEST_F(FileTableTest, PercentEscapesAreStoredDecodedAndFoundAgain) {
    struct Case {
        const char* url;
        const char* stored;
    };
    // The escapes are decoded when storing and again when searching, so the escaped URL finds its
    // row. For example %20 becomes a space and the three bytes %E7%85%A7 become one character. The
    // last two stay as they are: zz is not hexadecimal, and a lone FF byte is not valid UTF-8.
    const Case cases[] = {
        {"assets-library://asset/asset.JPG?id=A%20B%E7%85%A7&ext=JPG",
         "assets-library://asset/asset.JPG?id=A B照&ext=JPG"},
        {"assets-library://asset/asset.PNG?id=%27x%27", "assets-library://asset/asset.PNG?id='x'"},
        // Escapes that do not decode to UTF-8 text leave the URL as it is.
        {"assets-library://asset/asset.JPG?id=%zz", "assets-library://asset/asset.JPG?id=%zz"},
        {"assets-library://asset/asset.JPG?id=%FF", "assets-library://asset/asset.JPG?id=%FF"},
    };
    for (const Case& c : cases) {
        // The content id keeps the URL undecoded, which gives the SQL check below a key that does
        // not depend on the decoding.
        FileTable::insertItem(photo(c.url, c.url), db);
        auto found = FileTable::getItemsURL(c.url, db);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u) << c.url;
        EXPECT_EQ(found->front()->mUrl, c.stored);
        EXPECT_EQ(shell("select mUrl from FileTable where mCID = '" + std::string(c.url) + "';"),
                  std::string(c.stored) + "\n");
    }
    // Deleting decodes its argument as well, so the escaped form removes the decoded row and three
    // of the four remain.
    FileTable::deleteItem(cases[0].url, db);
    EXPECT_EQ(FileTable::getItemsCount(db), 3);
}

TEST_F(FileTableTest, CountsAndContentLookups) {
    EXPECT_EQ(FileTable::getItemsCount(db), 0);
    FileTable::insertItem(photo("u1", "C1"), db);
    FileTable::insertItem(photo("u2", "C1"), db);
    FileTable::insertItem(photo("u3", "C2"), db);
    EXPECT_EQ(FileTable::getItemsCount(db), 3);
    EXPECT_EQ(FileTable::getItemsCount("C1", db), 2);
    EXPECT_EQ(FileTable::getItemsCount(std::nullopt, db), 0);
    auto byCid = FileTable::getItemsCid("C1", db);
    ASSERT_TRUE(byCid);
    ASSERT_EQ(byCid->size(), 2u);
    EXPECT_EQ(byCid->at(0)->mUrl, "u1");
    EXPECT_EQ(byCid->at(1)->mUrl, "u2");
    // A missing key gives no list at all, whereas an unknown key gives an empty list. Counting
    // with a missing key gives 0.
    EXPECT_EQ(FileTable::getItemsCid(std::nullopt, db), std::nullopt);
    EXPECT_EQ(FileTable::getItemsURL(std::nullopt, db), std::nullopt);
    EXPECT_TRUE(FileTable::getItemsCid("nobody's", db)->empty());
    EXPECT_EQ(FileTable::getItems(db)->size(), 3u);

    FileTable::deleteItem("u1", db);
    EXPECT_EQ(shell("select mUrl from FileTable order by ID;"), "u2\nu3\n");
    // Without a URL every row goes, but the table itself stays, as the count that follows shows.
    FileTable::deleteItem(db);
    EXPECT_EQ(shell("select count(*) from FileTable;"), "0\n");
}

TEST_F(FileTableTest, AfterTheTableIsDroppedInsertsFailQuietlyUntilItIsCreatedAgain) {
    FileTable::deleteTable(db);
    FileTable::insertItem(photo("u1", "C1"), db);
    // A failed insert must not bring the table back by itself.
    EXPECT_EQ(shell("select count(*) from sqlite_master where name = 'FileTable';"), "0\n");
    EXPECT_TRUE(FileTable::getItems(db)->empty());
    support.createTables(db, DBSupport::kFileTable);
    FileTable::insertItem(photo("u1", "C1"), db);
    // One row, not two: the insert that failed earlier was not kept for later.
    EXPECT_EQ(FileTable::getItemsCount(db), 1);
}

TEST_F(FileTableTest, WithoutAnOpenConnectionNothingHappens) {
    auto item = photo("u1", "C1");
    FileTable::insertItem(item, nullptr);
    EXPECT_EQ(FileTable::getItems(nullptr), std::nullopt);
    EXPECT_EQ(FileTable::getItemsCount(nullptr), 0);

    db->close();
    FileTable::insertItem(item, db);
    FileTable::updateItem(item, db);
    FileTable::deleteItem(db);
    EXPECT_EQ(FileTable::getItemsURL("u1", db), std::nullopt);
    EXPECT_EQ(FileTable::getItemsCount("C1", db), 0);
    // Matches the five calls made since close(), so the calls with a null connection add no such
    // message.
    EXPECT_EQ(logs.count("is not open."), 5u);
    EXPECT_EQ(shell("select count(*) from FileTable;"), "0\n");

    DBSupport unusable{{(dir / "file-not-folder").string(), {}, {}}};
    { std::ofstream(dir / "file-not-folder") << "x"; }
    // A plain file now stands where the folder should be, so the database cannot be created, and
    // getDB has nothing to return either.
    EXPECT_EQ(unusable.createDB(), nullptr);
    EXPECT_EQ(unusable.getDB(), nullptr);
    EXPECT_EQ(unusable.createDBByPhotoBackup(), nullptr);
}

TEST_F(FileTableTest, AMissingOrUnreadableDateReadsAsNoDate) {
    FileTable::insertItem(photo("u1", "C1"), db);
    // Without a where clause this rewrites the only row, with a text that is not a date.
    ASSERT_TRUE(db->executeUpdate("update FileTable set mCreateDate = ?", "yesterday"));
    EXPECT_EQ(FileTable::getItems(db)->front()->mCreateDate, std::nullopt);
    ASSERT_TRUE(db->executeUpdate("update FileTable set mCreateDate = NULL"));
    EXPECT_EQ(FileTable::getItems(db)->front()->mCreateDate, std::nullopt);
}

}  // namespace
