/*
 * Checks how stored file paths are moved to a new home folder, both as a plain string rewrite and
 * across two database tables, the file history and the backup items. Each fixture test seeds rows,
 * runs the repair with the new home, then compares the count it returns and the paths read back.
 */
#include <gtest/gtest.h>

#include "app/PathRepair.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/FileTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/task/TpFileInfo.h"
#include "support/TempDir.h"

namespace {

class PathRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropped before the database is created, so that a test does not go on with the instance
        // an earlier one used.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    }
    void TearDown() override { SMPDbUtil::releaseDefault(); }
    void addFile(const std::string& name, const std::string& path) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMTaskId("t1");
        file->setMName(name);
        file->setMLocalPath(path);
        ASSERT_EQ(FileInfoTable().insertItem(file), 0);
    }
    std::vector<std::string> historyPaths() {
        std::vector<std::string> out;
        auto rows = FileInfoTable().selectItem("");
        for (const auto& f : *rows) {
            out.push_back(f->mLocalPath().value_or(""));
        }
        // Sorted so that the expectations do not depend on the order the rows come back in.
        std::sort(out.begin(), out.end());
        return out;
    }
    void addBackup(const std::string& url, const std::string& path) {
        DBSupport support;
        auto db = support.createDB();
        // Runs at each call, so a test adding two items asks for the table twice; the rows already
        // in it must survive that.
        support.createTables(db, DBSupport::kFileTable);
        auto item = std::make_shared<FileTableItem>();
        item->mUrl = url;
        item->mLocalPath = path;
        FileTable::insertItem(item, db);
    }
    std::vector<std::string> backupPaths() {
        DBSupport support;
        auto db = support.createDB();
        std::vector<std::string> out;
        auto items = FileTable::getItems(db);
        for (const auto& item : *items) {
            out.push_back(item->mLocalPath.value_or(""));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it outlasts the
    // database's release.
    testing_support::TempHome home;
};

TEST(PathRepair, KeepsThePartFromTheFirstDocuments) {
    EXPECT_EQ(PathRepair::repaired("/old/app/Documents/image/a.jpg", "/new/app"),
              "/new/app/Documents/image/a.jpg");
    // With two Documents folders the first one counts: "/x" gives way to "/h" and the rest stays.
    // Cutting at the last would give "/h/Documents/z".
    EXPECT_EQ(PathRepair::repaired("/x/Documents/y/Documents/z", "/h"),
              "/h/Documents/y/Documents/z");
    // Without a Documents folder there is nowhere to cut, so the path comes back unchanged.
    EXPECT_EQ(PathRepair::repaired("/no/such/folder", "/h"), "/no/such/folder");
}

TEST_F(PathRepairTest, AReinstallRewritesBothTablesOnceAndASecondLaunchNothing) {
    addFile("a.jpg", "/old/app/Documents/image/a.jpg");
    addFile("b.txt", "/old/app/Documents/txt/b.txt");
    // Already under the new home: rewritten too, because the history was.
    addBackup("u1", "/new/app/Documents/backup/1.jpg");
    addBackup("u2", "/old/app/Documents/backup/2.jpg");
    // Two history rows and two backup items make 4; u1 counts although its path stays the same.
    EXPECT_EQ(PathRepair::appReInstallupdateAllDbFilePath("/new/app"), 4);
    EXPECT_EQ(historyPaths(), (std::vector<std::string>{"/new/app/Documents/image/a.jpg",
                                                        "/new/app/Documents/txt/b.txt"}));
    EXPECT_EQ(backupPaths(), (std::vector<std::string>{"/new/app/Documents/backup/1.jpg",
                                                       "/new/app/Documents/backup/2.jpg"}));
    // The history now lies under the new home, so nothing is rewritten or counted.
    EXPECT_EQ(PathRepair::appReInstallupdateAllDbFilePath("/new/app"), 0);
}

TEST_F(PathRepairTest, BackupTableAloneIsJudgedByItsFirstItem) {
    addBackup("u1", "/old/app/Documents/backup/1.jpg");
    // The history is empty here, so the backup item's old path is what sets off the rewrite.
    EXPECT_EQ(PathRepair::appReInstallupdateAllDbFilePath("/new/app"), 1);
    EXPECT_EQ(backupPaths(), std::vector<std::string>{"/new/app/Documents/backup/1.jpg"});
}

}  // namespace
