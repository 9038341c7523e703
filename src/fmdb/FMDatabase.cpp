/*
 * Runs SQL on one SQLite connection: opens and closes the handle, prepares statements, binds
 * values, hands out result sets for queries and steps updates to their end. Queries and updates
 * meet in executeQueryCore and executeUpdateCore, which check that the database is open, take the
 * mIsExecutingStatement flag and let prepareBound find or prepare the statement. An optional cache
 * keeps statements by their SQL text, and open result sets are tracked, so that close can shut
 * both before the handle goes. Transactions and savepoints are plain SQL sent down the update
 * path.
 */
#include "fmdb/FMDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "fmdb/FMBusyRetry.h"
#include "fmdb/FMResultSet.h"
#include "fmdb/FMStatement.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"

namespace {

using platform::Overloaded;

// The process-wide counter behind the names of inSavePoint's savepoints.
std::atomic<long> gSavePointCounter{0};

// Binds one value to a placeholder, numbered from 1, with the SQLite call for its type. Dates go
// in as a double holding seconds since 1970.
void bindObject(const FMValue& value, int index, sqlite3_stmt* statement) {
    std::visit(
        Overloaded{
            [&](const FMNull&) { sqlite3_bind_null(statement, index); },
            [&](bool v) { sqlite3_bind_int64(statement, index, v ? 1 : 0); },
            [&](std::int64_t v) { sqlite3_bind_int64(statement, index, v); },
            [&](std::uint64_t v) {
                // SQLite integers are signed 64-bit, so values above 9223372036854775807 keep
                // their bits but read back negative: 18446744073709551615 is stored as -1.
                sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(v));
            },
            [&](double v) { sqlite3_bind_double(statement, index, v); },
            [&](const std::string& v) {
                // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. The
                // caller's values may be gone by the time a query's rows are read.
                sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
            },
            [&](const FMBlob& v) {
                // An empty blob stays a blob: a null pointer would bind NULL.
                static const std::uint8_t kEmpty = 0;
                sqlite3_bind_blob64(statement, index, v.empty() ? &kEmpty : v.data(), v.size(),
                                    SQLITE_TRANSIENT);
            },
            [&](const FMDate& v) { sqlite3_bind_double(statement, index, fmSecondsSince1970(v)); },
        },
        value.value());
}

// SQLite calls a plain function pointer, so makeFunctionNamed registers this one and passes the
// block's address as user data, which comes back here.
void functionTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* block = static_cast<FMFunctionBlock*>(sqlite3_user_data(context));
    (*block)(context, argc, argv);
}

void invalidName() {
    platform::logf("Invalid parameter not satisfying: %s", "name");
}

}  // namespace

