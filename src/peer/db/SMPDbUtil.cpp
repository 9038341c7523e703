#include "peer/db/SMPDbUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>

#include "common/BpFileManager.h"
#include "fmdb/FMValue.h"
#include "peer/TpFileManager.h"
#include "peer/task/TpReceivedFile.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<SMPDbUtil> gShared;
std::function<std::filesystem::path()> gFolder;

std::chrono::milliseconds busyTimeout() {
    int ms = platform::settings()->storage.busyTimeoutMs;
    return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

bool bindAll(sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    int index = 1;
    for (const auto& value : values) {
        int rc;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *number);
        } else {
            const auto& text = std::get<std::string>(value);
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) {
            return false;
        }
        ++index;
    }
    return true;
}

SqliteStatement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return SqliteStatement(raw);
}

std::string orAll(const std::string& condition) {
    return condition.empty() ? "1=1" : condition;
}

std::vector<SqlValue> joined(std::vector<SqlValue> first, const std::vector<SqlValue>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The table's own column names: the only names a statement may be built
// from besides its fixed words.
bool isColumnOf(const DbOperationDelegate& table, const std::string& field) {
    if (field == "id") {
        return true;
    }
    std::stringstream columns(table.fieldsString());
    std::string column;
    while (std::getline(columns, column, ',')) {
        auto first = column.find_first_not_of(' ');
        auto last = column.find_last_not_of(' ');
        if (first != std::string::npos && column.substr(first, last - first + 1) == field) {
            return true;
        }
    }
    return false;
}

// Why the file could not be opened, in words. The library's Unix layer
// takes paths only up to its bound, less the room it keeps for the names of
// its journals beside the file; past it the open fails with a reason that
// names no length ("No such file or directory").
std::string openFailure(const std::string& path, sqlite3* db, int rc) {
    constexpr std::size_t kJournalSuffix = 8;  // "-journal"
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    std::error_code ignored;
    const std::size_t length = std::filesystem::absolute(path, ignored).string().size();
    if (vfs != nullptr && length + kJournalSuffix > static_cast<std::size_t>(vfs->mxPathname)) {
        return "its path is " + std::to_string(length) + " bytes long, and the database library "
               "takes at most " + std::to_string(vfs->mxPathname - kJournalSuffix);
    }
    std::string said = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (int error = db != nullptr ? sqlite3_system_errno(db) : 0; error != 0) {
        said += std::string(" (") + std::strerror(error) + ")";
    }
    return said;
}

// The paths of received files that have a part's name of a form a received
// file may have; none when they cannot be read.
std::optional<std::set<std::string>> receivedPartNames(sqlite3* db) {
    // The forms older versions gave their parts, which a received file may
    // have: "-" and 16 hex digits, and "~" (the plain form of a part today,
    // which an older version's received files could take).
    std::set<std::string> received;
    if (sqlite3_exec(
            db,
            "select mLocalPath from fileInfo where instr(mLocalPath, '/.kestrova-receiving-') > 0 "
            "or instr(mLocalPath, '/.kestrova-receiving~') > 0",
            [](void* paths, int, char** values, char**) {
                if (values[0] != nullptr) {
                    static_cast<std::set<std::string>*>(paths)->insert(values[0]);
                }
                return 0;
            },
            &received, nullptr) != SQLITE_OK) {
        platform::logf("SMPDbUtil: cannot read which received files have a part's name: %s",
                       sqlite3_errmsg(db));
        return std::nullopt;
    }
    return received;
}

}  // namespace

Text SqlRow::text(int column) const {
    const unsigned char* bytes = sqlite3_column_text(mStatement, column);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(mStatement, column)));
}

std::int64_t SqlRow::int64(int column) const {
    return sqlite3_column_int64(mStatement, column);
}

std::int32_t SqlRow::int32(int column) const {
    return sqlite3_column_int(mStatement, column);
}

std::shared_ptr<SMPDbUtil> SMPDbUtil::defaultSMPDb() {
    std::scoped_lock lock(gSharedMutex);
    if (!gShared) {
        gShared = std::make_shared<SMPDbUtil>();
    }
    return gShared;
}

void SMPDbUtil::releaseDefault() {
    std::shared_ptr<SMPDbUtil> released;
    std::scoped_lock lock(gSharedMutex);
    released.swap(gShared);
}

