/*
 * Manages the life of one SQLite prepared statement: close() finalizes the handle and nulls it, so
 * repeating it is harmless, while reset() keeps it for another run.
 */
#include "fmdb/FMStatement.h"

#include <sqlite3.h>

#include <cstdio>

FMStatement::~FMStatement() {
    close();
}

void FMStatement::close() {
    if (mStatement != nullptr) {
        sqlite3_finalize(mStatement);
        mStatement = nullptr;
    }
}

void FMStatement::reset() {
    if (mStatement != nullptr) {
        sqlite3_reset(mStatement);
    }
}

void FMStatement::setStatement(sqlite3_stmt* statement) {
    // Without this test, setting the handle already held would finalize it and then keep it.
    if (statement != mStatement) {
        close();
        mStatement = statement;
    }
}

std::string FMStatement::description() const {
    char self[48];
    std::snprintf(self, sizeof self, "<FMStatement: %p>", static_cast<const void*>(this));
    return std::string(self) + " " + std::to_string(mUseCount) + " hit(s) for query " + mQuery;
}
