#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/db/BoundedRecursiveLock.h"
#include "peer/db/DbOperationDelegate.h"
#include "peer/db/SqliteHandles.h"

// The access object of the transfer history database "Rerave.db": builds
// each statement from a table's texts, binds the record's values and runs
// it on the SQLite library.
//
// One connection, guarded by one recursive lock, is opened for a statement
// and closed after it; a statement started while another one of the same
// thread is still running (a reader that writes) shares the open
// connection instead of waiting for itself. A statement waits for the lock,
// and for a database that another connection holds, at most
// storage.busyTimeoutMs and then fails.
class SMPDbUtil {
public:
    // Run whole on a new or existing file: on an existing one it stops at
    // the first "create table" and changes nothing.
    static constexpr const char* kSchema =
        "begin transaction; "
        "create table deviceInfo(id integer primary key autoincrement, mPeerId text, mDeviceName "
        "text, mModifyIcon text,mDeviceType integer, mProductId integer); "
        "create table taskInfo(id integer primary key autoincrement, mPeerId text, mTaskId text, "
        "mType integer, mDate text);"
        "create table fileInfo(id integer primary key autoincrement, mTaskId text, mName text, "
        "mUrl text, mLocalPath text, mSize bigint, mProgress bigint, mSpeed integer, mStatus "
        "integer, mType integer, mErrCode integer);"
        "create table cloudFile(id integer primary key autoincrement, mUrl text, mFileName text, "
        "mCID text,   mGCID text, mFileSize integer, mLocalPath text, mThumbnailPath text, mGroup "
        "text, mFileType integer, mCreateDate text);"
        "commit;";

    // The shared instance, made on first use.
    static std::shared_ptr<SMPDbUtil> defaultSMPDb();
    // Drops the shared instance (cache clearing); the next defaultSMPDb()
    // makes a new one, which needs createDatabase() again.
    static void releaseDefault();
    // The folder of the database, asked by getDatabasePath(): the engine's
    // database folder (TpFileManager getReraveDbPath) unless one is set
    // here; none restores it.
    static void setDatabaseFolder(std::function<std::filesystem::path()> folder);
    static std::filesystem::path databaseFolder();

    SMPDbUtil() = default;
    SMPDbUtil(const SMPDbUtil&) = delete;
    SMPDbUtil& operator=(const SMPDbUtil&) = delete;

    // Sets the path, creates the folder and the four tables when missing.
    // 1 when the file cannot be opened, else 0.
    int createDatabase();
    void getDatabasePath();
    std::string databasePath() const;

    // 0 when the statement completed, 1 otherwise.
    int insert(const DbOperationDelegate& table);
    int update(const DbOperationDelegate& table, const SqlCondition& conditions);
    int deleteConditions(const DbOperationDelegate& table, const SqlCondition& conditions);

    // Hands each row to the reader, under the lock; false when the file
    // cannot be opened or the statement prepared. An error while stepping
    // ends the reading with the rows read so far.
    using RowReader = std::function<void(const SqlRow& row)>;
    bool select(const DbOperationDelegate& table, const SqlCondition& conditions,
                const RowReader& reader);
    // For every distinct value of the column, the row with the highest id.
    bool selectDistinctByField(const DbOperationDelegate& table, const std::string& field,
                               const RowReader& reader);

    // One plain INSERT per record, all on one connection. 0 when the last
    // one completed, 20 when it did not, 1 for no records.
    int insertSet(const std::string& tableName, const std::vector<std::string>& tableFields,
                  const std::vector<std::shared_ptr<DbOperationDelegate>>& valueSets);
    // ", a, b" without its first character: " a, b".
    static std::string retriveSqlString(const std::vector<std::string>& list);

    // Dates as the tables store them: "yyyy-MM-dd HH:mm:ss", local time.
    static std::string stringFromDate(std::chrono::system_clock::time_point date);
    static std::optional<std::chrono::system_clock::time_point> dateFromString(const Text& text);

    // Holds the lock and the open connection for the life of the scope, so
    // that several statements run as one step (a lookup and the insert it
    // decides). False when the wait ran out or the file cannot be opened.
    class Session {
    public:
        explicit Session(SMPDbUtil& owner);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        explicit operator bool() const { return mDb != nullptr; }
        sqlite3* db() const { return mDb; }

    private:
        SMPDbUtil& mOwner;
        bool mLocked = false;
        sqlite3* mDb = nullptr;
    };

private:
    int write(const std::string& sql, const std::vector<SqlValue>& values);
    bool query(const std::string& sql, const std::vector<SqlValue>& values,
               const RowReader& reader);

    BoundedRecursiveLock mLock;  // the connection and the statements on it
    mutable std::mutex mPathMutex;
    std::string mDatabasePath;
    SqliteConnection mDb;  // open while mDepth > 0; only under mLock
    int mDepth = 0;        // open sessions of the thread holding mLock
};
