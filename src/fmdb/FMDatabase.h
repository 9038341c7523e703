#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMError.h"
#include "fmdb/FMValue.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;
struct sqlite3_stmt;
class FMResultSet;
class FMStatement;

// The body of an SQL function: the SQLite context, the argument count and
// the argument values.
using FMFunctionBlock =
    std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;

// A connection to one SQLite file (or to an in-memory database when it has no
// path). It runs statements with every value bound by placeholder, waits out
// a busy database for a bounded time, optionally keeps prepared statements
// per SQL text, and hands query results out as cursors.
//
// A connection is used by one thread at a time; a second query or update
// that overlaps a running one is refused with the in-use warning, not made
// to wait. Its cursors hold a plain pointer back to it: closing or ending
// the connection closes every cursor it still tracks.
class FMDatabase {
public:
    // A new, not yet opened connection for the path.
    static std::shared_ptr<FMDatabase> databaseWithPath(Text path);
    explicit FMDatabase(Text path = std::nullopt);
    ~FMDatabase();
    FMDatabase(const FMDatabase&) = delete;
    FMDatabase& operator=(const FMDatabase&) = delete;

    // Opening and closing.
    bool open();
    bool openWithFlags(int flags);
    bool close();
    bool databaseExists();
    bool goodConnection();
    static std::string sqliteLibVersion();
    static bool isSQLiteThreadSafe();
    // The layer has no encryption: both always fail.
    bool rekey(std::string_view key);
    bool setKey(std::string_view key);

    // Queries: a cursor, or none on any failure. Every value is bound to a
    // "?" placeholder (or a ":name" one for the dictionary form).
    template <typename... Args>
    std::shared_ptr<FMResultSet> executeQuery(std::string_view sql, const Args&... args) {
        return executeQueryWithArgumentsInArray(sql, fmValues(args...));
    }
    std::shared_ptr<FMResultSet> executeQueryWithArgumentsInArray(
        std::string_view sql, const std::vector<FMValue>& arguments);
    std::shared_ptr<FMResultSet> executeQueryWithParameterDictionary(std::string_view sql,
                                                                     const FMDictionary& arguments);
    // The format's conversions (%@, %d, %s ...) become "?" placeholders and
    // the arguments, in order, their values.
    template <typename... Args>
    std::shared_ptr<FMResultSet> executeQueryWithFormat(std::string_view format,
                                                        const Args&... args) {
        std::string sql;
        std::vector<FMValue> arguments;
        sqlFromFormat(format, fmValues(args...), sql, arguments);
        return executeQueryWithArgumentsInArray(sql, arguments);
    }

    // Updates: true when the statement ran to completion.
    template <typename... Args>
    bool executeUpdate(std::string_view sql, const Args&... args) {
        return executeUpdateWithArgumentsInArray(sql, fmValues(args...));
    }
    bool executeUpdateWithArgumentsInArray(std::string_view sql,
                                           const std::vector<FMValue>& arguments);
    bool executeUpdateWithParameterDictionary(std::string_view sql, const FMDictionary& arguments);
    template <typename... Args>
    bool executeUpdateWithFormat(std::string_view format, const Args&... args) {
        std::string sql;
        std::vector<FMValue> arguments;
        sqlFromFormat(format, fmValues(args...), sql, arguments);
        return executeUpdateWithArgumentsInArray(sql, arguments);
    }
    // As executeUpdate, storing an error in the slot when the statement
    // fails to prepare.
    template <typename... Args>
    bool update(std::string_view sql, FMError* error, const Args&... args) {
        std::vector<FMValue> arguments = fmValues(args...);
        return executeUpdateCore(sql, error, &arguments, nullptr);
    }

    std::int64_t lastInsertRowId();
    int changes();
    std::string lastErrorMessage();
    int lastErrorCode();
    bool hadError();
    FMError lastError();

    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();

    // A missing name is a caller's error: logged, and the call fails.
    bool startSavePointWithName(const Text& name, FMError* error = nullptr);
    bool releaseSavePointWithName(const Text& name, FMError* error = nullptr);
    bool rollbackToSavePointWithName(const Text& name, FMError* error = nullptr);
    // Runs the block inside a savepoint named "dbSavePoint<n>" (n from a
    // process-wide counter); the block sets its flag to roll back. The
    // error of a failed savepoint statement, or none.
    std::optional<FMError> inSavePoint(const std::function<void(bool& rollback)>& block);
    // The same with a name of the caller's (the pool and the queue use it).
    std::optional<FMError> runInSavePoint(const std::string& name,
                                          const std::function<void(bool& rollback)>& block);

    // Begins a deferred or exclusive transaction on the connection, runs the
    // block, then commits, or rolls back when the block sets its flag or the
    // commit fails. When there is no connection or the transaction cannot
    // begin, the block receives none and nothing else runs. True when the
    // work was committed, or rolled back as the block asked.
    static bool runTransaction(
        const std::shared_ptr<FMDatabase>& db, bool useDeferred,
        const std::function<void(const std::shared_ptr<FMDatabase>& db, bool& rollback)>& block);

    void makeFunctionNamed(std::string_view name, int maximumArguments, FMFunctionBlock block);