void SMPDbUtil::setDatabaseFolder(std::function<std::filesystem::path()> folder) {
    std::scoped_lock lock(gSharedMutex);
    gFolder = std::move(folder);
}

std::filesystem::path SMPDbUtil::databaseFolder() {
    std::function<std::filesystem::path()> folder;
    {
        std::scoped_lock lock(gSharedMutex);
        folder = gFolder;
    }
    if (folder) {
        return folder();
    }
    return TpFileManager().getReraveDbPath();
}

void SMPDbUtil::getDatabasePath() {
    std::string folder = databaseFolder().string();
    BpFileManager::mkDir(folder);
    if (!folder.empty() && folder.back() != '/') {
        folder.push_back('/');
    }
    std::scoped_lock lock(mPathMutex);
    mDatabasePath = folder + TpFileManager().getReraveDbName();
}

std::string SMPDbUtil::databasePath() const {
    std::scoped_lock lock(mPathMutex);
    return mDatabasePath;
}

bool SMPDbUtil::openCurrent() {
    std::string path = databasePath();
    if (path.empty()) {
        mOpenFailure = "no file is named yet";
        return false;  // createDatabase() has not named the file yet
    }
    struct stat st {};
    if (mDb && path == mOpenPath && ::stat(path.c_str(), &st) == 0 && st.st_dev == mOpenDevice &&
        st.st_ino == mOpenInode) {
        sqlite3_busy_timeout(mDb.get(), static_cast<int>(busyTimeout().count()));
        return true;
    }
    mKept.clear();
    mDb.reset();
    if (::stat(path.c_str(), &st) != 0) {
        // A "-wal" or "-shm" without its database belongs to a file that is
        // gone; a new database of that name must not replay it.
        std::error_code ignored;
        std::filesystem::remove(path + "-wal", ignored);
        std::filesystem::remove(path + "-shm", ignored);
    }
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        mOpenFailure = openFailure(path, raw, rc);
        return false;
    }
    if (::stat(path.c_str(), &st) != 0) {
        mOpenFailure = std::strerror(errno);
        return false;
    }
    sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout().count()));
    // A commit appends to the log and syncs only at checkpoints: a few
    // syncs per hundred rows instead of several per row. A crash may lose
    // the last commits, as it may lose the received bytes they describe
    // (those are not synced either), but never leaves the file corrupt.
    sqlite3_exec(raw, "pragma journal_mode=WAL; pragma synchronous=NORMAL", nullptr, nullptr,
                 nullptr);
    mDb = std::move(db);
    mOpenPath = path;
    mOpenDevice = st.st_dev;
    mOpenInode = st.st_ino;
    return true;
}

SMPDbUtil::Session::Session(SMPDbUtil& owner) : mOwner(owner) {
    if (!owner.mLock.tryLockFor(busyTimeout())) {
        mFailure = "another statement held it past storage.busyTimeoutMs";
        return;
    }
    mLocked = true;
    if (owner.mDepth == 0 && !owner.openCurrent()) {
        mFailure = owner.mOpenFailure;
        return;
    }
    ++owner.mDepth;
    mDb = owner.mDb.get();
}

SMPDbUtil::Session::~Session() {
    if (mDb != nullptr) {
        --mOwner.mDepth;
    }
    if (mLocked) {
        mOwner.mLock.unlock();
    }
}

