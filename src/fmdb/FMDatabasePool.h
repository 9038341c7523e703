#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMError.h"

class FMDatabase;
class FMDatabasePool;

// Asked before a new or idle connection is handed out.
class FMDatabasePoolDelegate {
public:
    virtual ~FMDatabasePoolDelegate() = default;
    // False refuses the connection: the pool closes it and hands out none.
    virtual bool databasePool(FMDatabasePool& /*pool*/, FMDatabase& /*database*/) { return true; }
};

// Hands out open connections to one file, any thread taking and returning
// them; a connection handed out is used by one thread until it is put back.
// The two lists change only under the pool's lock.
class FMDatabasePool {
public:
    using DatabaseBlock = std::function<void(const std::shared_ptr<FMDatabase>& db)>;
    using TransactionBlock =
        std::function<void(const std::shared_ptr<FMDatabase>& db, bool& rollback)>;

    static std::shared_ptr<FMDatabasePool> databasePoolWithPath(Text path);
    explicit FMDatabasePool(Text path);
    FMDatabasePool(const FMDatabasePool&) = delete;
    FMDatabasePool& operator=(const FMDatabasePool&) = delete;

    const Text& path() const { return mPath; }
    void setDelegate(std::weak_ptr<FMDatabasePoolDelegate> delegate);
    // 0 means no limit.
    unsigned maximumNumberOfDatabasesToCreate() const;
    void setMaximumNumberOfDatabasesToCreate(unsigned maximum);

    void executeLocked(const std::function<void()>& block);

    // An open connection, or none (limit reached, open failed, refused).
    std::shared_ptr<FMDatabase> db();
    // False (after a logged "Database already in pool") for a connection
    // already idle in the pool.
    bool pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& db);

    // The block receives no connection when none can be had; then no
    // statement of the pool's own runs.
    void inDatabase(const DatabaseBlock& block);
    // True when the work was committed, or rolled back as the block asked.
    // A transaction that cannot begin runs the block with no connection; one
    // that cannot commit is rolled back.
    bool inTransaction(const TransactionBlock& block);
    bool inDeferredTransaction(const TransactionBlock& block);
    bool beginTransaction(bool useDeferred, const TransactionBlock& block);
    // Inside a savepoint named "savePoint<n>" (n from a process-wide counter).
    std::optional<FMError> inSavePoint(const TransactionBlock& block);

    std::size_t countOfCheckedInDatabases();
    std::size_t countOfCheckedOutDatabases();
    std::size_t countOfOpenDatabases();
    // Empties both lists; a connection closes when its last holder lets go.
    void releaseAllDatabases();

private:
    const Text mPath;
    mutable std::mutex mLock;
    std::vector<std::shared_ptr<FMDatabase>> mDatabaseInPool;
    std::vector<std::shared_ptr<FMDatabase>> mDatabaseOutPool;
    std::weak_ptr<FMDatabasePoolDelegate> mDelegate;
    unsigned mMaximumNumberOfDatabasesToCreate = 0;
};
