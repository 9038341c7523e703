/*
 * Exercises the history database through its table classes and checks most results with the
 * separate sqlite3 command, so that stored rows are judged by what another program finds in the
 * file. Most tests start from a HistoryDbHome, which drops the shared instance and creates a new
 * database in a temporary home; the table objects made on the spot then work on that shared
 * instance. A new launch is played by releaseDefault() followed by createDatabase() on the next
 * default instance, and this is also when leftovers of the last run are settled. Writes answer 0
 * for success, and a failed select gives nullopt rather than an empty list. The database folder
 * and the default instance are state of the whole process, so tests that name their own folder
 * clear it and release the instance at the end.
 */
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "peer/TpFileManager.h"
#include "peer/db/CloudFileTable.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/HistoryDbHome.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "platform/Clock.h"
#include "support/TempDir.h"

using history_test::HistoryDbHome;
using history_test::ScopedTimeZone;
using namespace std::chrono_literals;

namespace {

// The status is Offered, which a new launch turns into Failed, so a test that needs a received
// file must set Done itself. Rows share the path /d/x unless one is given, which matters to tests
// that group or delete by path.
std::shared_ptr<TpFileInfo> fileRow(const std::string& taskId, const std::string& name,
                                    const std::string& localPath = "/d/x") {
    auto file = std::make_shared<TpFileInfo>();
    file->setMTaskId(taskId);
    file->setMName(name);
    file->setMUrl("/" + name);
    file->setMLocalPath(localPath);
    file->setMSize(10);
    file->setMStatus(TpFileStatusOffered);
    file->setMType(TpTaskTypeReceive);
    return file;
}

// The task id travels as the inner part of the token and ends up in the mTaskId column. The date
// comes from the platform clock, so a test that fixes the time must install its clock before
// calling this.
std::shared_ptr<TpTaskInfo> taskRow(const std::string& peerId, const std::string& taskId) {
    auto task = std::make_shared<TpTaskInfo>();
    task->setMToken(std::make_shared<TpToken>(peerId, taskId));
    task->setMType(TpTaskTypeSend);
    task->setMDate(platform::wallNow());
    return task;
}

// The name is a Text so that a device without a name can be made with nullopt. The other values
// are fixed and reappear in the rows the tests expect.
std::shared_ptr<TpPeer> device(const std::string& peerId, const Text& name) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(peerId);
    peer->setMDeviceName(name);
    peer->setMIconModifyTime("1700000000");
    peer->setMDeviceType(1);
    peer->setMProductType(26);
    return peer;
}

// The text as an SQL literal for the sqlite3 command.
std::string sqlLiteral(const std::string& text) {
    // SQL writes a quote inside a literal as two, so it's.png becomes 'it''s.png'. This covers the
    // SQL layer alone; HistoryDbHome::quote() adds the shell's quoting around the whole statement
    // afterwards.
    std::string literal = "'";
    for (char c : text)
        literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
}

// A failed select makes value() throw, so the calling test fails there and cannot mistake the
// failure for an empty list.
std::vector<std::string> names(const FileInfoTable::List& files) {
    std::vector<std::string> all;
    for (const auto& file : files.value())
        all.push_back(file->mName().value_or("<none>"));
    return all;
}

}  // namespace

TEST(HistoryDatabaseTest, FirstLaunchCreatesTheFourTablesAndLaterLaunchesKeepEveryRow) {
    HistoryDbHome home;
    EXPECT_EQ(std::filesystem::path(home.path()).filename(), "Rerave.db");
    // SQLite keeps the text of each create statement, so the comparison is exact down to the
    // spaces, and rowid gives the order of creation. The excluded sqlite_sequence is a table
    // SQLite adds by itself for autoincrement columns.
    EXPECT_EQ(home.sql("select sql from sqlite_master where name != 'sqlite_sequence' order by "
                       "rowid"),
              "CREATE TABLE deviceInfo(id integer primary key autoincrement, mPeerId text, "
              "mDeviceName text, mModifyIcon text,mDeviceType integer, mProductId integer)\n"
              "CREATE TABLE taskInfo(id integer primary key autoincrement, mPeerId text, mTaskId "
              "text, mType integer, mDate text)\n"
              "CREATE TABLE fileInfo(id integer primary key autoincrement, mTaskId text, mName "
              "text, mUrl text, mLocalPath text, mSize bigint, mProgress bigint, mSpeed integer, "
              "mStatus integer, mType integer, mErrCode integer)\n"
              "CREATE TABLE cloudFile(id integer primary key autoincrement, mUrl text, mFileName "
              "text, mCID text,   mGCID text, mFileSize integer, mLocalPath text, mThumbnailPath "
              "text, mGroup text, mFileType integer, mCreateDate text)\n"
              "CREATE INDEX fileInfoTaskName on fileInfo(mTaskId, mName)\n"
              "CREATE INDEX fileInfoLocalPath on fileInfo(mLocalPath)\n");

    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t1", "a.jpg")), 0);
    EXPECT_EQ(TaskInfoTable().insertItem(taskRow("p1", "t1")), 0);
    // Two more launches run the schema over a database that already has its tables and rows:
    // creating must succeed again and must neither repeat nor empty anything.
    for (int launch = 0; launch < 2; ++launch) {
        SMPDbUtil::releaseDefault();
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    }
    // Five is the four tables and SQLite's own sqlite_sequence; the two indexes have another type
    // and are not counted.
    EXPECT_EQ(home.sql("select count(*) from sqlite_master where type='table'"), "5\n");
    EXPECT_EQ(home.sql("select mTaskId, mName from fileInfo; select mTaskId from taskInfo"),
              "t1|a.jpg\nt1\n");

    // Clearing the cache deletes the file; the next launch of the schema
    // gives an empty database again.
    SMPDbUtil::releaseDefault();
    // The path can still be asked after the release because HistoryDbHome holds its own pointer to
    // the first instance.
    std::filesystem::remove(home.path());
    EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    EXPECT_EQ(home.sql("select count(*) from fileInfo"), "0\n");
}

