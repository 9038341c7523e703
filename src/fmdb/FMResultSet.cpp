/*
 * Turns the rows of one prepared SQLite statement into C++ values. A caller loops on next(), and
 * the column readers work on the row the last successful call left current. When the rows end or a
 * step fails, next() calls close(), which gives the statement back and detaches the cursor from
 * its connection. From then on handle() is null, so columnCount() is 0 and the readers fall back
 * to their empty values. The by-name readers only translate the name to an index and hand over to
 * the by-index ones.
 */
#include "fmdb/FMResultSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "fmdb/FMBusyRetry.h"
#include "fmdb/FMDatabase.h"
#include "fmdb/FMStatement.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"

namespace {

using platform::toLower;

}  // namespace

std::shared_ptr<FMResultSet> FMResultSet::resultSetWithStatement(
    std::shared_ptr<FMStatement> statement, FMDatabase* parentDB) {
    return std::make_shared<FMResultSet>(std::move(statement), parentDB);
}

// The connection is held as a plain pointer and is not owned, so it must outlive the cursor or be
// cleared with setParentDB(). The statement is shared.
FMResultSet::FMResultSet(std::shared_ptr<FMStatement> statement, FMDatabase* parentDB)
    : mParentDB(parentDB), mStatement(std::move(statement)) {}

FMResultSet::~FMResultSet() {
    close();
}

// Null both after close() and when the shared FMStatement has itself been closed by another
// holder, so callers test the result or go through hasColumn().
sqlite3_stmt* FMResultSet::handle() const {
    return mStatement ? mStatement->statement() : nullptr;
}

void FMResultSet::close() {
    if (mStatement) {
        // Reset first: a statement kept in the connection's cache is reused.
        mStatement->reset();
        // Drops only this cursor's share; the handle lives on while another owner holds the same
        // FMStatement.
        mStatement.reset();
    }
    if (mParentDB != nullptr) {
        // The member is cleared before the call, so a close() made again from inside
        // resultSetDidClose() finds nothing left to do.
        FMDatabase* parent = mParentDB;
        mParentDB = nullptr;
        parent->resultSetDidClose(this);
    }
}

// True means a row is current. False covers both the ordinary end and a failure, and only the
// failure is logged; either way the cursor is closed, so one more call after false takes the
// misuse branch below.
bool FMResultSet::next() {
    sqlite3_stmt* statement = handle();
    if (statement == nullptr) {
        platform::logf("Error calling sqlite3_step (%d: %s) rs", SQLITE_MISUSE,
                       sqlite3_errstr(SQLITE_MISUSE));
        close();
        return false;
    }
    // A cursor without a connection gets a timeout of 0 and no path.
    FMBusyRetry busy(mParentDB ? mParentDB->busyRetryTimeout() : 0,
                     mParentDB ? mParentDB->databasePath() : std::nullopt);
    int rc;
    for (;;) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        // A locked statement is reset before it is stepped again, while a busy one is simply
        // stepped again. sqlite3_reset repeats the code of the failed step, so SQLITE_LOCKED is
        // the expected answer here and not a new error.
        if (rc == SQLITE_LOCKED) {
            int reset = sqlite3_reset(statement);
            if (reset != SQLITE_LOCKED) {
                platform::logf("Unexpected result from sqlite3_reset (%d) rs", reset);
            }
        }
        // When no further try is granted, rc still holds the busy or locked code and goes through
        // the error report below.
        if (!busy.tryAgain("next", __LINE__)) {
            break;
        }
    }
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        // Fetched before close(), which clears mParentDB and with it the way to the connection's
        // message.
        std::string message =
            mParentDB ? mParentDB->lastErrorMessage() : std::string(sqlite3_errstr(rc));
        if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
            platform::logf("Error calling sqlite3_step (%d: %s) rs", rc, message.c_str());
        } else {
            platform::logf("Unknown error calling sqlite3_step (%d: %s) rs", rc, message.c_str());
        }
    }
    close();
    return false;
}

// The code compared belongs to the connection, not to this statement. False once the cursor is
// closed, since the parent is gone by then.
bool FMResultSet::hasAnotherRow() {
    return mParentDB != nullptr && mParentDB->lastErrorCode() == SQLITE_ROW;
}

int FMResultSet::columnCount() {
    sqlite3_stmt* statement = handle();
    return statement ? sqlite3_column_count(statement) : 0;
}

