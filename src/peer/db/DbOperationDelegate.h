#pragma once

#include <string>
#include <vector>

#include "peer/db/SqlValue.h"

// What a table of the history database tells the database access object:
// its name, its columns, and the placeholders and values of the record it
// holds. Each table also answers its own typed selectItem(). Every
// operation is optional.
class DbOperationDelegate {
public:
    virtual ~DbOperationDelegate() = default;

    // Inserts the record the table holds; 0 for success.
    virtual int insertItem() { return 1; }
    // Rewrite or delete the rows that meet the condition; 0 for success.
    virtual int updateItem(const SqlCondition& /*conditions*/) { return 1; }
    virtual int deleteItem(const SqlCondition& /*conditions*/) { return 1; }

    virtual std::string tableName() const { return {}; }
    // The columns written, as " a, b, c ".
    virtual std::string fieldsString() const { return {}; }
    // One "?" per column, for VALUES (...).
    virtual std::string queryString() const { return {}; }
    // "a=?, b=?, ..." for UPDATE ... SET.
    virtual std::string updateString() const { return {}; }
    // The held record's values, in column order, for those placeholders.
    virtual std::vector<SqlValue> values() const { return {}; }
};