// Doubles the quotes inside the name, so that it's becomes 'it''s' and cannot end the literal
// early. The savepoint statements are built as text because SQLite takes no bound parameter for a
// savepoint name.
std::string FMDatabase::quotedName(std::string_view name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') {
            out.push_back('\'');
        }
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Clears the flag set by enterStatement on every way out of the scope. Create it only after
// enterStatement has returned true; after a refusal it would clear the flag of the call that still
// holds it.
class FMDatabase::InUse {
public:
    explicit InUse(std::atomic<bool>& flag) : mFlag(flag) {}
    ~InUse() { mFlag.store(false); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    std::atomic<bool>& mFlag;
};

std::shared_ptr<FMDatabase> FMDatabase::databaseWithPath(Text path) {
    return std::make_shared<FMDatabase>(std::move(path));
}

FMDatabase::FMDatabase(Text path) : mDatabasePath(std::move(path)) {
    // A library built without its mutexes cannot be made thread-safe at run time, so the process
    // stops here.
    if (!sqlite3_threadsafe()) {
        platform::logLine("FMDatabase: the SQLite library was built without thread safety");
        std::abort();
    }
}

// Closing also detaches the result sets still open, which would otherwise keep a pointer to a
// destroyed database.
FMDatabase::~FMDatabase() {
    close();
}

std::string FMDatabase::description() const {
    char text[48];
    std::snprintf(text, sizeof text, "<FMDatabase: %p>", static_cast<const void*>(this));
    return text;
}

std::string FMDatabase::sqliteLibVersion() {
    return sqlite3_libversion();
}

bool FMDatabase::isSQLiteThreadSafe() {
    return sqlite3_threadsafe() != 0;
}

// Encryption keys are not supported: this and setKey ignore the key and answer false.
bool FMDatabase::rekey(std::string_view) {
    return false;
}

bool FMDatabase::setKey(std::string_view) {
    return false;
}

// Shared by both ways of opening. mDb is set only on success, so after a failure the object still
// counts as closed and may be opened again.
bool FMDatabase::openWith(const std::function<int(sqlite3**)>& opener) {
    sqlite3* db = nullptr;
    int rc = opener(&db);
    if (rc != SQLITE_OK) {
        platform::logf("error opening!: %d", rc);
        // SQLite hands out a handle even when the open fails; it must go.
        if (db != nullptr) {
            sqlite3_close(db);
        }
        return false;
    }
    mDb = db;
    return true;
}

bool FMDatabase::open() {
    if (mDb != nullptr) {
        return true;
    }
    // Without a path the database lives in memory and vanishes with the connection.
    const char* path = mDatabasePath ? mDatabasePath->c_str() : ":memory:";
    return openWith([&](sqlite3** db) { return sqlite3_open(path, db); });
}

bool FMDatabase::openWithFlags(int flags) {
    // Opening again would lose the open handle (and its cursors) for good.
    if (mDb != nullptr) {
        return true;
    }
    const char* path = mDatabasePath ? mDatabasePath->c_str() : ":memory:";
    return openWith([&](sqlite3** db) { return sqlite3_open_v2(path, db, flags, nullptr); });
}

// Answers true for a database that is already closed. If it stays busy beyond the retry bounds the
// answer is false and mDb stays set, but the cached statements and result sets have been closed by
// then.
bool FMDatabase::close() {
    // sqlite3_close answers SQLITE_BUSY while a statement is not finalized, so the ones this
    // object knows of go first.
    clearCachedStatements();
    closeOpenResultSets();
    if (mDb == nullptr) {
        return true;
    }
    FMBusyRetry busy(mBusyRetryTimeout, mDatabasePath);
    bool walkedStatements = false;
    for (;;) {
        int rc = sqlite3_close(mDb);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (!busy.tryAgainClosing("close", __LINE__)) {
                return false;
            }
            // Done once, after the first wait. Asked with nullptr, sqlite3_next_stmt gives the
            // first statement left on the connection, and finalizing it removes it, which is what
            // ends the inner loop. The next round then tries to close again.
            if (!walkedStatements) {
                walkedStatements = true;
                while (sqlite3_stmt* leaked = sqlite3_next_stmt(mDb, nullptr)) {
                    platform::logLine("Closing leaked statement");
                    sqlite3_finalize(leaked);
                }
            }
            continue;
        }
        if (rc != SQLITE_OK) {
            platform::logf("error closing!: %d", rc);
        }
        break;
    }
    mDb = nullptr;
    mInTransaction = false;
    return true;
}

// A guard as much as a question: on a closed database it logs, and with mCrashOnErrors set it ends
// the process. goodConnection tests mDb itself first and so stays quiet.
bool FMDatabase::databaseExists() {
    if (mDb == nullptr) {
        platform::logf("The FMDatabase %s is not open.", description().c_str());
        if (mCrashOnErrors) {
            std::abort();
        }
        return false;
    }
    return true;
}

bool FMDatabase::goodConnection() {
    if (mDb == nullptr) {
        return false;
    }
    // Preparing this query makes SQLite load the schema, so a file that is not a database fails
    // here without a row being read. A statement already cached for this text skips that step.
    auto rs = executeQuery("select name from sqlite_master where type='table'");
    if (rs) {
        rs->close();
        return true;
    }
    return false;
}

void FMDatabase::warnInUse() {
    platform::logf("The FMDatabase %s is currently in use.", description().c_str());
    if (mCrashOnErrors) {
        std::abort();
    }
}

// exchange sets the flag and reads its old value in one atomic step, so of two threads arriving
// together just one gets in. It neither waits nor allows re-entry: a function block that SQLite
// runs during an update's step is refused if it calls back into this object for another statement.
bool FMDatabase::enterStatement() {
    if (mIsExecutingStatement.exchange(true)) {
        warnInUse();
        return false;
    }
    return true;
}