// Guards the SQLite column calls, whose result is undefined for an index out of range. It also
// turns away the -1 of an unknown name and, through a count of 0, a closed cursor.
bool FMResultSet::hasColumn(int columnIdx) {
    return columnIdx >= 0 && columnIdx < columnCount();
}

const std::map<std::string, int, std::less<>>& FMResultSet::columnNameToIndexMap() {
    sqlite3_stmt* statement = handle();
    // Built on first use and then kept, even after close(). Columns "ID", "Name", "id" give id=2
    // and name=1. Without a statement the flag stays unset, so the map can still be built later.
    if (!mColumnNamesSetup && statement != nullptr) {
        int count = sqlite3_column_count(statement);
        for (int i = 0; i < count; ++i) {
            // A later column whose name repeats an earlier one replaces it.
            mColumnNameToIndexMap[toLower(sqlite3_column_name(statement, i))] = i;
        }
        mColumnNamesSetup = true;
    }
    return mColumnNameToIndexMap;
}

int FMResultSet::columnIndexForName(std::string_view columnName) {
    std::string name = toLower(columnName);
    const auto& map = columnNameToIndexMap();
    auto it = map.find(name);
    if (it != map.end()) {
        return it->second;
    }
    platform::logf("Warning: I could not find the column named '%s'.", name.c_str());
    return -1;
}

Text FMResultSet::columnNameForIndex(int columnIdx) {
    if (!hasColumn(columnIdx)) {
        return std::nullopt;
    }
    return std::string(sqlite3_column_name(handle(), columnIdx));
}

// SQLite converts other types and keeps the low 32 bits of a wide integer: 4294967298 reads as 2,
// so large values need the 64-bit readers. NULL reads as 0, the same as a missing column.
int FMResultSet::intForColumnIndex(int columnIdx) {
    return hasColumn(columnIdx) ? sqlite3_column_int(handle(), columnIdx) : 0;
}

long FMResultSet::longForColumnIndex(int columnIdx) {
    return hasColumn(columnIdx) ? static_cast<long>(sqlite3_column_int64(handle(), columnIdx)) : 0;
}

long long FMResultSet::longLongIntForColumnIndex(int columnIdx) {
    return hasColumn(columnIdx) ? sqlite3_column_int64(handle(), columnIdx) : 0;
}

// Reinterprets the signed 64 bits: a stored -1 reads as 18446744073709551615.
unsigned long long FMResultSet::unsignedLongLongIntForColumnIndex(int columnIdx) {
    return static_cast<unsigned long long>(longLongIntForColumnIndex(columnIdx));
}

// Goes through the integer reading, so 0.5 and the text "true" both become 0 and read as false.
bool FMResultSet::boolForColumnIndex(int columnIdx) {
    return intForColumnIndex(columnIdx) != 0;
}

double FMResultSet::doubleForColumnIndex(int columnIdx) {
    return hasColumn(columnIdx) ? sqlite3_column_double(handle(), columnIdx) : 0.0;
}

// A missing column counts as NULL, which lets the readers below cover both cases with one test.
bool FMResultSet::columnIndexIsNull(int columnIdx) {
    return !hasColumn(columnIdx) || sqlite3_column_type(handle(), columnIdx) == SQLITE_NULL;
}

Text FMResultSet::stringForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx)) {
        return std::nullopt;
    }
    const auto* text = sqlite3_column_text(handle(), columnIdx);
    if (text == nullptr) {
        return std::nullopt;
    }
    // The length is asked after sqlite3_column_text, because that call may convert the value and
    // change its size. Passing the length also keeps zero bytes inside the text.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(handle(), columnIdx)));
}

const char* FMResultSet::UTF8StringForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx)) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(sqlite3_column_text(handle(), columnIdx));
}

// NULL gives none, which keeps it apart from a stored 0, the date 1970-01-01.
std::optional<FMDate> FMResultSet::dateForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx)) {
        return std::nullopt;
    }
    return fmDateFromSeconds(sqlite3_column_double(handle(), columnIdx));
}

std::optional<std::span<const std::uint8_t>> FMResultSet::dataNoCopyForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx)) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle(), columnIdx));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle(), columnIdx));
    // SQLite returns a null pointer for a BLOB of length zero. An empty view is returned so that
    // it stays distinct from the none of a NULL column.
    if (bytes == nullptr) {
        return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(bytes, size);
}

