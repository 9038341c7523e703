/*
 * Checks where the databases are created under a temporary home and which of them a cache clearing
 * removes. Rerave.db and old.db go with the engine's folder, while PhotoBackup.db under the root
 * folder stays.
 */
#include <gtest/gtest.h>

#include "fmdb/FMDatabase.h"
#include "peer/TpFileManager.h"
#include "peer/db/DBSupport.h"
#include "peer/db/SMPDbUtil.h"
#include "support/TempDir.h"

TEST(DatabaseFoldersTest, BothDatabasesLiveInTheEngineFolderAndGoWithTheCache) {
    testing_support::TempHome home;
    TpFileManager files;
    // The default instance is shared by the whole process, so one left by an earlier test is
    // dropped and its folder setting reset before a path is worked out.
    SMPDbUtil::releaseDefault();
    SMPDbUtil::setDatabaseFolder({});
    auto history = SMPDbUtil::defaultSMPDb();
    ASSERT_EQ(history->createDatabase(), 0);
    EXPECT_EQ(history->databasePath(), files.mReravePath() + "DB/Rerave.db");

    DBSupport support;
    auto photos = support.createDB();
    ASSERT_TRUE(photos);
    support.createTables(photos, DBSupport::kFileTable);
    EXPECT_TRUE(TpFileManager::isFileExist(files.getReraveDbPath() + "old.db"));
    auto second = support.createDBByPhotoBackup();
    ASSERT_TRUE(second);
    EXPECT_TRUE(TpFileManager::isFileExist(files.mRootDir() + "DB/PhotoBackup.db"));
    // Both connections are let go before the clearing deletes files.
    photos.reset();
    second.reset();
    SMPDbUtil::releaseDefault();

    EXPECT_TRUE(files.clearCache());
    EXPECT_FALSE(TpFileManager::isFileExist(files.getReraveDbPath() + "Rerave.db"));
    EXPECT_FALSE(TpFileManager::isFileExist(files.getReraveDbPath() + "old.db"));
    EXPECT_TRUE(TpFileManager::isFileExist(files.mRootDir() + "DB/PhotoBackup.db"));
    // Cleared, the history database is made again empty.
    ASSERT_EQ(SMPDbUtil::defaultSMPDb()->createDatabase(), 0);
    EXPECT_TRUE(TpFileManager::isFileExist(files.getReraveDbPath() + "Rerave.db"));
    SMPDbUtil::releaseDefault();
}