// No transfer outlives its process, so at the next launch each status other than Done or Failed
// becomes Failed. Without this a row would show as running or waiting with nothing left to finish
// it.
TEST(HistoryDatabaseTest, FilesAKilledProcessLeftUnfinishedAreFailedAtTheNextLaunch) {
    HistoryDbHome home;
    const std::pair<const char*, int> rows[] = {
        {"done.jpg", TpFileStatusDone},       {"failed.jpg", TpFileStatusFailed},
        {"running.jpg", TpFileStatusRunning}, {"waiting.jpg", TpFileStatusWaiting},
        {"offered.jpg", TpFileStatusOffered},
    };
    for (const auto& [name, status] : rows) {
        auto file = fileRow("t1", name);
        file->setMStatus(static_cast<std::uint32_t>(status));
        file->setMErrCode(TpFileErrNone);
        ASSERT_EQ(FileInfoTable().insertItem(file), 0);
    }
    // The process ends without its clean termination; the next one opens
    // the database at its start.
    SMPDbUtil::releaseDefault();
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    // Done is stored as 1 and Failed as 2. The three unfinished rows change their status but keep
    // the error code 0 they were written with, and the two finished rows stay as they were.
    EXPECT_EQ(home.sql("select mName, mStatus, mErrCode from fileInfo order by id"),
              "done.jpg|1|0\nfailed.jpg|2|0\nrunning.jpg|2|0\nwaiting.jpg|2|0\n"
              "offered.jpg|2|0\n");
    auto listed = FileInfoTable().selectItemWhereTaskId(std::string("t1"));
    ASSERT_TRUE(listed);
    for (const auto& file : *listed) {
        EXPECT_TRUE(file->mStatus() == TpFileStatusDone || file->mStatus() == TpFileStatusFailed)
            << *file->mName();
    }
}

// createDatabase() also clears the receive folder of unfinished files. The one that goes has the
// hidden prefix, a dash and sixteen lowercase hex digits; an ordinary name and another hidden name
// stay.
TEST(HistoryDatabaseTest, TheHiddenFilesAKilledProcessWasReceivingGoAtTheNextLaunch) {
    HistoryDbHome home;
    auto folder = std::filesystem::path(*TpFileManager().getReraveHomePathForType(0));
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of its statement, so the contents are on disk before
    // the next launch looks at the folder.
    std::ofstream(folder / ".kestrova-receiving-00112233aabbccdd") << "half of a picture";
    std::ofstream(folder / "whole.jpg") << "a whole picture";
    std::ofstream(folder / ".hidden-of-someone-else") << "kept";
    // A link of the hidden name is not ours to follow or remove.
    std::ofstream(home.home.root() / "outside") << "outside";
    std::filesystem::create_symlink(home.home.root() / "outside",
                                    folder / ".kestrova-receiving-link");

    SMPDbUtil::releaseDefault();
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);

    EXPECT_FALSE(std::filesystem::exists(folder / ".kestrova-receiving-00112233aabbccdd"));
    EXPECT_TRUE(std::filesystem::exists(folder / "whole.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".hidden-of-someone-else"));
    // exists() follows links and would only tell about the target, so the link itself is asked for
    // with is_symlink() and the file it points to is checked separately.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".kestrova-receiving-link"));
    EXPECT_TRUE(std::filesystem::exists(home.home.root() / "outside"));
}

// No received file is taken for a part: whatever its name, a file the
// history holds as received stays at the next launch, and so does any name
// that is not a part's. Parts of the form older runs wrote go unless the
// history names them as a received file.
TEST(HistoryDatabaseTest, AReceivedFileNamedLikeAPartStaysAtTheNextLaunch) {
    HistoryDbHome home;
    auto folder = std::filesystem::path(*TpFileManager().getReraveHomePathForType(3));
    std::filesystem::create_directories(folder);
    // Only the second name has the exact form of a part, and it is the history row below that
    // saves it. The others miss the form: one has no hex digits, one has an extension after them,
    // and one has capital letters.
    const std::string kept[] = {
        ".kestrova-receiving-notes.txt", ".kestrova-receiving-0011223344556677",
        ".kestrova-receiving-0011223344556677.txt", ".kestrova-receiving-00112233AABBCCDD"};
    for (const auto& name : kept) {
        std::ofstream(folder / name) << "a whole file";
    }
    // The row carries the full path of the file and the status Done. With the helper's own status,
    // Offered, it would not stand for a received file.
    auto received = fileRow("t1", kept[1], (folder / kept[1]).string());
    received->setMStatus(TpFileStatusDone);
    ASSERT_EQ(FileInfoTable().insertItem(received), 0);
    // This name has the same form as the second kept one but no row in the history, so it is the
    // one that must go.
    std::ofstream(folder / ".kestrova-receiving-8899aabbccddeeff") << "half of a file";

    SMPDbUtil::releaseDefault();
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);

    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / ".kestrova-receiving-8899aabbccddeeff"));
}

