/*
 * Wraps one SQLite connection and the prepared statements that read and write cache entries. The
 * constructor opens the file and creates the table when the file is new; after that each operation
 * prepares a statement, binds its values, steps it once and finalizes it on return. A null mDb
 * stands for a database that failed to open or was closed, and prepare() turns it into an ordinary
 * failure, so callers need no check of their own.
 */
#include "cloud/cache/BpTable.h"

#include <memory>

#include "platform/Log.h"

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    return Statement(statement);
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the text may go away before the statement is
// stepped. Indexes count from 1.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

}  // namespace

BpTable::BpTable(const std::filesystem::path& databasePath) {
    std::error_code ec;
    // Has to be asked before the open, which creates a missing file and would make the answer
    // always yes.
    bool existed = std::filesystem::exists(databasePath, ec);
    if (sqlite3_open_v2(databasePath.c_str(), &mDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // The name begins with ':', which vfat and exFAT refuse: the reason
        // says so.
        platform::logf("cloud cache: cannot open %s: %s", databasePath.c_str(),
                       mDb != nullptr ? sqlite3_errmsg(mDb) : "out of memory");
        // SQLite usually hands out a handle even when opening fails, and it must be closed all the
        // same. The message above is read first because it belongs to that handle.
        closeDatabase();
        return;
    }
    if (!existed) {
        mIsFirstCreate = true;
        const char* create =
            "CREATE TABLE BpTable (id text PRIMARY KEY, url text, path text, date text, "
            "islogin int)";
        if (sqlite3_exec(mDb, create, nullptr, nullptr, nullptr) != SQLITE_OK) {
            platform::logf("cloud cache: cannot create its table: %s", sqlite3_errmsg(mDb));
        }
    }
}

BpTable::~BpTable() {
    closeDatabase();
}

void BpTable::closeDatabase() {
    if (mDb != nullptr) {
        sqlite3_close_v2(mDb);
        // Clearing the pointer makes a second close harmless, including the one from the
        // destructor, and makes later operations fail in prepare().
        mDb = nullptr;
    }
}

// Tells a missing row from an empty column: for an entry inserted without a date, found is true
// and the result is still nullopt.
std::optional<std::string> BpTable::selectText(const char* sql, const std::string& id,
                                               bool* found) {
    *found = false;
    auto statement = prepare(mDb, sql);
    if (!statement) {
        return std::nullopt;
    }
    bindText(statement.get(), 1, id);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    *found = true;
    const auto* text = sqlite3_column_text(statement.get(), 0);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Copied out because the column's memory is released when the statement is finalized on
    // return.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
}

bool BpTable::exists(const std::string& id) {
    bool found = false;
    selectText("SELECT id FROM BpTable WHERE id = ?", id, &found);
    return found;
}

std::optional<std::string> BpTable::path(const std::string& id) {
    bool found = false;
    return selectText("SELECT path FROM BpTable WHERE id = ?", id, &found);
}

std::optional<std::string> BpTable::date(const std::string& id) {
    bool found = false;
    return selectText("SELECT date FROM BpTable WHERE id = ?", id, &found);
}

bool BpTable::insert(const std::string& id, const std::string& url, const std::string& path,
                     const std::optional<std::string>& date, bool isLogin) {
    auto statement =
        prepare(mDb, "INSERT INTO BpTable (id,url,path,date,islogin) VALUES(?,?,?,?,?)");
    if (!statement) {
        return false;
    }
    bindText(statement.get(), 1, id);
    bindText(statement.get(), 2, url);
    bindText(statement.get(), 3, path);
    if (date) {
        bindText(statement.get(), 4, *date);
    } else {
        sqlite3_bind_null(statement.get(), 4);
    }
    sqlite3_bind_int(statement.get(), 5, isLogin ? 1 : 0);
    // An id already in the table violates the primary key, so the step fails and the old row stays
    // as it was.
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}

bool BpTable::updateDate(const std::string& id, const std::string& date) {
    auto statement = prepare(mDb, "UPDATE BpTable SET date = ? WHERE id = ?");
    if (!statement) {
        return false;
    }
    bindText(statement.get(), 1, date);
    bindText(statement.get(), 2, id);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so true does not prove that the
    // entry exists.
    return sqlite3_step(statement.get()) == SQLITE_DONE;
}
