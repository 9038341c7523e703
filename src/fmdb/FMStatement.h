#pragma once

#include <string>

struct sqlite3_stmt;

// Owns one prepared statement: the handle is finalized when the statement is
// closed or ends. A connection may keep it in its cache and a cursor may hold
// it at the same time; both share it.
class FMStatement {
public:
    FMStatement() = default;
    explicit FMStatement(sqlite3_stmt* statement) : mStatement(statement) {}
    ~FMStatement();
    FMStatement(const FMStatement&) = delete;
    FMStatement& operator=(const FMStatement&) = delete;

    // Finalizes the handle and empties it.
    void close();
    // Resets the handle when there is one.
    void reset();

    sqlite3_stmt* statement() const { return mStatement; }
    // Takes ownership of the handle, finalizing the one held before.
    void setStatement(sqlite3_stmt* statement);
    const std::string& query() const { return mQuery; }
    void setQuery(std::string query) { mQuery = std::move(query); }
    long useCount() const { return mUseCount; }
    void setUseCount(long count) { mUseCount = count; }

    // "<FMStatement: address> N hit(s) for query SQL".
    std::string description() const;

private:
    sqlite3_stmt* mStatement = nullptr;
    std::string mQuery;
    long mUseCount = 0;
};