// Parts of the plain form ("~"), which older versions' received files
// could take, are asked of the history as those of the older "-" form are:
// one it holds as a received file stays, one it does not goes.
TEST(HistoryDatabaseTest, APartOfThePlainFormStaysWhenTheHistoryHoldsItAsReceived) {
    HistoryDbHome home;
    auto folder = std::filesystem::path(*TpFileManager().getReraveHomePathForType(4));
    std::filesystem::create_directories(folder);
    const std::string receivedName = ".kestrova-receiving~0011223344556677";
    const std::string leftName = ".kestrova-receiving~8899aabbccddeeff";
    std::ofstream(folder / receivedName) << "a whole file";
    std::ofstream(folder / leftName) << "half of a file";
    auto received = fileRow("t1", receivedName, (folder / receivedName).string());
    received->setMStatus(TpFileStatusDone);
    // Both files have the same form, so the row for the first is all that separates the one that
    // stays from the one that goes.
    ASSERT_EQ(FileInfoTable().insertItem(received), 0);

    SMPDbUtil::releaseDefault();
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);

    EXPECT_TRUE(std::filesystem::exists(folder / receivedName));
    EXPECT_FALSE(std::filesystem::exists(folder / leftName));
}

// A history that cannot be opened or made says why: the library's own
// words and the system's reason, or, for a path longer than the library
// takes (far below what the system takes), the length and the bound.
TEST(HistoryDatabaseTest, AHistoryThatCannotBeOpenedOrMadeSaysWhy) {
    // A plain TempHome is used because HistoryDbHome expects its own createDatabase() to succeed.
    testing_support::TempHome home;
    const auto root = home.root();
    // Folders of 100 bytes each until the file's path passes 504 bytes.
    auto longFolder = root;
    // The file name with its slash takes 10 bytes and each turn adds 101. With a root of 30 bytes
    // the path grows 40, 141, 242, 343, 444, 545 and stops after five folders. A root that starts
    // below the bound ends between 511 and 611 bytes, past the library's 504, while each folder
    // name stays short enough for common file systems.
    while (longFolder.string().size() + std::string("/Rerave.db").size() <= 510) {
        longFolder /= std::string(100, 'd');
    }
    const std::size_t longPath = (longFolder / "Rerave.db").string().size();
    // Each case sets up its own obstacle in prepare, which runs at its turn in the loop. The
    // expected code is 1 where the file cannot be opened and 2 where it opens but is no database,
    // and the reason must match word for word.
    const struct Case {
        const char* what;
        std::filesystem::path folder;
        std::function<void()> prepare;
        int made;
        std::string why;
    } cases[] = {
        {"a file where its folder goes", root / "plain" / "DB",
         [&] { std::ofstream(root / "plain") << "not a folder"; }, 1,
         "unable to open database file (Not a directory)"},
        {"a folder in its place", root / "taken",
         [&] { std::filesystem::create_directories(root / "taken" / "Rerave.db"); }, 1,
         "unable to open database file (Is a directory)"},
        {"a path too long", longFolder, [] {}, 1,
         "its path is " + std::to_string(longPath) +
             " bytes long, and the database library takes at most 504"},
        {"no database in it", root / "garbage",
         [&] {
             std::filesystem::create_directories(root / "garbage");
             // SQLite reads a file's header when a statement first needs it, not on opening. The
             // bad contents therefore show up one step later than the other obstacles, which is
             // why this case expects 2.
             std::ofstream(root / "garbage" / "Rerave.db")
                 << std::string(4096, 'x') << "not a database";
         },
         2, "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // The old instance goes first, so each case starts with a new one that takes its folder
        // from the function set next.
        SMPDbUtil::releaseDefault();
        // The function refers to the case instead of copying it, so it must be cleared before the
        // array goes out of scope, as is done after the loop.
        SMPDbUtil::setDatabaseFolder([&c] { return c.folder; });
        std::string why;
        EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(&why), c.made);
        EXPECT_EQ(why, c.why);
    }
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::releaseDefault();
}

