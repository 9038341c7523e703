#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

// The entries of the reply cache: one SQLite table "BpTable" of id, url,
// body path, date and login flag. Every value is bound, never spliced into
// the statement text.
class BpTable {
public:
    static constexpr const char* kTableName = "BpTable";

    // Opens (creating when missing) the database; without a database every
    // lookup finds nothing and every write fails.
    explicit BpTable(const std::filesystem::path& databasePath);
    ~BpTable();
    BpTable(const BpTable&) = delete;
    BpTable& operator=(const BpTable&) = delete;

    bool isOpen() const { return mDb != nullptr; }
    bool isFirstCreate() const { return mIsFirstCreate; }
    void closeDatabase();

    bool exists(const std::string& id);
    std::optional<std::string> path(const std::string& id);
    std::optional<std::string> date(const std::string& id);
    bool insert(const std::string& id, const std::string& url, const std::string& path,
                const std::optional<std::string>& date, bool isLogin);
    bool updateDate(const std::string& id, const std::string& date);

private:
    std::optional<std::string> selectText(const char* sql, const std::string& id, bool* found);

    sqlite3* mDb = nullptr;
    bool mIsFirstCreate = false;
};