// Copies the bytes, so the result outlives the current row and the cursor.
std::optional<FMBlob> FMResultSet::dataForColumnIndex(int columnIdx) {
    auto bytes = dataNoCopyForColumnIndex(columnIdx);
    if (!bytes) {
        return std::nullopt;
    }
    return FMBlob(bytes->begin(), bytes->end());
}

FMValue FMResultSet::objectForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx)) {
        return FMNull{};
    }
    // The type is read before any reader runs, since SQLite leaves it undefined once a value has
    // been converted.
    switch (sqlite3_column_type(handle(), columnIdx)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(longLongIntForColumnIndex(columnIdx));
        case SQLITE_FLOAT:
            return doubleForColumnIndex(columnIdx);
        case SQLITE_BLOB:
            // NULL was ruled out above and an empty BLOB yields an empty vector, so the optional
            // holds a value here.
            return *dataForColumnIndex(columnIdx);
        default:
            return stringForColumnIndex(columnIdx);
    }
}

// With a column "Age", the names "AGE" and "age" both find it. An unknown name becomes -1, which
// hasColumn() refuses, so the result is 0 plus a logged warning.
int FMResultSet::intForColumn(std::string_view columnName) {
    return intForColumnIndex(columnIndexForName(columnName));
}

long FMResultSet::longForColumn(std::string_view columnName) {
    return longForColumnIndex(columnIndexForName(columnName));
}

long long FMResultSet::longLongIntForColumn(std::string_view columnName) {
    return longLongIntForColumnIndex(columnIndexForName(columnName));
}

unsigned long long FMResultSet::unsignedLongLongIntForColumn(std::string_view columnName) {
    return unsignedLongLongIntForColumnIndex(columnIndexForName(columnName));
}

bool FMResultSet::boolForColumn(std::string_view columnName) {
    return boolForColumnIndex(columnIndexForName(columnName));
}

double FMResultSet::doubleForColumn(std::string_view columnName) {
    return doubleForColumnIndex(columnIndexForName(columnName));
}

Text FMResultSet::stringForColumn(std::string_view columnName) {
    return stringForColumnIndex(columnIndexForName(columnName));
}

const char* FMResultSet::UTF8StringForColumnName(std::string_view columnName) {
    return UTF8StringForColumnIndex(columnIndexForName(columnName));
}

std::optional<FMDate> FMResultSet::dateForColumn(std::string_view columnName) {
    return dateForColumnIndex(columnIndexForName(columnName));
}

std::optional<FMBlob> FMResultSet::dataForColumn(std::string_view columnName) {
    return dataForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::span<const std::uint8_t>> FMResultSet::dataNoCopyForColumn(
    std::string_view columnName) {
    return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}

bool FMResultSet::columnIsNull(std::string_view columnName) {
    return columnIndexIsNull(columnIndexForName(columnName));
}

FMValue FMResultSet::objectForColumnName(std::string_view columnName) {
    return objectForColumnIndex(columnIndexForName(columnName));
}

std::optional<FMDictionary> FMResultSet::resultDict() {
    sqlite3_stmt* statement = handle();
    // sqlite3_data_count is 0 when no row is current, whereas the column count stays positive;
    // that is why the former is tested.
    if (statement == nullptr || sqlite3_data_count(statement) < 1) {
        platform::logLine("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    FMDictionary row;
    for (const auto& [name, index] : columnNameToIndexMap()) {
        row[name] = objectForColumnIndex(index);
    }
    return row;
}

std::optional<FMDictionary> FMResultSet::resultDictionary() {
    sqlite3_stmt* statement = handle();
    if (statement == nullptr || sqlite3_data_count(statement) < 1) {
        platform::logLine("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    FMDictionary row;
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // Names keep their case, so "ID" and "id" make two entries here but one in resultDict().
        // For identical names the later column wins.
        row[sqlite3_column_name(statement, i)] = objectForColumnIndex(i);
    }
    return row;
}

void FMResultSet::kvcMagic(
    const std::function<void(const std::string& name, const std::string& text)>& setValue) {
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // Values arrive as text, so the integer 42 is passed as "42". The text ends at its first
        // zero byte, as no length goes with the pointer.
        if (const char* text = UTF8StringForColumnIndex(i)) {
            setValue(sqlite3_column_name(handle(), i), text);
        }
    }
}
