#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/Text.h"
#include "fmdb/FMError.h"

class FMDatabase;

// Runs every piece of work on one connection, one block at a time; the
// calling thread waits for its block. A block must not call its own queue:
// such a call is refused with a logged warning.
class FMDatabaseQueue {
    struct Token {};

public:
    using DatabaseBlock = std::function<void(const std::shared_ptr<FMDatabase>& db)>;
    using TransactionBlock =
        std::function<void(const std::shared_ptr<FMDatabase>& db, bool& rollback)>;

    // A queue over an opened connection to the file, or none when the file
    // cannot be opened.
    static std::shared_ptr<FMDatabaseQueue> databaseQueueWithPath(Text path);
    FMDatabaseQueue(Token, Text path, std::shared_ptr<FMDatabase> db);
    FMDatabaseQueue(const FMDatabaseQueue&) = delete;
    FMDatabaseQueue& operator=(const FMDatabaseQueue&) = delete;

    const Text& path() const { return mPath; }
    // Closes and drops the connection; the next use opens the file again.
    void close();
    void inDatabase(const DatabaseBlock& block);
    // True when the work was committed, or rolled back as the block asked.
    // A transaction that cannot begin runs the block with no connection; one
    // that cannot commit is rolled back.
    bool inTransaction(const TransactionBlock& block);
    bool inDeferredTransaction(const TransactionBlock& block);
    bool beginTransaction(bool useDeferred, const TransactionBlock& block);
    // Inside a savepoint named "savePoint<n>" (n from a process-wide counter).
    std::optional<FMError> inSavePoint(const TransactionBlock& block);

private:
    // Runs the work as the queue's one block; false when refused.
    bool run(const std::function<void()>& work);
    std::shared_ptr<FMDatabase> database();

    const Text mPath;
    std::mutex mQueue;
    std::atomic<std::thread::id> mRunner;
    std::shared_ptr<FMDatabase> mDb;
};
