/*
 * Checks how tasks and their file rows are stored, read back, grouped, updated and deleted in a
 * SQLite database made anew for each test. Rows go in through TaskTable and TaskFileTable on one
 * connection, and are then checked both through those classes' readers and through a separate SQL
 * shell on the database file. Captured log lines are a third witness: they show which statements
 * ran, in what order, and which dates were written or read. The tables must be created before any
 * row is written, and statement tracing is switched on only just before the calls whose statements
 * are examined.
 */
#include "peer/db/TaskTable.h"

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskFileTable.h"
#include "peer/task/TpTaskInfo.h"
#include "support/LogCapture.h"
#include "support/SqliteShell.h"
#include "support/TempDir.h"

using testing_support::LogCapture;
using testing_support::sqliteShell;
using testing_support::TempDir;

namespace {

// Gives 2013-07-01 09:MM:00 in the machine's own time zone: tm_year counts from 1900 (113 is 2013)
// and tm_mon from 0 (6 is July). The dates are expected in the database as local text, so building
// them from local fields lets the same literals hold in every zone.
FMDate localDate(int minute) {
    std::tm tm{};
    tm.tm_year = 113;
    tm.tm_mon = 6;
    tm.tm_mday = 1;
    tm.tm_hour = 9;
    tm.tm_min = minute;
    // A negative value makes mktime work out whether daylight saving applies; the zero left by
    // tm{} would claim it does not and could shift the hour.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::shared_ptr<TaskTableFileItem> file(const std::string& peer, const std::string& name,
                                        const std::string& group, int minute) {
    auto item = std::make_shared<TaskTableFileItem>();
    item->mPeerId = peer;
    item->mCloudPath = "/.transport/" + name;
    item->mName = name;
    // Above 4294967295, the largest 32-bit value: cut to 32 bits it would come back as 705032704.
    // The progress below is one byte less, so the two columns cannot be swapped unnoticed.
    item->mSize = 5000000000ULL;
    item->mFullLocalPath = "/home/Documents/" + name;
    item->mProgress = 4999999999ULL;
    item->mSpeed = 65536;
    item->mStatus = 1;
    item->mTaskType = 2;
    item->mGroupID = group;
    item->mDate = localDate(minute);
    item->mError = 0;
    return item;
}

class TaskTableTest : public ::testing::Test {
protected:
    // A failed ASSERT_NE returns from SetUp, so the tables are never created on a null connection.
    void SetUp() override {
        db = support.createDB();
        ASSERT_NE(db, nullptr);
        support.createTables(db, DBSupport::kTaskTables);
    }

    // Looks at the database file without going through db, so an error shared by the writing and
    // reading code cannot hide itself.
    std::string shell(const std::string& sql) { return sqliteShell(dir / "DB/old.db", sql); }

