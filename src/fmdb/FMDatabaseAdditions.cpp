// Convenience queries of the connection.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "fmdb/FMBusyRetry.h"
#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"
#include "platform/TextUtil.h"

namespace {

using platform::toLower;

}  // namespace

// Steps the cursor once before handing it over, so the typed convenience queries can read column 0
// at once. An empty result is closed here and reported as none, just like a failed query.
std::shared_ptr<FMResultSet> FMDatabase::firstRow(std::string_view sql,
                                                  const std::vector<FMValue>& args) {
    auto rs = executeQueryWithArgumentsInArray(sql, args);
    if (!rs) {
        return nullptr;
    }
    if (!rs->next()) {
        rs->close();
        return nullptr;
    }
    return rs;
}

bool FMDatabase::tableExists(std::string_view tableName) {
    // Both sides are lowercased, so "Users" finds a table created as "users"; a view does not
    // count, its type being 'view'.
    auto rs =
        executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                     toLower(tableName));
    if (!rs) {
        return false;
    }
    bool found = rs->next();
    rs->close();
    return found;
}

std::shared_ptr<FMResultSet> FMDatabase::getSchema() {
    // Within one tbl_name, the descending type puts a table's row ahead of its indexes, since
    // 'table' sorts after 'index'.
    return executeQuery(
        "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
        "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY tbl_name, type DESC, name");
}

std::shared_ptr<FMResultSet> FMDatabase::getTableSchema(std::string_view tableName) {
    // The name comes from the caller: quoted as a literal, never pasted bare.
    return executeQuery("PRAGMA table_info(" + quotedName(tableName) + ")");
}

bool FMDatabase::columnExists(std::string_view tableName, std::string_view columnName) {
    std::string column = toLower(columnName);
    auto rs = getTableSchema(toLower(tableName));
    if (!rs) {
        return false;
    }
    // An unknown table gives no rows, so the answer stays false.
    bool found = false;
    while (rs->next()) {
        if (toLower(rs->stringForColumn("name").value_or("")) == column) {
            found = true;
            break;
        }
    }
    rs->close();
    return found;
}

// Compiles the statement without running it. A busy or locked database is retried while the retry
// helper allows; another failure fills the caller's slot, if there is one.
bool FMDatabase::validateSQL(std::string_view sql, FMError* error) {
    if (!databaseExists()) {
        return false;
    }
    FMBusyRetry busy(mBusyRetryTimeout, mDatabasePath);
    for (;;) {
        sqlite3_stmt* statement = nullptr;
        int rc =
            sqlite3_prepare_v2(mDb, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        // Finalizing before the result is examined keeps a retry from leaking a statement; after a
        // failed prepare the pointer is null, which SQLite ignores.
        sqlite3_finalize(statement);
        if (rc == SQLITE_OK) {
            return true;
        }
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && busy.tryAgain("validateSQL", __LINE__)) {
            continue;
        }
        if (error != nullptr) {
            *error = lastError();
        }
        return false;
    }
}