    void clearCachedStatements();
    bool hasOpenResultSets() const { return !mOpenResultSets.empty(); }
    void closeOpenResultSets();
    // Called by a closing cursor.
    void resultSetDidClose(FMResultSet* resultSet);
    std::shared_ptr<FMStatement> cachedStatementForQuery(std::string_view query) const;
    void setCachedStatement(const std::shared_ptr<FMStatement>& statement, std::string_view query);

    // Convenience queries: column 0 of the first row, or nothing (0).
    template <typename... Args>
    Text stringForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    int intForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    long longForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    bool boolForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    double doubleForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    std::optional<FMBlob> dataForQuery(std::string_view sql, const Args&... args);
    template <typename... Args>
    std::optional<FMDate> dateForQuery(std::string_view sql, const Args&... args);

    bool tableExists(std::string_view tableName);
    std::shared_ptr<FMResultSet> getSchema();
    std::shared_ptr<FMResultSet> getTableSchema(std::string_view tableName);
    bool columnExists(std::string_view tableName, std::string_view columnName);
    bool validateSQL(std::string_view sql, FMError* error);

    bool logsErrors() const { return mLogsErrors; }
    void setLogsErrors(bool on) { mLogsErrors = on; }
    bool crashOnErrors() const { return mCrashOnErrors; }
    void setCrashOnErrors(bool on) { mCrashOnErrors = on; }
    bool traceExecution() const { return mTraceExecution; }
    void setTraceExecution(bool on) { mTraceExecution = on; }
    bool checkedOut() const { return mCheckedOut; }
    void setCheckedOut(bool on) { mCheckedOut = on; }
    int busyRetryTimeout() const { return mBusyRetryTimeout; }
    void setBusyRetryTimeout(int retries) { mBusyRetryTimeout = retries; }
    bool shouldCacheStatements() const { return mShouldCacheStatements; }
    void setShouldCacheStatements(bool on);
    using StatementCache = std::map<std::string, std::shared_ptr<FMStatement>, std::less<>>;
    // Empty while caching is off.
    const StatementCache& cachedStatements() const;
    void setCachedStatements(StatementCache statements);

    const Text& databasePath() const { return mDatabasePath; }
    sqlite3* sqliteHandle() const { return mDb; }
    bool inTransaction() const { return mInTransaction; }
    // "<FMDatabase: address>".
    std::string description() const;

private:
    // Clears the in-use flag when a query or update call ends.
    class InUse;

    // A name inside a quoted SQL literal, apostrophes doubled, so that a
    // name cannot end the literal and change the statement.
    static std::string quotedName(std::string_view name);
    static void sqlFromFormat(std::string_view format, const std::vector<FMValue>& values,
                              std::string& sql, std::vector<FMValue>& arguments);

    std::shared_ptr<FMResultSet> executeQueryCore(std::string_view sql,
                                                  const std::vector<FMValue>* array,
                                                  const FMDictionary* dictionary);
    bool executeUpdateCore(std::string_view sql, FMError* error, const std::vector<FMValue>* array,
                           const FMDictionary* dictionary);
    // The first row of a convenience query, or none.
    std::shared_ptr<FMResultSet> firstRow(std::string_view sql, const std::vector<FMValue>& args);

    // A statement not (yet) cached, as Prepared holds it.
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // A statement ready to step: the cached one, or a fresh one that this
    // call owns until it is cached or finalized.
    struct Prepared;
    bool prepareBound(std::string_view sql, const char* operation, FMError* error,
                      const std::vector<FMValue>* array, const FMDictionary* dictionary,
                      bool isUpdate, Prepared& out);
    bool enterStatement();
    void warnInUse();
    sqlite3_stmt* prepare(std::string_view sql, const char* operation, FMError* error);
    bool bindArguments(sqlite3_stmt* statement, const std::vector<FMValue>* array,
                       const FMDictionary* dictionary, std::string_view sql, bool isUpdate);
    bool openWith(const std::function<int(sqlite3**)>& opener);

    sqlite3* mDb = nullptr;
    Text mDatabasePath;
    bool mLogsErrors = false;
    bool mCrashOnErrors = false;
    bool mTraceExecution = false;
    bool mCheckedOut = false;
    bool mShouldCacheStatements = false;
    std::atomic<bool> mIsExecutingStatement{false};
    bool mInTransaction = false;
    int mBusyRetryTimeout = 0;
    StatementCache mCachedStatements;
    std::set<FMResultSet*> mOpenResultSets;
    std::vector<std::unique_ptr<FMFunctionBlock>> mOpenFunctions;
};

#include "fmdb/FMResultSet.h"

template <typename... Args>
Text FMDatabase::stringForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::stringForColumnIndex) : std::nullopt;
}

template <typename... Args>
int FMDatabase::intForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::intForColumnIndex) : 0;
}

template <typename... Args>
long FMDatabase::longForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::longForColumnIndex) : 0;
}

template <typename... Args>
bool FMDatabase::boolForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::boolForColumnIndex) : false;
}

template <typename... Args>
double FMDatabase::doubleForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::doubleForColumnIndex) : 0.0;
}

template <typename... Args>
std::optional<FMBlob> FMDatabase::dataForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::dataForColumnIndex) : std::nullopt;
}

template <typename... Args>
std::optional<FMDate> FMDatabase::dateForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRow(sql, fmValues(args...));
    return rs ? rs->takeFirstColumn(&FMResultSet::dateForColumnIndex) : std::nullopt;
}