// The parts a process killed in the middle of a receive left go at the
// next start whether or not the history opens: those of the DEL form, which
// no received file has, always; those of a form a received file may have
// stay while there is no history to ask.
TEST(HistoryDatabaseTest, PartsNoReceivedFileCanHaveGoEvenWithoutAHistory) {
    testing_support::TempHome home;
    auto folder = std::filesystem::path(*TpFileManager().getReraveHomePathForType(2));
    std::filesystem::create_directories(folder);
    // The text is joined from two pieces because a hex escape takes in every hex digit that
    // follows it: written as one literal, the zeros and ones of the name would become part of the
    // \x7f escape.
    const std::string gone = std::string(".kestrova-receiving\x7f") + "0011223344556677";
    // The first two have the form of a part and stay only because no history can be asked about
    // them; the third does not have the form at all.
    const std::string kept[] = {".kestrova-receiving~8899aabbccddeeff",
                                ".kestrova-receiving-8899aabbccddeeff", "whole.txt"};
    std::ofstream(folder / gone) << "half of a file";
    for (const auto& name : kept) {
        std::ofstream(folder / name) << "a file";
    }
    // A folder standing where the database file belongs makes the opening fail.
    std::filesystem::create_directories(home.root() / "taken" / "Rerave.db");
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder([&home] { return home.root() / "taken"; });

    // The failure is reported, yet the clearing of the sure leftovers has been done by the time
    // the call returns.
    EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 1);

    EXPECT_FALSE(std::filesystem::exists(folder / gone));
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::releaseDefault();
}

TEST(HistoryDatabaseTest, AFileThatCannotBeOpenedFailsEveryOperation) {
    testing_support::TempHome home;
    SMPDbUtil::releaseDefault();
    // Nothing named yet: statements before createDatabase() fail too.
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "a")), 1);
    // nullopt means that the select failed; a select that ran and found nothing gives an empty
    // list.
    EXPECT_EQ(FileInfoTable().selectItem({}), std::nullopt);

    std::ofstream(home.root() / "plain") << "not a folder";
    // The folder would lie beneath an ordinary file, so it cannot be created.
    SMPDbUtil::setDatabaseFolder([&] { return home.root() / "plain" / "DB"; });
    EXPECT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 1);
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "a")), 1);
    EXPECT_EQ(TaskInfoTable().selectItem({}), std::nullopt);
    SMPDbUtil::setDatabaseFolder({});
    SMPDbUtil::releaseDefault();
}

// The peer id decides whether a device is known. A second insert for the same id answers 0 but
// leaves the first row untouched, so Phone stays until an explicit update renames it.
TEST(HistoryDatabaseTest, ADeviceIsStoredOnceAndDevicesReadInStoredOrder) {
    HistoryDbHome home;
    DeviceInfoTable table;
    EXPECT_EQ(table.insertItem(device("p1", "Phone")), 0);
    EXPECT_EQ(table.insertItem(device("p1", "Renamed")), 0);
    EXPECT_EQ(table.insertItem(device("p2", std::nullopt)), 0);
    // A null device also answers 0 and writes no row, as the two rows below show.
    EXPECT_EQ(table.insertItem(std::shared_ptr<TpDevice>()), 0);
    EXPECT_EQ(home.sql("select mPeerId, mDeviceName, mModifyIcon, mDeviceType, mProductId from "
                       "deviceInfo order by id"),
              "p1|Phone|1700000000|1|26\np2|(null)|1700000000|1|26\n");

    auto all = table.selectItem({});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0]->getPeerId(), "p1");
    // A missing name is stored as the text (null) and comes back as that text, so a reader cannot
    // tell it from a device really named so.
    EXPECT_EQ((*all)[1]->getDeviceName(), "(null)");
    EXPECT_EQ((*all)[0]->getProductType(), 26);
    EXPECT_EQ((*all)[0]->getIconPathModifyTime(), "1700000000");

    // Despite its name, this update is given the peer id as its key here.
    EXPECT_EQ(table.updateItemWhereTaskId("p1", device("p1", "Renamed")), 0);
    EXPECT_EQ(table.selectItemWherePeerId("p1")->at(0)->getDeviceName(), "Renamed");
    // A null id gives the same answer as a failed select, not an empty list.
    EXPECT_EQ(table.selectItemWherePeerId(std::nullopt), std::nullopt);
    EXPECT_EQ(table.deleteItemWherePeerId("p2"), 0);
    EXPECT_EQ(home.sql("select count(*) from deviceInfo"), "1\n");
}

