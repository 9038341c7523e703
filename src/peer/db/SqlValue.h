#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/Text.h"

struct sqlite3_stmt;

// A value bound to one "?" of a statement: an integer or a text. Values
// never become part of the statement's text, so file and device names from
// peers cannot change what a statement does.
using SqlValue = std::variant<std::int64_t, std::string>;

// A missing text is stored as "(null)", as the history has always held it.
inline SqlValue sqlText(const Text& text) {
    return textOrNull(text);
}

// The condition after "where 1=1 and": SQL text written by the caller, with
// a "?" for each of its values. An empty text stands for "1=1".
struct SqlCondition {
    SqlCondition() = default;
    SqlCondition(const char* text) : text(text ? text : "") {}
    SqlCondition(std::string text) : text(std::move(text)) {}
    SqlCondition(std::string text, std::vector<SqlValue> values)
        : text(std::move(text)), values(std::move(values)) {}

    std::string text;
    std::vector<SqlValue> values;
};

// One row of a select, as a table's reader sees it. Columns count from 0
// (the id).
class SqlRow {
public:
    explicit SqlRow(sqlite3_stmt* statement) : mStatement(statement) {}

    // A NULL column is no text.
    Text text(int column) const;
    std::int64_t int64(int column) const;
    std::int32_t int32(int column) const;

private:
    sqlite3_stmt* mStatement;
};