// Passes ownership of the raw statement to the caller. sql need not end in a NUL, as its length
// goes along, and only the first statement in it is compiled.
sqlite3_stmt* FMDatabase::prepare(std::string_view sql, const char* operation, FMError* error) {
    FMBusyRetry busy(mBusyRetryTimeout, mDatabasePath);
    for (;;) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(mDb, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        StatementHandle statement(raw);
        if (rc == SQLITE_OK && statement) {
            return statement.release();
        }
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (busy.tryAgain(operation, __LINE__)) {
                continue;
            }
            return nullptr;
        }
        // Also a text without any statement in it (prepared as nothing).
        int code = rc == SQLITE_OK ? SQLITE_MISUSE : lastErrorCode();
        std::string message = rc == SQLITE_OK ? "no statement to run" : lastErrorMessage();
        if (mLogsErrors) {
            platform::logf("DB Error: %d \"%s\"", code, message.c_str());
            platform::logf("DB Query: %s", std::string(sql).c_str());
            platform::logf("DB Path: %s", textOrNull(mDatabasePath).c_str());
            if (mCrashOnErrors) {
                std::abort();
            }
        }
        if (error != nullptr) {
            *error = FMError{kFMDatabaseErrorDomain, code, message};
        }
        return nullptr;
    }
}

// A non-null dictionary takes precedence; without one, array must not be null.
bool FMDatabase::bindArguments(sqlite3_stmt* statement, const std::vector<FMValue>* array,
                               const FMDictionary* dictionary, std::string_view sql,
                               bool isUpdate) {
    // SQLite answers with the highest placeholder number, so a name used twice counts once: ":a +
    // :a" needs a single value.
    int count = sqlite3_bind_parameter_count(statement);
    auto countWrong = [&] {
        if (isUpdate) {
            platform::logf(
                "Error: the bind count is not correct for the # of variables (%s) (executeUpdate)",
                std::string(sql).c_str());
        } else {
            platform::logLine(
                "Error: the bind count is not correct for the # of variables (executeQuery)");
        }
        return false;
    };
    if (dictionary != nullptr) {
        for (const auto& [key, value] : *dictionary) {
            // Keys come without the colon, so the key id fills :id. Placeholders written @id or
            // $id are not matched.
            int index = sqlite3_bind_parameter_index(statement, (":" + key).c_str());
            if (index < 1) {
                platform::logf("Could not find index for %s", key.c_str());
                continue;
            }
            bindObject(value, index, statement);
        }
        // A key without a placeholder is only skipped above, yet it counts here: keys a and b for
        // SQL with :a alone make 2 against 1, and the call is refused.
        if (dictionary->size() != static_cast<std::size_t>(count)) {
            return countWrong();
        }
        return true;
    }
    // Too few values would leave placeholders holding whatever was bound
    // before: refused like a dictionary of the wrong size.
    if (array->size() < static_cast<std::size_t>(count)) {
        return countWrong();
    }
    // Values beyond the placeholder count are ignored. SQLite numbers placeholders from 1, hence i
    // + 1 below.
    for (int i = 0; i < count; ++i) {
        const FMValue& value = (*array)[static_cast<std::size_t>(i)];
        if (mTraceExecution) {
            platform::logf("obj: %s", value.description().c_str());
        }
        bindObject(value, i + 1, statement);
    }
    return true;
}

void FMDatabase::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

// A statement ready to step: either statement shares a cached one, or fresh owns a newly prepared
// one, which is finalized unless it is released first.
struct FMDatabase::Prepared {
    std::shared_ptr<FMStatement> statement;
    StatementHandle fresh;
    sqlite3_stmt* handle() const { return statement ? statement->statement() : fresh.get(); }
};

