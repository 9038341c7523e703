#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "peer/db/SMPDbUtil.h"
#include "support/TempDir.h"

namespace history_test {

// A fresh application home with a new, empty history database in it, made
// the way the application makes it at launch.
class HistoryDbHome {
public:
    HistoryDbHome() {
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        db = SMPDbUtil::defaultSMPDb();
        EXPECT_EQ(db->createDatabase(), 0);
    }
    ~HistoryDbHome() { SMPDbUtil::releaseDefault(); }

    std::string path() const { return db->databasePath(); }

    // The output of the sqlite3 command for the SQL, rows in list mode.
    std::string sql(const std::string& statement) const {
        int status = 0;
        std::string out = testing_support::runCommand(
            "sqlite3 -batch " + quote(path()) + " " + quote(statement), &status);
        EXPECT_EQ(status, 0) << statement;
        return out;
    }

    static std::string quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }

    testing_support::TempHome home;
    std::shared_ptr<SMPDbUtil> db;
};

// Local time as a fixed zone for the life of the scope.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            mSaved = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (mSaved) {
            ::setenv("TZ", mSaved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> mSaved;
};

}  // namespace history_test