SMPDbUtil::Transaction::Transaction(SMPDbUtil& owner) : mSession(owner) {
    if (mSession && sqlite3_get_autocommit(mSession.db())) {
        // Immediate: the write lock is taken (or waited for) here, not half
        // way through the statements.
        mBegun =
            sqlite3_exec(mSession.db(), "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
}

SMPDbUtil::Transaction::~Transaction() {
    if (!mBegun) {
        return;
    }
    if (sqlite3_exec(mSession.db(), "commit", nullptr, nullptr, nullptr) != SQLITE_OK &&
        !sqlite3_get_autocommit(mSession.db())) {
        // Never left open: the next statements would wait for it.
        sqlite3_exec(mSession.db(), "rollback", nullptr, nullptr, nullptr);
    }
}

SMPDbUtil::Lease::Lease(SMPDbUtil& owner, const std::string& sql) {
    auto& kept = owner.mKept[sql];
    if (kept.statement && !kept.busy) {
        kept.busy = true;
        mBusy = &kept.busy;
        mStatement = kept.statement.get();
        return;
    }
    sqlite3_stmt* raw = nullptr;
    bool keep = !kept.statement;
    if (sqlite3_prepare_v3(owner.mDb.get(), sql.c_str(), static_cast<int>(sql.size()),
                           keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        if (keep) {
            owner.mKept.erase(sql);
        }
        return;
    }
    if (keep) {
        kept.statement.reset(raw);
        kept.busy = true;
        mBusy = &kept.busy;
    } else {
        mOwn.reset(raw);
    }
    mStatement = raw;
}

SMPDbUtil::Lease::~Lease() {
    if (mBusy != nullptr) {
        sqlite3_reset(mStatement);
        sqlite3_clear_bindings(mStatement);
        *mBusy = false;
    }
}

int SMPDbUtil::createDatabase(std::string* why) {
    getDatabasePath();
    // The parts that a process ended in the middle of a receive left go at
    // the start, with or without the history: no transfer runs now. Those
    // of a form a received file may have go only where the history says no
    // received file has the path; without it they stay.
    auto removeParts = [](const std::optional<std::set<std::string>>& received) {
        std::function<bool(const std::string&)> receivedAt;
        if (received) {
            receivedAt = [&received](const std::string& path) {
                return received->count(path) != 0;
            };
        }
        TpFileManager files;
        for (int type = 0; auto home = files.getReraveHomePathForType(type); ++type) {
            TpReceivedFile::removeLeftovers(*home, receivedAt);
        }
    };
    Session session(*this);
    if (!session) {
        if (why != nullptr) {
            *why = session.failure();
        }
        removeParts(std::nullopt);
        return 1;
    }
    // On a file that has the tables the batch stops at the first of them,
    // inside its transaction, which is rolled back here: its error tells
    // only when the tables are missing after it.
    char* batchError = nullptr;
    sqlite3_exec(session.db(), kSchema, nullptr, nullptr, &batchError);
    std::string failed = batchError != nullptr ? batchError : "";
    sqlite3_free(batchError);
    if (!sqlite3_get_autocommit(session.db())) {
        sqlite3_exec(session.db(), "rollback", nullptr, nullptr, nullptr);
    }
    int tables = 0;
    sqlite3_exec(
        session.db(),
        "select count(*) from sqlite_master where type = 'table' and name in "
        "('deviceInfo', 'taskInfo', 'fileInfo', 'cloudFile')",
        [](void* count, int, char** values, char**) {
            *static_cast<int*>(count) = values[0] != nullptr ? std::atoi(values[0]) : 0;
            return 0;
        },
        &tables, nullptr);
    if (tables != 4) {
        platform::logf("SMPDbUtil: cannot make the history's tables: %s", failed.c_str());
        if (why != nullptr) {
            *why = failed.empty() ? std::string("its tables are missing") : failed;
        }
        removeParts(std::nullopt);
        return 2;
    }
    // On its own, after the batch: the batch stops at the first table that
    // exists, so an index inside it would never reach an older file.
    sqlite3_exec(session.db(), kFileIndex, nullptr, nullptr, nullptr);
    sqlite3_exec(session.db(), kLocalPathIndex, nullptr, nullptr, nullptr);
    // The database is made ready when the process starts (or anew once the
    // cache clearing stopped every transfer): no file is being transferred
    // then, and rows that a killed process left running, waiting or offered
    // are marked failed, as a clean termination marks them.
    if (sqlite3_exec(session.db(), kFailUnfinished, nullptr, nullptr, nullptr) != SQLITE_OK) {
        platform::logf("SMPDbUtil: cannot mark unfinished files failed: %s",
                       sqlite3_errmsg(session.db()));
    }
    // And the hidden files those transfers were writing go with them; a
    // received file that has the name of a part stays.
    removeParts(receivedPartNames(session.db()));
    return 0;
}

bool SMPDbUtil::closeWhile(const std::function<void()>& work) {
    if (!mLock.tryLockFor(busyTimeout())) {
        return false;
    }
    if (mDepth == 0) {
        // The last connection to close folds the log into the file and
        // deletes "-wal" and "-shm" by name: done before the folder goes,
        // not after, so that nothing is left behind or removed twice.
        mKept.clear();
        mDb.reset();
        mOpenPath.clear();
    }
    if (work) {
        work();
    }
    mLock.unlock();
    return true;
}

bool SMPDbUtil::clearFolder(const std::function<bool()>& removal) {
    std::shared_ptr<SMPDbUtil> shared;
    {
        std::scoped_lock lock(gSharedMutex);
        shared = gShared;
    }
    if (!shared) {
        return removal();
    }
    bool removed = false;
    if (!shared->closeWhile([&] { removed = removal(); })) {
        return false;
    }
    return removed;
}

int SMPDbUtil::write(const std::string& sql, const std::vector<SqlValue>& values) {
    Session session(*this);
    if (!session) {
        return 1;
    }
    Lease statement(*this, sql);
    if (!statement.get() || !bindAll(statement.get(), values)) {
        return 1;
    }
    return sqlite3_step(statement.get()) == SQLITE_DONE ? 0 : 1;
}

bool SMPDbUtil::query(const std::string& sql, const std::vector<SqlValue>& values,
                      const RowReader& reader) {
    Session session(*this);
    if (!session) {
        return false;
    }
    Lease statement(*this, sql);
    if (!statement.get() || !bindAll(statement.get(), values)) {
        return false;
    }
    SqlRow row(statement.get());
    int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Nothing could be read at all (the file is held elsewhere): the
        // select failed, as a statement that could not be prepared.
        return false;
    }
    for (; rc == SQLITE_ROW; rc = sqlite3_step(statement.get())) {
        reader(row);
    }
    return true;
}

int SMPDbUtil::insert(const DbOperationDelegate& table) {
    return write("INSERT OR REPLACE INTO " + table.tableName() + " (" + table.fieldsString() +
                     ") VALUES (" + table.queryString() + ")",
                 table.values());
}

int SMPDbUtil::update(const DbOperationDelegate& table, const SqlCondition& conditions) {
    return write("UPDATE " + table.tableName() + " SET " + table.updateString() +
                     " where 1=1 and " + orAll(conditions.text),
                 joined(table.values(), conditions.values));
}

int SMPDbUtil::deleteConditions(const DbOperationDelegate& table, const SqlCondition& conditions) {
    return write("DELETE FROM " + table.tableName() + " where 1=1 and " + orAll(conditions.text),
                 conditions.values);
}

bool SMPDbUtil::select(const DbOperationDelegate& table, const SqlCondition& conditions,
                       const RowReader& reader) {
    // Rows in the order they were stored, also where an index finds them.
    return query("select * from " + table.tableName() + " where 1=1 and " + orAll(conditions.text) +
                     " order by id",
                 conditions.values, reader);
}

bool SMPDbUtil::selectDistinctByField(const DbOperationDelegate& table, const std::string& field,
                                      const RowReader& reader) {
    // A column name cannot be bound; only the table's own names are taken.
    if (!isColumnOf(table, field)) {
        return false;
    }
    const std::string name = table.tableName();
    return query("select * from " + name + " where id in(select max(id) from " + name +
                     " group by " + field + ") order by id",
                 {}, reader);
}

int SMPDbUtil::insertSet(const std::string& tableName, const std::vector<std::string>& tableFields,
                         const std::vector<std::shared_ptr<DbOperationDelegate>>& valueSets) {
    if (valueSets.empty()) {
        return 1;
    }
    Session session(*this);
    if (!session) {
        return 20;
    }
    int last = SQLITE_ERROR;
    for (const auto& record : valueSets) {
        if (!record) {
            last = SQLITE_ERROR;
            continue;
        }
        auto statement = prepare(session.db(), "INSERT INTO " + tableName + " (" +
                                                   retriveSqlString(tableFields) + ") VALUES (" +
                                                   record->queryString() + ")");
        last = statement && bindAll(statement.get(), record->values())
                   ? sqlite3_step(statement.get())
                   : SQLITE_ERROR;
    }
    return last == SQLITE_DONE ? 0 : 20;
}

std::string SMPDbUtil::retriveSqlString(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) {
        text += ", " + item;
    }
    if (!text.empty()) {
        text.erase(0, 1);
    }
    return text;
}

std::string SMPDbUtil::stringFromDate(std::chrono::system_clock::time_point date) {
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::optional<std::chrono::system_clock::time_point> SMPDbUtil::dateFromString(const Text& text) {
    if (!text) {
        return std::nullopt;
    }
    std::tm local{};
    int consumed = 0;
    if (std::sscanf(text->c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != text->size()) {
        return std::nullopt;
    }
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return fmDateFromTime(seconds);
}