// Fills out with a bound statement, from the cache when possible. After false the callers can
// simply return: a fresh statement goes with out, and a cached one has been reset for its next
// use.
bool FMDatabase::prepareBound(std::string_view sql, const char* operation, FMError* error,
                              const std::vector<FMValue>* array, const FMDictionary* dictionary,
                              bool isUpdate, Prepared& out) {
    if (mTraceExecution) {
        platform::logf("%s %s: %s", description().c_str(), operation, std::string(sql).c_str());
    }
    if (mShouldCacheStatements) {
        out.statement = cachedStatementForQuery(sql);
    }
    // A statement closed while it was still in the cache has no handle left; it counts as a miss
    // and is prepared anew.
    if (out.statement && out.statement->statement() == nullptr) {
        out.statement.reset();
    }
    if (!out.statement) {
        out.fresh.reset(prepare(sql, operation, error));
        if (!out.fresh) {
            return false;
        }
    }
    if (!bindArguments(out.handle(), array, dictionary, sql, isUpdate)) {
        if (out.statement) {
            out.statement->reset();
        }
        return false;
    }
    return true;
}

// Prepares and binds but steps nothing: the rows are read later through the result set. The in-use
// flag is free again on return, so other statements can run while the result set is open.
std::shared_ptr<FMResultSet> FMDatabase::executeQueryCore(std::string_view sql,
                                                          const std::vector<FMValue>* array,
                                                          const FMDictionary* dictionary) {
    if (!databaseExists()) {
        return nullptr;
    }
    if (!enterStatement()) {
        return nullptr;
    }
    InUse inUse(mIsExecutingStatement);
    Prepared prepared;
    if (!prepareBound(sql, "executeQuery", nullptr, array, dictionary, false, prepared)) {
        return nullptr;
    }
    std::shared_ptr<FMStatement> statement = std::move(prepared.statement);
    if (!statement) {
        // fresh must let go of the handle, or it would be finalized at the end of this method
        // while the result set still needs it.
        statement = std::make_shared<FMStatement>(prepared.fresh.release());
        if (mShouldCacheStatements) {
            setCachedStatement(statement, sql);
        }
    }
    auto rs = FMResultSet::resultSetWithStatement(statement, this);
    rs->setQuery(std::string(sql));
    // A raw pointer that keeps nothing alive. The result set has to be taken out through
    // resultSetDidClose before it is destroyed, or close would call into a dead object.
    mOpenResultSets.insert(rs.get());
    statement->setUseCount(statement->useCount() + 1);
    return rs;
}

