#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Text.h"
#include "fmdb/FMValue.h"

struct sqlite3_stmt;
class FMDatabase;
class FMStatement;

// The cursor of one query: walks the rows of its prepared statement with
// next() and reads the current row's columns by index (from 0) or by name
// (compared lower-cased). A column that does not exist reads as nothing:
// texts, dates and bytes as none, numbers as 0, objects as the null object.
//
// Used by the thread that ran the query, while its connection is not used
// by another thread.
class FMResultSet {
public:
    static std::shared_ptr<FMResultSet> resultSetWithStatement(
        std::shared_ptr<FMStatement> statement, FMDatabase* parentDB);
    FMResultSet(std::shared_ptr<FMStatement> statement, FMDatabase* parentDB);
    ~FMResultSet();
    FMResultSet(const FMResultSet&) = delete;
    FMResultSet& operator=(const FMResultSet&) = delete;

    // Resets and lets go of the statement and tells the connection; a second
    // close does nothing more.
    void close();
    bool next();
    bool hasAnotherRow();
    int columnCount();

    // -1 (after a logged warning) for a name the statement lacks.
    int columnIndexForName(std::string_view columnName);
    Text columnNameForIndex(int columnIdx);

    int intForColumn(std::string_view columnName);
    int intForColumnIndex(int columnIdx);
    long longForColumn(std::string_view columnName);
    long longForColumnIndex(int columnIdx);
    long long longLongIntForColumn(std::string_view columnName);
    long long longLongIntForColumnIndex(int columnIdx);
    unsigned long long unsignedLongLongIntForColumn(std::string_view columnName);
    unsigned long long unsignedLongLongIntForColumnIndex(int columnIdx);
    bool boolForColumn(std::string_view columnName);
    bool boolForColumnIndex(int columnIdx);
    double doubleForColumn(std::string_view columnName);
    double doubleForColumnIndex(int columnIdx);
    Text stringForColumn(std::string_view columnName);
    Text stringForColumnIndex(int columnIdx);
    // The column's own UTF-8 bytes, valid until the next next() or close().
    const char* UTF8StringForColumnName(std::string_view columnName);
    const char* UTF8StringForColumnIndex(int columnIdx);
    std::optional<FMDate> dateForColumn(std::string_view columnName);
    std::optional<FMDate> dateForColumnIndex(int columnIdx);
    std::optional<FMBlob> dataForColumn(std::string_view columnName);
    std::optional<FMBlob> dataForColumnIndex(int columnIdx);
    // A view of the column's bytes, valid until the next next() or close().
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view columnName);
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIdx);
    bool columnIsNull(std::string_view columnName);
    bool columnIndexIsNull(int columnIdx);
    // INTEGER as a 64-bit integer, FLOAT as a double, BLOB as bytes, NULL as
    // the null object, anything else as text.
    FMValue objectForColumnName(std::string_view columnName);
    FMValue objectForColumnIndex(int columnIdx);

    // The current row keyed by lower-cased column name; none (after a logged
    // warning) when there is no current row.
    std::optional<FMDictionary> resultDict();
    // The current row keyed by the column names as declared.
    std::optional<FMDictionary> resultDictionary();
    // Hands every column whose text is not NULL to the setter, by name.
    void kvcMagic(
        const std::function<void(const std::string& name, const std::string& text)>& setValue);

    const std::string& query() const { return mQuery; }
    void setQuery(std::string query) { mQuery = std::move(query); }
    const std::map<std::string, int, std::less<>>& columnNameToIndexMap();
    const std::shared_ptr<FMStatement>& statement() const { return mStatement; }
    void setStatement(std::shared_ptr<FMStatement> statement) { mStatement = std::move(statement); }
    void setParentDB(FMDatabase* parentDB) { mParentDB = parentDB; }

    // Reads column 0 with the getter, then closes the cursor.
    template <typename Getter>
    auto takeFirstColumn(Getter getter) {
        auto value = (this->*getter)(0);
        close();
        return value;
    }

private:
    sqlite3_stmt* handle() const;
    bool hasColumn(int columnIdx);

    FMDatabase* mParentDB = nullptr;
    std::shared_ptr<FMStatement> mStatement;
    std::string mQuery;
    std::map<std::string, int, std::less<>> mColumnNameToIndexMap;
    bool mColumnNamesSetup = false;
};