TEST(HistoryDatabaseTest, TasksAndFilesComeNewestRowFirst) {
    HistoryDbHome home;
    for (const char* id : {"t1", "t2", "t3"}) {
        ASSERT_EQ(TaskInfoTable().insertItem(taskRow("p", id)), 0);
        ASSERT_EQ(FileInfoTable().insertItem(fileRow(id, std::string(id) + ".jpg")), 0);
    }
    for (const SqlCondition& all : {SqlCondition(), SqlCondition("")}) {
        auto tasks = TaskInfoTable().selectItem(all);
        ASSERT_TRUE(tasks);
        ASSERT_EQ(tasks->size(), 3u);
        EXPECT_EQ((*tasks)[0]->mToken()->mInnerToken(), "t3");
        EXPECT_EQ((*tasks)[2]->mToken()->mInnerToken(), "t1");
        EXPECT_EQ((*tasks)[0]->mToken()->mPeerId(), "p");
        // Reading tasks does not read their files: the list is there but empty, and the caller
        // must fetch the files by task id.
        EXPECT_EQ((*tasks)[0]->mFileInfoList()->count(), 0u);
        EXPECT_EQ(names(FileInfoTable().selectItem(all)),
                  (std::vector<std::string>{"t3.jpg", "t2.jpg", "t1.jpg"}));
    }

    // The same file twice makes two rows; the update by name and task
    // rewrites both, the delete removes both.
    ASSERT_EQ(FileInfoTable().insertItem(fileRow("t1", "t1.jpg")), 0);
    auto done = fileRow("t1", "t1.jpg");
    done->setMStatus(TpFileStatusDone);
    EXPECT_EQ(FileInfoTable().updateItemWhereName("t1.jpg", "t1", done), 0);
    // Done is stored as 1, and it appears twice because the file was inserted a second time above.
    EXPECT_EQ(home.sql("select mStatus from fileInfo where mTaskId='t1'"), "1\n1\n");
    // An update with a null name is still reported as success.
    EXPECT_EQ(FileInfoTable().updateItemWhereName(std::nullopt, "t1", done), 0);
    EXPECT_EQ(FileInfoTable().deleteItemWhereName("t1.jpg", "t1"), 0);
    EXPECT_EQ(TaskInfoTable().deleteItemWhereTaskId("t2"), 0);
    EXPECT_EQ(FileInfoTable().deleteItemWhereTaskId("t2"), 0);
    // Each table is cleared on its own: task t1 remains although its files were deleted, and t2 is
    // gone from both only because both deletes were called.
    EXPECT_EQ(home.sql("select mName from fileInfo; select mTaskId from taskInfo"),
              "t3.jpg\nt1\nt3\n");
}

// The test is on the last three letters, lowercase and without need of a dot: abctmp and tmp are
// hidden, photo.TMP is listed. The name tm is shorter than the ending and must be handled as well.
TEST(HistoryDatabaseTest, NamesEndingInTmpAreStoredButNeverListed) {
    HistoryDbHome home;
    const std::pair<const char*, bool> cases[] = {
        {"photo.tmp", false}, {"abctmp", false}, {"tmp", false},
        {"photo.TMP", true},  {"tmp.jpg", true}, {"tm", true},
    };
    for (const auto& [name, listed] : cases) {
        // Each row gets its own path, because the distinct select by mLocalPath below would
        // otherwise merge them into one.
        ASSERT_EQ(FileInfoTable().insertItem(fileRow("t", name, std::string("/d/") + name)), 0);
    }
    EXPECT_EQ(home.sql("select count(*) from fileInfo"), "6\n");
    std::vector<std::string> expected;
    // Selects give the newest row first, so walking the cases backwards yields the expected order:
    // tm, tmp.jpg, photo.TMP.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        if (it->second)
            expected.push_back(it->first);
    }
    EXPECT_EQ(names(FileInfoTable().selectItem({})), expected);
    EXPECT_EQ(names(FileInfoTable().selectItemWhereTaskId("t")), expected);
    EXPECT_EQ(names(FileInfoTable().selectDistinctItemByField("mLocalPath")), expected);
    // The count leaves out the same names as the lists do: three of the six stored rows.
    EXPECT_EQ(FileInfoTable().getItemCountByTaskId("t"), 3);
    EXPECT_EQ(FileInfoTable().getItemCountByTaskId(std::nullopt), 0);
}

TEST(HistoryDatabaseTest, DistinctSelectGivesTheNewestRowOfEachValue) {
    HistoryDbHome home;
    ASSERT_EQ(FileInfoTable().insertItem(fileRow("t1", "old.jpg", "/d/same.jpg")), 0);
    ASSERT_EQ(FileInfoTable().insertItem(fileRow("t1", "other.jpg", "/d/other.jpg")), 0);
    ASSERT_EQ(FileInfoTable().insertItem(fileRow("t2", "new.jpg", "/d/same.jpg")), 0);
    // Rows 1 and 3 share a path and the newer one stands for both, so old.jpg is missing. The
    // result is again newest first, row 3 and then row 2.
    EXPECT_EQ(names(FileInfoTable().selectDistinctItemByField("mLocalPath")),
              (std::vector<std::string>{"new.jpg", "other.jpg"}));
    // Only the table's own columns can name the grouping.
    EXPECT_EQ(FileInfoTable().selectDistinctItemByField("mLocalPath) or (1=1"), std::nullopt);
    // SQL can bind values but not column names, so a name the table does not have is refused, with
    // the same nullopt as a failed select.
    EXPECT_EQ(FileInfoTable().selectDistinctItemByField("nothing"), std::nullopt);
}

