#include "support/SqliteShell.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace testing_support {

namespace {

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace

std::string sqliteShell(const std::filesystem::path& database, const std::string& sql,
                        int* status) {
    // The SQL goes through a file, so that no quote in it meets the shell.
    TempDir scratch;
    auto script = scratch / "script.sql";
    {
        std::ofstream out(script);
        out << sql << "\n";
    }
    return runCommand("sqlite3 -batch " + shellQuoted(database.string()) + " < " +
                          shellQuoted(script.string()) + " 2>&1",
                      status);
}

}  // namespace testing_support
