/*
 * Opens either of two SQLite files and creates tables in them. Both create functions go through
 * openIn(), which makes the folder, joins the path, opens the file and remembers the connection
 * only weakly, so the caller must keep the returned pointer. Opening makes no tables: the caller
 * passes the connection to createTables() before using them.
 */
#include "peer/db/DBSupport.h"

#include "common/BpFileManager.h"
#include "fmdb/FMDatabase.h"
#include "peer/TpFileManager.h"

namespace {

// IF NOT EXISTS leaves a table that is already there as it is, so these statements can be run
// again without losing rows. By the same rule, a column added here reaches only databases that
// lack the table.
constexpr const char* kCreateHistoryTable =
    "CREATE TABLE IF NOT EXISTS HistoryTable (ID integer PRIMARY KEY  AUTOINCREMENT,TypeMessage "
    "integer,Name text,Message text,Date text)";
constexpr const char* kCreateFileTable =
    "CREATE TABLE IF NOT EXISTS FileTable (ID integer PRIMARY KEY  AUTOINCREMENT,mUrl text, "
    "mFileName text, mCID text, mGCID text,mFileSize integer,mLocalPath text,mThumbnailPath "
    "text,mGroup text, mFileType integer, mCreateDate text)";
constexpr const char* kCreateTaskTable =
    "CREATE TABLE IF NOT EXISTS TaskTable (ID integer PRIMARY KEY  AUTOINCREMENT,mPeerId text, "
    "mDeviceName text, mType integer, mStatus integer, mDeviceType integer, mModifyIcon text)";
constexpr const char* kCreateTaskFileTable =
    "CREATE TABLE IF NOT EXISTS TaskFileTable (ID integer PRIMARY KEY AUTOINCREMENT,mPeerId text, "
    "mCloudPath text, mName text, mSize integer, mFullLocalPath text,mProgress integer,mSpeed "
    "integer,mStatus integer,mTaskType integer,mGroupID text,mDate text,mError integer)";

}  // namespace

DBSupport::DBSupport() : DBSupport(defaultLocations()) {}

DBSupport::DBSupport(Locations locations) : mLocations(std::move(locations)) {}

DBSupport::Locations DBSupport::defaultLocations() {
    TpFileManager files;
    // Filled by position into three strings, so a swapped pair would still compile.
    return {files.getReraveDbPath(), files.getPhotoBackupDbPath(), files.getPhotoBackupDbName()};
}

std::shared_ptr<FMDatabase> DBSupport::openIn(const std::string& folder, std::string_view name) {
    if (folder.empty() || name.empty()) {
        return nullptr;
    }
    // SQLite creates a missing file but not a missing folder.
    BpFileManager::mkDir(folder);
    std::string path = folder;
    // Both "/a/db" and "/a/db/" lead to "/a/db/old.db". back() relies on the empty check above.
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    auto db = FMDatabase::databaseWithPath(path);
    if (!db->open()) {
        return nullptr;
    }
    // Set only after a successful open, so a failed one leaves the earlier connection remembered.
    // The latest open of either database replaces the one before.
    g_db = db;
    return db;
}

std::shared_ptr<FMDatabase> DBSupport::createDB() {
    return openIn(mLocations.dbFolder, kDbName);
}

std::shared_ptr<FMDatabase> DBSupport::createDBByPhotoBackup() {
    return openIn(mLocations.photoBackupDbFolder, mLocations.photoBackupDbName);
}

void DBSupport::createTables(const std::shared_ptr<FMDatabase>& db, int type) {
    if (!db) {
        return;
    }
    switch (type) {
        case kHistoryTable:
            createHistoryTable(db);
            break;
        case kFileTable:
            createFileTable(db);
            break;
        case kTaskTables:
            createTaskTable(db);
            createTaskFileTable(db);
            break;
        default:
            break;
    }
}

void DBSupport::createHistoryTable(const std::shared_ptr<FMDatabase>& db) {
    if (db) {
        db->executeUpdate(kCreateHistoryTable);
    }
}

void DBSupport::createFileTable(const std::shared_ptr<FMDatabase>& db) {
    if (db) {
        db->executeUpdate(kCreateFileTable);
    }
}

void DBSupport::createTaskTable(const std::shared_ptr<FMDatabase>& db) {
    if (db) {
        db->executeUpdate(kCreateTaskTable);
    }
}

void DBSupport::createTaskFileTable(const std::shared_ptr<FMDatabase>& db) {
    if (db) {
        db->executeUpdate(kCreateTaskFileTable);
    }
}

// Closes the connection for every holder; getDB() can still return it, closed, while someone keeps
// the pointer.
void DBSupport::CloseDB(const std::shared_ptr<FMDatabase>& db) {
    if (db) {
        db->close();
    }
}