TEST(HistoryDatabaseTest, NamesWithQuotesAreStoredMatchedAndReadBackExactly) {
    HistoryDbHome home;
    // Each text is used as task id, file name, peer id and device name. The set has both kinds of
    // quote, texts that would end a literal early, and mName, which SQLite would read as the
    // column if it stood in double quotes.
    const std::string cases[] = {
        "say \"hi\".jpg",       "it's.png",
        "a'b\"c.txt",           "mName",
        "x\" or \"1\"=\"1",     "'); delete from fileInfo; --",
        "名字 with spaces.mp3",
    };
    // All rows are stored before the first is read, so a condition that matched too much would
    // return more than the single row expected below.
    for (const auto& name : cases) {
        ASSERT_EQ(FileInfoTable().insertItem(fileRow(name, name)), 0) << name;
        ASSERT_EQ(DeviceInfoTable().insertItem(device(name, name)), 0) << name;
    }
    for (const auto& name : cases) {
        SCOPED_TRACE(name);
        auto files = FileInfoTable().selectItemWhereTaskId(name);
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ(files->front()->mName(), name);
        EXPECT_EQ(files->front()->mUrl(), "/" + name);
        auto peers = DeviceInfoTable().selectItemWherePeerId(name);
        ASSERT_EQ(peers->size(), 1u);
        EXPECT_EQ(peers->front()->getDeviceName(), name);

        auto done = fileRow(name, name);
        done->setMStatus(TpFileStatusDone);
        EXPECT_EQ(FileInfoTable().updateItemWhereName(name, name, done), 0);
        // The command line goes through two layers of quoting here, sqlLiteral() for SQL and then
        // the helper's quote() for the shell.
        EXPECT_EQ(
            home.sql("select count(*) from fileInfo where mStatus=1 and mName=" + sqlLiteral(name)),
            "1\n");
    }
    // Seven names give seven rows in each table, so no text removed or doubled a row on its way
    // in.
    EXPECT_EQ(home.sql("select count(*) from fileInfo; select count(*) from deviceInfo"), "7\n7\n");
    EXPECT_EQ(home.sql("select count(*) from fileInfo where mStatus=1"), "7\n");
}

