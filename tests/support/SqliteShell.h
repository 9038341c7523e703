#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Runs SQL through the sqlite3 command-line shell on a database file, as an
// independent reader of what the code wrote, and returns its output: one
// line per row, columns joined by "|". Sets status to the shell's exit code
// when given.
std::string sqliteShell(const std::filesystem::path& database, const std::string& sql,
                        int* status = nullptr);

}  // namespace testing_support
