#pragma once

#include <sqlite3.h>

#include <memory>

// Owning handles of the SQLite library's connection and statement.
struct SqliteConnectionClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteStatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionClose>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalize>;