    // The statements the connection ran, in order, as its trace shows them.
    std::vector<std::string> updates() {
        std::vector<std::string> out;
        for (const std::string& line : logs.lines()) {
            if (auto at = line.find(" executeUpdate: "); at != std::string::npos) {
                // The marker is 16 characters long with both its spaces, so what is kept begins at
                // the SQL itself.
                out.push_back(line.substr(at + 16));
            }
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse: support needs the folder's path,
    // and the folder must outlast the connection inside it.
    TempDir dir;
    DBSupport support{{(dir / "DB").string(), {}, {}}};
    std::shared_ptr<FMDatabase> db;
    LogCapture logs;
};

// The text must match to the character, down to the double space before AUTOINCREMENT in
// TaskTable. Ordering by name puts TaskFileTable first, and the pattern leaves out SQLite's own
// sqlite_sequence table.
TEST_F(TaskTableTest, BothTablesAreCreatedWithTheirSchemas) {
    EXPECT_EQ(shell("select sql from sqlite_master where name like 'Task%' order by name;"),
              "CREATE TABLE TaskFileTable (ID integer PRIMARY KEY AUTOINCREMENT,mPeerId text, "
              "mCloudPath text, mName text, mSize integer, mFullLocalPath text,mProgress "
              "integer,mSpeed integer,mStatus integer,mTaskType integer,mGroupID text,mDate "
              "text,mError integer)\n"
              "CREATE TABLE TaskTable (ID integer PRIMARY KEY  AUTOINCREMENT,mPeerId text, "
              "mDeviceName text, mType integer, mStatus integer, mDeviceType integer, mModifyIcon "
              "text)\n");
}

TEST_F(TaskTableTest, ATaskWithThreeFilesWritesItsOwnRowThenTheFileRows) {
    auto task = std::make_shared<TaskTableItem>();
    task->mPeerId = "a1b2c3d4e5f6";
    task->mDeviceName = "Li's \"phone\"";
    task->mModifyIcon = localDate(30);
    task->mType = 1;
    task->mStatus = 2;
    task->mDeviceType = 1;
    // The quotes in two of these names would end a text literal if they were pasted into the SQL;
    // they survive only as bound values.
    for (const char* name : {"one.jpg", "it's two.mp3", "three'); DROP TABLE TaskTable; --"}) {
        task->mFileList.push_back(file("a1b2c3d4e5f6", name, "G1", 5));
    }
    // Tracing starts after SetUp has created the tables, so updates() holds just this insert: one
    // task row and three file rows.
    db->setTraceExecution(true);
    TaskTable::insertItem(task, db);

    auto ran = updates();
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[0].rfind("INSERT INTO TaskTable ", 0), 0u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(ran[i].rfind("INSERT INTO TaskFileTable ", 0), 0u) << ran[i];
    }
    EXPECT_EQ(logs.count("StoreTime: 2013-07-01 09:05:00"), 3u);
    EXPECT_EQ(shell("select mPeerId, mDeviceName, mType, mStatus, mDeviceType, mModifyIcon from "
                    "TaskTable;"),
              "a1b2c3d4e5f6|Li's \"phone\"|1|2|1|2013-07-01 09:30:00\n");
    EXPECT_EQ(
        shell("select mName, mSize, mProgress, mSpeed, mGroupID, mDate from TaskFileTable order by "
              "ID;"),
        "one.jpg|5000000000|4999999999|65536|G1|2013-07-01 09:05:00\n"
        "it's two.mp3|5000000000|4999999999|65536|G1|2013-07-01 09:05:00\n"
        "three'); DROP TABLE TaskTable; --|5000000000|4999999999|65536|G1|2013-07-01 09:05:00\n");

    auto read = TaskTable::getItems("a1b2c3d4e5f6", db);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    const TaskTableItem& item = *read->front();
    EXPECT_EQ(item.mDeviceName, "Li's \"phone\"");
    // Dates are stored as text to the second; this one has no fraction, so it compares equal after
    // the round trip.
    EXPECT_EQ(item.mModifyIcon, localDate(30));
    ASSERT_EQ(item.mFileList.size(), 3u);
    EXPECT_EQ(item.mFileList[1]->mName, "it's two.mp3");
    EXPECT_EQ(item.mFileList[2]->mSize, 5000000000ULL);
    EXPECT_EQ(item.mFileList[2]->mProgress, 4999999999ULL);
    EXPECT_EQ(item.mFileList[0]->mDate, localDate(5));
    EXPECT_EQ(logs.count("ReadTime2: 2013-07-01 09:05:00"), 3u);
}

TEST_F(TaskTableTest, UpdatesRewriteTheRowsOfTheirKeys) {
    auto task = std::make_shared<TaskTableItem>();
    task->mPeerId = "p1";
    task->mDeviceName = "old";
    task->mFileList.push_back(file("p1", "a.jpg", "G1", 1));
    TaskTable::insertItem(task, db);
    // Stored on its own, outside the task's list. It shares peer and group with a.jpg, so an
    // update keyed by those alone would change it too.
    TaskFileTable::insertItem(file("p1", "b.jpg", "G1", 1), db);

    task->mDeviceName = "new";
    task->mStatus = 7;
    task->mFileList[0]->mProgress = 5000000000ULL;
    task->mFileList[0]->mError = 4;
    TaskTable::updateItem(task, db);
    EXPECT_EQ(shell("select mDeviceName, mStatus from TaskTable;"), "new|7\n");
    EXPECT_EQ(shell("select mName, mProgress, mError from TaskFileTable order by ID;"),
              "a.jpg|5000000000|4\nb.jpg|4999999999|0\n");
}

TEST_F(TaskTableTest, NeighbouringRowsOfOneGroupFormOneTask) {
    struct Case {
        std::vector<const char*> groups;
        std::vector<std::size_t> filesPerTask;
    };
    // Only adjacent rows are compared: A, B, A gives three tasks, because the second A does not
    // rejoin the first. An empty group id is an ordinary value and does match another empty one.
    const Case cases[] = {
        {{"A", "A", "B"}, {2, 1}},
        {{"A", "B", "A"}, {1, 1, 1}},
        {{}, {}},
        // A NULL group id matches nothing, not even another NULL.
        {{nullptr, nullptr}, {1, 1}},
        {{"A", nullptr, nullptr, "A"}, {1, 1, 1, 1}},
        {{nullptr, "A", "A", nullptr}, {1, 2, 1}},
        {{"", "", "B"}, {2, 1}},
    };
    for (const Case& c : cases) {
        // Clears the rows of the previous case, which would otherwise be counted in this one.
        TaskFileTable::deleteItem(db);
        int minute = 0;
        for (const char* group : c.groups) {
            auto row = file("p", std::string("f") + std::to_string(minute), "", minute);
            row->mGroupID = group ? Text(group) : std::nullopt;
            // Types run 1, 2, 3 in row order, so a task's type tells which row it came from. For
            // A, A, B the first task has type 1, from the first of its two rows, and the last has
            // type 3.
            row->mTaskType = minute + 1;
            TaskFileTable::insertItem(row, db);
            ++minute;
        }
        // The NULLs are stored as NULL in the file, not as empty texts.
        std::size_t nulls = std::count(c.groups.begin(), c.groups.end(), nullptr);
        EXPECT_EQ(shell("SELECT count(*) FROM TaskFileTable WHERE mGroupID IS NULL;"),
                  std::to_string(nulls) + "\n");
        auto tasks = TaskFileTable::getTaskList(db);
        ASSERT_TRUE(tasks);
        std::vector<std::size_t> sizes;
        for (const auto& task : *tasks) {
            sizes.push_back(task->mFileInfoList()->count());
        }
        EXPECT_EQ(sizes, c.filesPerTask);
        if (!tasks->empty()) {
            EXPECT_EQ(tasks->front()->mType(), 1);
            EXPECT_EQ(tasks->front()->mDate(), localDate(0));
            EXPECT_EQ(tasks->back()->mType(), static_cast<int>(c.groups.size()));
            // Each row becomes a file record of the task.
            auto first = tasks->front()->mFileInfoList()->snapshot().front();
            EXPECT_EQ(first->mName(), "f0");
            EXPECT_EQ(first->mTaskId(),
                      c.groups.front() ? Text(c.groups.front()) : Text(std::nullopt));
            EXPECT_EQ(first->mUrl(), "/.transport/f0");
            EXPECT_EQ(first->mLocalPath(), "/home/Documents/f0");
            EXPECT_EQ(first->mSize(), 5000000000ULL);
            EXPECT_EQ(first->mProgress(), 4999999999ULL);
            EXPECT_EQ(first->mSpeed(), 65536);
            EXPECT_EQ(first->mStatus(), 1u);
            EXPECT_EQ(first->mType(), 1);
        }
    }
    EXPECT_TRUE(logs.contains("ReadTime1: 2013-07-01 09:00:00"));
}

TEST_F(TaskTableTest, DeletingAPeerRemovesItsFileRowsBeforeItsOwnRow) {
    for (const char* peer : {"p1", "p2"}) {
        auto task = std::make_shared<TaskTableItem>();
        task->mPeerId = peer;
        task->mFileList.push_back(file(peer, "a.jpg", std::string("G-") + peer, 0));
        task->mFileList.push_back(file(peer, "b.jpg", std::string("G-") + peer, 0));
        TaskTable::insertItem(task, db);
    }
    EXPECT_EQ(TaskTable::getItemsCount(db), 2);
    EXPECT_EQ(TaskFileTable::getItemsCountPeerId("p1", db), 2);
    EXPECT_EQ(TaskFileTable::getItemsCountGroupId("G-p2", db), 2);
    EXPECT_EQ(TaskFileTable::getItemsCountGroupId("no such group", db), 0);
    // A missing key matches no row, giving 0 here and an empty list below, which differs from the
    // nullopt returned when there is no open connection.
    EXPECT_EQ(TaskFileTable::getItemsCountPeerId(std::nullopt, db), 0);
    EXPECT_TRUE(TaskTable::getItems(std::nullopt, db)->empty());

    db->setTraceExecution(true);
    TaskTable::deleteItem("p1", db);
    EXPECT_EQ(updates(), (std::vector<std::string>{"DELETE FROM TaskFileTable WHERE (mPeerId=?)",
                                                   "DELETE FROM TaskTable WHERE (mPeerId=?)"}));
    EXPECT_EQ(shell("select mPeerId from TaskTable;"), "p2\n");
    EXPECT_EQ(shell("select distinct mPeerId from TaskFileTable;"), "p2\n");

    // Removes p2's file rows only; its row in TaskTable stays until the next delete.
    TaskFileTable::deleteItemWithGroupID("G-p2", db);
    EXPECT_EQ(TaskFileTable::getItemsCount(db), 0);
    TaskTable::deleteItem(db);
    EXPECT_EQ(TaskTable::getItemsCount(db), 0);
    TaskTable::deleteTable(db);
    // The pattern covers both names, so 0 means that deleteTable dropped the file table as well.
    EXPECT_EQ(shell("select count(*) from sqlite_master where name like 'Task%';"), "0\n");
}

TEST_F(TaskTableTest, WithoutAnOpenConnectionNothingHappens) {
    EXPECT_EQ(TaskTable::getItems(nullptr), std::nullopt);
    EXPECT_EQ(TaskFileTable::getTaskList(nullptr), std::nullopt);
    EXPECT_EQ(TaskFileTable::getItemsCount(nullptr), 0);
    db->close();
    TaskTable::insertItem(std::make_shared<TaskTableItem>(), db);
    EXPECT_EQ(TaskFileTable::getItems(db), std::nullopt);
    EXPECT_EQ(TaskTable::getItemsCount(db), 0);
    // One line for each of the three calls made after close(); the calls given a null connection
    // add none.
    EXPECT_EQ(logs.count("is not open."), 3u);
}

}  // namespace
