#pragma once

#include <memory>
#include <string>
#include <string_view>

class FMDatabase;

// Opens the photo-backup database and creates its tables by type.
//
// The folders come from the engine's folder layout unless given: the
// engine's database folder (which holds "old.db" beside the transfer
// history) and the folder and file name of the second photo-backup
// database.
class DBSupport {
public:
    struct Locations {
        std::string dbFolder;
        std::string photoBackupDbFolder;
        std::string photoBackupDbName;
    };

    // The photo-backup database's file in the engine's database folder.
    static constexpr std::string_view kDbName = "old.db";
    // Table types of createTables().
    static constexpr int kHistoryTable = 1;
    static constexpr int kFileTable = 2;
    static constexpr int kTaskTables = 3;

    // The engine's own folders (TpFileManager).
    DBSupport();
    explicit DBSupport(Locations locations);
    static Locations defaultLocations();

    // Creates the folder and opens (creating when missing) "old.db" in it;
    // none when it cannot be opened. The connection is not kept alive here:
    // the caller holds it.
    std::shared_ptr<FMDatabase> createDB();
    // The connection createDB opened, while someone still holds it.
    std::shared_ptr<FMDatabase> getDB() const { return g_db.lock(); }
    // 1: HistoryTable; 2: FileTable; 3: TaskTable and TaskFileTable; any
    // other type, or no connection: nothing.
    void createTables(const std::shared_ptr<FMDatabase>& db, int type);
    void createHistoryTable(const std::shared_ptr<FMDatabase>& db);
    void createFileTable(const std::shared_ptr<FMDatabase>& db);
    void createTaskTable(const std::shared_ptr<FMDatabase>& db);
    void createTaskFileTable(const std::shared_ptr<FMDatabase>& db);
    // As createDB, for the second photo-backup database.
    std::shared_ptr<FMDatabase> createDBByPhotoBackup();
    static void CloseDB(const std::shared_ptr<FMDatabase>& db);

private:
    std::shared_ptr<FMDatabase> openIn(const std::string& folder, std::string_view name);

    Locations mLocations;
    std::weak_ptr<FMDatabase> g_db;
};