// A failed step does not return at once: it is logged, and the statement is still reset or
// finalized before the result is given.
bool FMDatabase::executeUpdateCore(std::string_view sql, FMError* error,
                                   const std::vector<FMValue>* array,
                                   const FMDictionary* dictionary) {
    if (!databaseExists()) {
        return false;
    }
    if (!enterStatement()) {
        return false;
    }
    InUse inUse(mIsExecutingStatement);
    Prepared prepared;
    if (!prepareBound(sql, "executeUpdate", error, array, dictionary, true, prepared)) {
        return false;
    }
    std::shared_ptr<FMStatement>& statement = prepared.statement;
    StatementHandle& fresh = prepared.fresh;
    sqlite3_stmt* handle = prepared.handle();

    FMBusyRetry busy(mBusyRetryTimeout, mDatabasePath);
    int rc;
    for (;;) {
        rc = sqlite3_step(handle);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        // After SQLITE_LOCKED the statement must be reset before it is stepped again, while
        // SQLITE_BUSY is simply retried. sqlite3_reset repeats the error of the last step, so
        // SQLITE_LOCKED is the answer expected from it.
        if (rc == SQLITE_LOCKED) {
            int reset = sqlite3_reset(handle);
            if (reset != SQLITE_LOCKED) {
                platform::logf("Unexpected result from sqlite3_reset (%d) eu", reset);
            }
        }
        // Giving up leaves rc at the busy code, so the failure is logged below and the result is
        // false.
        if (!busy.tryAgain("executeUpdate", __LINE__)) {
            break;
        }
    }

    if (rc != SQLITE_DONE) {
        std::string message = lastErrorMessage();
        if (rc == SQLITE_ERROR) {
            platform::logf("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, message.c_str());
        } else if (rc == SQLITE_MISUSE) {
            platform::logf("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc,
                           message.c_str());
        } else {
            platform::logf("Unknown error calling sqlite3_step (%d: %s) eu", rc, message.c_str());
        }
        platform::logf("DB Query: %s", std::string(sql).c_str());
    }
    if (rc == SQLITE_ROW) {
        // A caller's error: a query run as an update.
        platform::logf("A executeUpdate is being called with a query string '%s'",
                       std::string(sql).c_str());
    }

    // Ownership moves from fresh to the FMStatement, but the raw pointer stays the same, so handle
    // remains valid for the reset below.
    if (mShouldCacheStatements && !statement) {
        statement = std::make_shared<FMStatement>(fresh.release());
        setCachedStatement(statement, sql);
    }
    int closed;
    if (statement) {
        statement->setUseCount(statement->useCount() + 1);
        // The reset ends this run, so the cached statement holds no lock and can be bound again by
        // the next call.
        closed = sqlite3_reset(handle);
    } else {
        closed = sqlite3_finalize(fresh.release());
    }
    // Both calls report the error of a failed step once more, so such a failure is logged here as
    // well.
    if (closed != SQLITE_OK) {
        platform::logf("Unknown error finalizing or resetting statement (%d: %s)", closed,
                       lastErrorMessage().c_str());
        platform::logf("DB Query: %s", std::string(sql).c_str());
    }
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

std::shared_ptr<FMResultSet> FMDatabase::executeQueryWithArgumentsInArray(
    std::string_view sql, const std::vector<FMValue>& arguments) {
    return executeQueryCore(sql, &arguments, nullptr);
}

std::shared_ptr<FMResultSet> FMDatabase::executeQueryWithParameterDictionary(
    std::string_view sql, const FMDictionary& arguments) {
    return executeQueryCore(sql, nullptr, &arguments);
}

bool FMDatabase::executeUpdateWithArgumentsInArray(std::string_view sql,
                                                   const std::vector<FMValue>& arguments) {
    return executeUpdateCore(sql, nullptr, &arguments, nullptr);
}

bool FMDatabase::executeUpdateWithParameterDictionary(std::string_view sql,
                                                      const FMDictionary& arguments) {
    return executeUpdateCore(sql, nullptr, nullptr, &arguments);
}

// Turns a printf-like format into SQL with ? placeholders and the values to bind, appending to sql
// and arguments. "id = %d or name = %s" with 7 and "x" gives "id = ? or name = ?" and both values
// in that order.
void FMDatabase::sqlFromFormat(std::string_view format, const std::vector<FMValue>& values,
                               std::string& sql, std::vector<FMValue>& arguments) {
    // Longest first, so that "%lld" is not read as "%ld" followed by "d".
    static constexpr std::string_view kConversions[] = {"lld", "llu", "hi", "hu", "qi", "qu",
                                                        "ld",  "lu",  "@",  "c",  "s",  "d",
                                                        "D",   "i",   "u",  "U",  "f",  "g"};
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            sql.push_back(c);
            continue;
        }
        // A lone % at the very end is dropped.
        if (i + 1 >= format.size()) {
            break;
        }
        std::string_view rest = format.substr(i + 1);
        std::string_view conversion;
        for (std::string_view candidate : kConversions) {
            if (rest.starts_with(candidate)) {
                conversion = candidate;
                break;
            }
        }
        // Without a known conversion the % goes and the character after it stays, so "50%%"
        // becomes "50%".
        if (conversion.empty()) {
            sql.push_back(rest.front());
            ++i;
            continue;
        }
        // This stops on the last character of the conversion, and the loop's ++i steps past it:
        // for "%lld" at 0, i becomes 3 and then 4.
        i += conversion.size();
        // A conversion without a value left gets a default FMValue; surplus values are ignored.
        FMValue value = next < values.size() ? values[next++] : FMValue();
        if (conversion == "@") {
            if (value.isNull()) {
                sql.push_back('@');
                continue;
            }
        } else if (conversion == "c") {
            // An integer is taken as a character code: 65 is bound as the text "A".
            if (value.holds<std::int64_t>()) {
                value = std::string(1, static_cast<char>(value.get<std::int64_t>()));
            } else if (value.holds<std::uint64_t>()) {
                value = std::string(1, static_cast<char>(value.get<std::uint64_t>()));
            }
        } else if (conversion == "g") {
            if (value.holds<double>()) {
                // The value is rounded to float precision first, so 0.1 is bound as about
                // 0.10000000149.
                value = static_cast<double>(static_cast<float>(value.get<double>()));
            }
        }
        sql.push_back('?');
        arguments.push_back(std::move(value));
    }
}

