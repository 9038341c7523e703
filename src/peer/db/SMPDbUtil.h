#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "peer/db/BoundedRecursiveLock.h"
#include "peer/db/DbOperationDelegate.h"
#include "peer/db/SqliteHandles.h"

// The access object of the transfer history database "Rerave.db": builds
// each statement from a table's texts, binds the record's values and runs
// it on the SQLite library.
//
// One connection, guarded by one recursive lock, stays open between
// statements, with the statements it prepared kept for their next use; it
// is opened again when the file it names was removed or replaced (the cache
// clearing deletes the database). A statement started while another one of
// the same thread is still running (a reader that writes) shares the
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

    // Files neither done (1) nor failed (2) when the database is made ready.
    static constexpr const char* kFailUnfinished =
        "update fileInfo set mStatus = 2 where mStatus is null or mStatus not in (1, 2)";
    // Speeds up the per-file row updates, which look rows up by both.
    static constexpr const char* kFileIndex =
        "create index if not exists fileInfoTaskName on fileInfo(mTaskId, mName)";
    // Finds the rows of a local path: whose received file a path holds is
    // asked for each file that would take an older one's place, and for
    // each received file a page shows.
    static constexpr const char* kLocalPathIndex =
        "create index if not exists fileInfoLocalPath on fileInfo(mLocalPath)";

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

    // Closes the connection and runs the work under the lock, so that no
    // statement opens the file meanwhile (the cache clearing removes the
    // folder this way). The connection stays open when the calling thread
    // is inside a statement of its own. False when the wait ran out.
    bool closeWhile(const std::function<void()>& work);
    // The removal, with the shared instance's connection closed around it
    // when there is one; false when the removal failed or the wait ran out.
    static bool clearFolder(const std::function<bool()>& removal);

    // Sets the path, creates the folder and the four tables when missing,
    // and marks the files that a process ended in the middle of failed (no
    // transfer runs when this is called). 1 when the file cannot be opened,
    // 2 when its tables cannot be made (a full disk), with the reason in
    // `why` when given; else 0. Either way the parts of received files that
    // such a process left go (removeLeftovers): with the history, those of
    // a form a received file may have too unless it names them as received
    // files; without it, only the parts no received file can be.
    int createDatabase(std::string* why = nullptr);
    void getDatabasePath();
    std::string databasePath() const;

    // 0 when the statement completed, 1 otherwise.
    int insert(const DbOperationDelegate& table);
    int update(const DbOperationDelegate& table, const SqlCondition& conditions);
    int deleteConditions(const DbOperationDelegate& table, const SqlCondition& conditions);

    // Hands each row to the reader, under the lock; false when the file
    // cannot be opened, the statement prepared or its first row read. An
    // error after that ends the reading with the rows read so far.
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
        // Why there is no connection, in words; empty when there is one.
        const std::string& failure() const { return mFailure; }

    private:
        SMPDbUtil& mOwner;
        bool mLocked = false;
        sqlite3* mDb = nullptr;
        std::string mFailure;
    };

    // Runs the statements of its scope in one transaction, so that the many
    // rows of a task are written with one sync of the file instead of one
    // each; the rows written are the same. Only the outermost scope begins
    // and commits. When no transaction can begin the statements run on
    // their own, as without it.
    class Transaction {
    public:
        explicit Transaction(SMPDbUtil& owner);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Session mSession;
        bool mBegun = false;
    };
    // A transaction on the shared instance.
    static Transaction batch() { return Transaction(*defaultSMPDb()); }

private:
    // A prepared statement for one use: the kept one of its text, or a new
    // one while the kept one is in use further up the same thread.
    class Lease {
    public:
        Lease(SMPDbUtil& owner, const std::string& sql);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        sqlite3_stmt* get() const { return mStatement; }

    private:
        bool* mBusy = nullptr;
        SqliteStatement mOwn;
        sqlite3_stmt* mStatement = nullptr;
    };
    struct Kept {
        SqliteStatement statement;
        bool busy = false;
    };

    // Under mLock: the connection to the file that the path names now.
    // Why it cannot be had is kept in mOpenFailure.
    bool openCurrent();

    int write(const std::string& sql, const std::vector<SqlValue>& values);
    bool query(const std::string& sql, const std::vector<SqlValue>& values,
               const RowReader& reader);

    BoundedRecursiveLock mLock;  // the connection and the statements on it
    mutable std::mutex mPathMutex;
    std::string mDatabasePath;
    // Only under mLock. The kept statements go before the connection.
    SqliteConnection mDb;
    std::unordered_map<std::string, Kept> mKept;
    std::string mOpenPath;
    std::string mOpenFailure;
    dev_t mOpenDevice = 0;
    ino_t mOpenInode = 0;
    int mDepth = 0;  // open sessions of the thread holding mLock
};