// A 5 GiB send over a LAN: its sizes and its speed figure (bytes a second
// times a hundred, past 32 bits at 21.5 MB/s) are kept whole.
TEST(HistoryDatabaseTest, SizesAboveFourGibAndFastSpeedsRoundTrip) {
    HistoryDbHome home;
    auto file = fileRow("t", "movie.mp4");
    // 5,000,000,000 is above 2^32, which is 4,294,967,296; a 32-bit field anywhere on the way
    // would leave 705,032,704.
    file->setMSize(5'000'000'000ull);
    file->setMProgress(4'999'999'999ull);
    // This stands for 110,000,000 bytes a second. The column is declared integer, which in SQLite
    // still holds 64 bits.
    file->setMSpeed(11'000'000'000ll);
    ASSERT_EQ(FileInfoTable().insertItem(file), 0);
    // typeof shows that the size is stored as an integer and not as text or a floating value that
    // could lose digits.
    EXPECT_EQ(home.sql("select mSize, mProgress, mSpeed, typeof(mSize) from fileInfo"),
              "5000000000|4999999999|11000000000|integer\n");
    auto read = FileInfoTable().selectItemWhereTaskId("t");
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front()->mSize(), 5'000'000'000ull);
    EXPECT_EQ(read->front()->mProgress(), 4'999'999'999ull);
    EXPECT_EQ(read->front()->mSpeed(), 11'000'000'000ll);
}

TEST(HistoryDatabaseTest, DatesAreLocalWholeSecondsAndMissingTextsAreNullText) {
    // In this notation the sign is reversed: CST-8 is eight hours east of Greenwich, so local time
    // is UTC plus eight.
    ScopedTimeZone zone("CST-8");
    auto clock = std::make_shared<platform::ManualClock>();  // 2026-01-01 00:00 UTC
    platform::ScopedClock scoped(clock);
    // The clock now reads 10:20:30.7 UTC, which is 18:20:30.7 in the zone. The stored text must be
    // 18:20:30, with the 700 ms dropped.
    clock->advance(10h + 20min + 30s + 700ms);
    HistoryDbHome home;

    auto task = taskRow("p", "t");
    ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
    // With neither token nor date, three text columns of this row have no value, and each must be
    // written as (null).
    auto undated = std::make_shared<TpTaskInfo>();
    undated->setMType(TpTaskTypeRelayReceived);
    ASSERT_EQ(TaskInfoTable().insertItem(undated), 0);
    auto relay = std::make_shared<TpFileInfo>();
    relay->setMTaskId("t");
    relay->setMName("a.jpg");
    ASSERT_EQ(FileInfoTable().insertItem(relay), 0);

    EXPECT_EQ(home.sql("select mPeerId, mTaskId, mType, mDate from taskInfo order by id"),
              "p|t|1|2026-01-01 18:20:30\n(null)|(null)|6|(null)\n");
    EXPECT_EQ(home.sql("select mUrl, mLocalPath from fileInfo"), "(null)|(null)\n");

    auto tasks = TaskInfoTable().selectItem({});
    ASSERT_EQ(tasks->size(), 2u);
    // The dated task was inserted first and so comes second. Its date returns without the
    // fraction, hence the comparison with the floor of the original.
    EXPECT_EQ(tasks->at(1)->mDate(), std::chrono::floor<std::chrono::seconds>(*task->mDate()));
    // The stored (null) is turned back into a missing date, while for a text column such as mUrl
    // it stays the plain text.
    EXPECT_EQ(tasks->at(0)->mDate(), std::nullopt);
    EXPECT_EQ(FileInfoTable().selectItem({})->at(0)->mUrl(), "(null)");
}

TEST(HistoryDatabaseTest, ABrokenConditionFailsOnlyItsOwnStatement) {
    HistoryDbHome home;
    EXPECT_EQ(FileInfoTable().deleteItem("no_such_column=1"), 1);
    EXPECT_EQ(FileInfoTable().updateItem("mName=("), 1);
    EXPECT_EQ(FileInfoTable().selectItem("mName=("), std::nullopt);
    // The three failures must leave no open statement or lock behind that would stop this ordinary
    // insert.
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "a.jpg")), 0);
    // The question mark takes its value from the list beside it. It matches because /d/x is the
    // path fileRow() uses by default.
    EXPECT_EQ(FileInfoTable().deleteItem({"mLocalPath=?", {std::string("/d/x")}}), 0);
    EXPECT_EQ(home.sql("select count(*) from fileInfo"), "0\n");
}

TEST(HistoryDatabaseTest, TwoThreadsWritingAtOnceLoseNothing) {
    HistoryDbHome home;
    constexpr int kEach = 40;
    // Both threads add their return codes here, and as success is 0, any failed write makes the
    // sum nonzero.
    std::atomic<int> failures{0};
    auto writer = [&](const std::string& task) {
        for (int i = 0; i < kEach; ++i) {
            failures += FileInfoTable().insertItem(fileRow(task, std::to_string(i)));
            failures += DeviceInfoTable().insertItem(device("shared", "Phone"));
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(home.sql("select mTaskId, count(*) from fileInfo group by mTaskId"), "a|40\nb|40\n");
    // Eighty inserts of the same device leave one row. Looking for the peer id and adding the row
    // must be one step, or both threads could find it missing and add it twice.
    EXPECT_EQ(home.sql("select count(*) from deviceInfo"), "1\n");
}

TEST(HistoryDatabaseTest, ABusyDatabaseIsGivenUpAfterTheBoundedWait) {
    HistoryDbHome home;
    // A wait of 50 ms keeps the two refused inserts below quick.
    testing_support::ScopedSettings shortWait(
        [](platform::Settings& s) { s.storage.busyTimeoutMs = 50; });

    // Another connection (another program) holds the file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(home.path().c_str(), &raw), SQLITE_OK);
    SqliteConnection other(raw);
    // With a write-ahead log an exclusive transaction shuts out other writers but not readers,
    // which is why the insert fails and the select after it succeeds.
    ASSERT_EQ(sqlite3_exec(raw, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "a.jpg")), 1);
    // The log lets readers go on meanwhile, with the rows last committed.
    auto read = FileInfoTable().selectItem({});
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    ASSERT_EQ(sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "a.jpg")), 0);

    // Another thread of this process is in the middle of a statement.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::thread reader([&] {
        // The callback runs in the middle of the select, so blocking in it keeps the statement
        // open. It is called only if there is a row: without a.jpg from the insert above, the main
        // thread would wait for inside for ever.
        home.db->select(FileInfoTable(), {}, [&](const SqlRow&) {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // The wait gives up the mutex while it sleeps, so the main thread can see inside and
            // later set release.
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        // The insert may be tried only once the reader is known to be inside its statement;
        // otherwise it could run first and succeed.
        changed.wait(lock, [&] { return inside; });
    }
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "b.jpg")), 1);
    {
        // The flag is changed under the mutex so that the reader cannot check it, miss the change
        // and then sleep through the notification.
        std::scoped_lock lock(mutex);
        release = true;
    }
    changed.notify_all();
    reader.join();
    EXPECT_EQ(FileInfoTable().insertItem(fileRow("t", "c.jpg")), 0);
    // b.jpg is missing: a write that was given up is dropped, not kept for later.
    EXPECT_EQ(home.sql("select mName from fileInfo order by id"), "a.jpg\nc.jpg\n");
}