// The answer is also 0 when the database is closed or another call holds the flag, so 0 alone does
// not prove that nothing was inserted. changes follows the same rule.
std::int64_t FMDatabase::lastInsertRowId() {
    if (mDb == nullptr || !enterStatement()) {
        return 0;
    }
    InUse inUse(mIsExecutingStatement);
    return sqlite3_last_insert_rowid(mDb);
}

int FMDatabase::changes() {
    if (mDb == nullptr || !enterStatement()) {
        return 0;
    }
    InUse inUse(mIsExecutingStatement);
    return sqlite3_changes(mDb);
}

std::string FMDatabase::lastErrorMessage() {
    return sqlite3_errmsg(mDb);
}

int FMDatabase::lastErrorCode() {
    return sqlite3_errcode(mDb);
}

bool FMDatabase::hadError() {
    int code = lastErrorCode();
    // Codes 1 to 99 are errors; SQLITE_ROW (100) and SQLITE_DONE (101) only report progress.
    return code > SQLITE_OK && code < SQLITE_ROW;
}

FMError FMDatabase::lastError() {
    return FMError{kFMDatabaseErrorDomain, lastErrorCode(), lastErrorMessage()};
}

// Takes SQLite's exclusive lock at once, so a busy database shows up here and not in the middle of
// the work.
bool FMDatabase::beginTransaction() {
    bool ok = executeUpdate("begin exclusive transaction");
    if (ok) {
        mInTransaction = true;
    }
    return ok;
}

// Takes no lock yet: SQLite waits for the first read or write, so a busy database may show up only
// in a later statement.
bool FMDatabase::beginDeferredTransaction() {
    bool ok = executeUpdate("begin deferred transaction");
    if (ok) {
        mInTransaction = true;
    }
    return ok;
}

bool FMDatabase::commit() {
    bool ok = executeUpdate("commit transaction");
    // A commit refused as busy leaves the transaction open in SQLite. The flag then stays set, and
    // the caller can commit again or roll back.
    if (ok) {
        mInTransaction = false;
    }
    return ok;
}

bool FMDatabase::rollback() {
    bool ok = executeUpdate("rollback transaction");
    if (ok) {
        mInTransaction = false;
    }
    return ok;
}

// Savepoints do not touch mInTransaction, even when one begins a transaction of its own. A missing
// name is logged and refused without filling error.
bool FMDatabase::startSavePointWithName(const Text& name, FMError* error) {
    if (!name) {
        invalidName();
        return false;
    }
    if (!executeUpdate("savepoint " + quotedName(*name) + ";")) {
        if (error != nullptr) {
            *error = lastError();
        }
        return false;
    }
    return true;
}

bool FMDatabase::releaseSavePointWithName(const Text& name, FMError* error) {
    if (!name) {
        invalidName();
        return false;
    }
    if (!executeUpdate("release savepoint " + quotedName(*name) + ";")) {
        if (error != nullptr) {
            *error = lastError();
        }
        return false;
    }
    return true;
}

bool FMDatabase::rollbackToSavePointWithName(const Text& name, FMError* error) {
    if (!name) {
        invalidName();
        return false;
    }
    if (!executeUpdate("rollback transaction to savepoint " + quotedName(*name) + ";")) {
        if (error != nullptr) {
            *error = lastError();
        }
        return false;
    }
    return true;
}

// The counter gives each call its own name, so nested calls stay apart: dbSavePoint0 outside,
// dbSavePoint1 inside.
std::optional<FMError> FMDatabase::inSavePoint(const std::function<void(bool& rollback)>& block) {
    return runInSavePoint("dbSavePoint" + std::to_string(gSavePointCounter.fetch_add(1)), block);
}

// No value means success, which includes a rollback the block asked for. If the savepoint cannot
// be started, the block is not run.
std::optional<FMError> FMDatabase::runInSavePoint(
    const std::string& name, const std::function<void(bool& rollback)>& block) {
    FMError error;
    if (!startSavePointWithName(name, &error)) {
        return error;
    }
    bool rollback = false;
    block(rollback);
    if (rollback) {
        // Rolling back to a savepoint keeps it, and the transaction it began,
        // open: it is released too, so that the connection is left as found
        // and later statements are not caught in a transaction never ended.
        bool rolledBack = rollbackToSavePointWithName(name, &error);
        // When the rollback has failed, its error is the one to report, so the release must not
        // overwrite it.
        bool released = releaseSavePointWithName(name, rolledBack ? &error : nullptr);
        return rolledBack && released ? std::nullopt : std::optional<FMError>(error);
    }
    if (!releaseSavePointWithName(name, &error)) {
        // A release that could not commit (a database busy beyond the bound)
        // must not leave the savepoint's transaction open either.
        rollbackToSavePointWithName(name, nullptr);
        releaseSavePointWithName(name, nullptr);
        return error;
    }
    return std::nullopt;
}

// True means that the outcome chosen by the block took effect, so a successful rollback gives true
// as well. When no transaction could begin, the block still runs, but with a null db, which it
// must check for.
bool FMDatabase::runTransaction(
    const std::shared_ptr<FMDatabase>& db, bool useDeferred,
    const std::function<void(const std::shared_ptr<FMDatabase>& db, bool& rollback)>& block) {
    bool rollback = false;
    bool began = db && (useDeferred ? db->beginDeferredTransaction() : db->beginTransaction());
    if (!began) {
        // Work run outside the transaction could not be rolled back.
        block(nullptr, rollback);
        return false;
    }
    block(db, rollback);
    if (rollback) {
        return db->rollback();
    }
    if (db->commit()) {
        return true;
    }
    // A transaction left open would hold its locks and swallow the
    // connection's later statements.
    db->rollback();
    return false;
}

// The registration belongs to the open connection: it must come after opening and be repeated once
// the database has been closed and opened again. As SQLite defines it, a maximumArguments of -1
// accepts any number of arguments.
void FMDatabase::makeFunctionNamed(std::string_view name, int maximumArguments,
                                   FMFunctionBlock block) {
    if (!databaseExists()) {
        return;
    }
    // SQLite keeps the bare address of the block. Each block has an allocation of its own, so it
    // stays in place when the vector grows.
    mOpenFunctions.push_back(std::make_unique<FMFunctionBlock>(std::move(block)));
    sqlite3_create_function(mDb, std::string(name).c_str(), maximumArguments, SQLITE_UTF8,
                            mOpenFunctions.back().get(), &functionTrampoline, nullptr, nullptr);
}

// The statements are closed and not just dropped, because a result set may share one and would
// keep it on the connection.
void FMDatabase::clearCachedStatements() {
    for (auto& [query, statement] : mCachedStatements) {
        statement->close();
    }
    mCachedStatements.clear();
}

void FMDatabase::closeOpenResultSets() {
    std::set<FMResultSet*> open;
    // The swap empties the member first, so an erase through resultSetDidClose cannot disturb the
    // loop over the local set.
    open.swap(mOpenResultSets);
    for (FMResultSet* rs : open) {
        rs->setParentDB(nullptr);
        rs->close();
    }
}

void FMDatabase::resultSetDidClose(FMResultSet* resultSet) {
    mOpenResultSets.erase(resultSet);
}

// The key is the SQL text without its bound values, so calls with different arguments share a
// statement only when the values go through placeholders.
std::shared_ptr<FMStatement> FMDatabase::cachedStatementForQuery(std::string_view query) const {
    auto it = mCachedStatements.find(query);
    return it == mCachedStatements.end() ? nullptr : it->second;
}

void FMDatabase::setCachedStatement(const std::shared_ptr<FMStatement>& statement,
                                    std::string_view query) {
    if (!mShouldCacheStatements || !statement) {
        return;
    }
    statement->setQuery(std::string(query));
    // Replaces an entry with the same text; the earlier statement then lives on only while someone
    // else holds it.
    mCachedStatements[std::string(query)] = statement;
}

// Turning the cache off closes its statements at once; turning it on affects only statements run
// from then on.
void FMDatabase::setShouldCacheStatements(bool on) {
    if (!on) {
        clearCachedStatements();
    }
    mShouldCacheStatements = on;
}

const FMDatabase::StatementCache& FMDatabase::cachedStatements() const {
    return mCachedStatements;
}

void FMDatabase::setCachedStatements(StatementCache statements) {
    mCachedStatements = std::move(statements);
}