TEST(HistoryDatabaseTest, AReaderThatStartsAnotherStatementDoesNotWaitForItself) {
    HistoryDbHome home;
    ASSERT_EQ(DeviceInfoTable().insertItem(device("p1", "Phone")), 0);
    ASSERT_EQ(DeviceInfoTable().insertItem(device("p2", "Tablet")), 0);
    int rows = 0;
    // The callback writes and reads on the thread that holds the running select. Such nested
    // statements must go through at once, while another thread would be made to wait and then
    // refused.
    EXPECT_TRUE(home.db->select(DeviceInfoTable(), {}, [&](const SqlRow& row) {
        ++rows;
        // Column 0 of the row is the id, so column 1 is the peer id.
        EXPECT_EQ(TaskInfoTable().insertItem(taskRow(*row.text(1), "t")), 0);
        EXPECT_EQ(TaskInfoTable().selectItemWherePeerId(*row.text(1))->size(), 1u);
    }));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(home.sql("select mPeerId from taskInfo order by id"), "p1\np2\n");
}

TEST(HistoryDatabaseTest, CloudFileRowsRoundTripAndTellTheirDelegates) {
    HistoryDbHome home;
    struct Counter : CloudFileTableDelegate {
        void databaeDataChange() override { ++changes; }
        int changes = 0;
    };
    auto counter = std::make_shared<Counter>();
    CloudFileTable record;
    record.addDatabaseDelegate(counter);
    // A null delegate may be added and must not disturb the notice to the real one.
    record.addDatabaseDelegate(nullptr);
    // The address is stored with its percent escapes decoded, a%20b becoming a b, so later lookups
    // by address must use the decoded form.
    record.mUrl = "http://host/a%20b.jpg";
    record.mFileName = "a b.jpg";
    record.mCID = "CID1";
    record.mFileSize = 1234;
    EXPECT_EQ(record.insertItem(), 0);
    EXPECT_EQ(counter->changes, 1);
    EXPECT_EQ(home.sql("select mUrl, mFileName, mCID, mGCID, mFileSize, mCreateDate from "
                       "cloudFile"),
              "http://host/a b.jpg|a b.jpg|CID1|(null)|1234|(null)\n");

    auto rows = CloudFileTable().selectItemWhereCid("CID1");
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()->ID, 1);
    EXPECT_EQ(rows->front()->mFileSize, 1234);
    EXPECT_EQ(rows->front()->mCreateDate, std::nullopt);
    record.mGCID = "G";
    // The record still holds the values it was inserted with, so the update writes them again
    // together with the new mGCID.
    EXPECT_EQ(record.updateItemWhereCid("CID1"), 0);
    // A null id is answered with -1, unlike the update of files by name, which answers 0 for a
    // null name.
    EXPECT_EQ(record.updateItemWhereCid(std::nullopt), -1);
    EXPECT_EQ(CloudFileTable().selectItemWhereUrl("http://host/a b.jpg")->front()->mGCID, "G");
    EXPECT_EQ(CloudFileTable().deleteAllItem(), 0);
    EXPECT_EQ(home.sql("select count(*) from cloudFile"), "0\n");
}

TEST(HistoryDatabaseTest, InsertSetWritesEveryRecordOnOneConnection) {
    HistoryDbHome home;
    // The column list begins with a space, so it can follow a keyword directly.
    EXPECT_EQ(SMPDbUtil::retriveSqlString({"mTaskId", "mName"}), " mTaskId, mName");
    std::vector<std::shared_ptr<DbOperationDelegate>> records;
    for (const char* name : {"a", "b"}) {
        auto table = std::make_shared<FileInfoTable>();
        // Each record takes the values of its row from the mFileInfo it carries.
        table->mFileInfo = fileRow("t", name);
        records.push_back(table);
    }
    // These are the columns of fileInfo without id, which autoincrement fills in.
    const std::vector<std::string> columns = {"mTaskId", "mName",     "mUrl",   "mLocalPath",
                                              "mSize",   "mProgress", "mSpeed", "mStatus",
                                              "mType",   "mErrCode"};
    EXPECT_EQ(home.db->insertSet("fileInfo", columns, records), 0);
    // An empty set of records counts as a failure, not as nothing to do.
    EXPECT_EQ(home.db->insertSet("fileInfo", columns, {}), 1);
    // An unknown column gives a code of its own, and no row of this call is left behind, as the
    // final list shows.
    EXPECT_EQ(home.db->insertSet("fileInfo", {"nothing"}, records), 20);
    EXPECT_EQ(home.sql("select mName from fileInfo order by id"), "a\nb\n");
}
