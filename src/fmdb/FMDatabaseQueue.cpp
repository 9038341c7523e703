/*
 * Serializes work on a single connection: callers' blocks go through run(), which holds the
 * queue's lock and executes them on the calling thread. Inside run(), database() supplies the
 * connection, reopening it if close() has dropped it. The transaction and savepoint methods hand
 * the actual work to FMDatabase and carry its result out of the lambda.
 */
#include "fmdb/FMDatabaseQueue.h"

#include <string>

#include "fmdb/FMDatabase.h"
#include "platform/Log.h"

namespace {

// The process-wide counter behind the queue's savepoint names.
std::atomic<long> gQueueSavePointCounter{0};

}  // namespace

std::shared_ptr<FMDatabaseQueue> FMDatabaseQueue::databaseQueueWithPath(Text path) {
    // The path is passed on as a copy because it is still needed for the log line and for the
    // queue itself.
    auto db = FMDatabase::databaseWithPath(path);
    if (!db->open()) {
        platform::logf("Could not create database queue for path %s", textOrNull(path).c_str());
        return nullptr;
    }
    return std::make_shared<FMDatabaseQueue>(Token{}, std::move(path), std::move(db));
}

FMDatabaseQueue::FMDatabaseQueue(Token, Text path, std::shared_ptr<FMDatabase> db)
    : mPath(std::move(path)), mDb(std::move(db)) {}

bool FMDatabaseQueue::run(const std::function<void()>& work) {
    // A block calling its own queue would wait for itself for ever.
    if (mRunner.load() == std::this_thread::get_id()) {
        // Reading the runner before taking the lock is enough: it can equal this thread's id only
        // if this thread stored it.
        platform::logLine("FMDatabaseQueue: a block called its own queue; the call is refused");
        return false;
    }
    std::scoped_lock lock(mQueue);
    mRunner.store(std::this_thread::get_id());
    // Declared after the lock, so it is destroyed first: the runner is cleared while the lock is
    // still held, also when the work throws. Clearing it after unlocking could erase the id of the
    // next thread.
    struct Clear {
        std::atomic<std::thread::id>& runner;
        ~Clear() { runner.store(std::thread::id()); }
    } clear{mRunner};
    work();
    return true;
}

// May replace the stored connection, so it belongs inside run(), where the callers in this file
// invoke it. A failed reopen leaves the member empty, and the next call tries again.
std::shared_ptr<FMDatabase> FMDatabaseQueue::database() {
    if (!mDb) {
        auto db = FMDatabase::databaseWithPath(mPath);
        if (!db->open()) {
            platform::logf("FMDatabaseQueue could not reopen database for path %s",
                           textOrNull(mPath).c_str());
            return nullptr;
        }
        mDb = std::move(db);
    }
    return mDb;
}

void FMDatabaseQueue::close() {
    run([&] {
        if (mDb) {
            mDb->close();
            mDb.reset();
        }
    });
}

void FMDatabaseQueue::inDatabase(const DatabaseBlock& block) {
    run([&] {
        auto db = database();
        block(db);
        // Only a warning: cursors the block left open are not closed here.
        if (db && db->hasOpenResultSets()) {
            platform::logLine(
                "Warning: there is at least one open result set around after performing "
                "[FMDatabaseQueue inDatabase:]");
        }
    });
}

bool FMDatabaseQueue::inTransaction(const TransactionBlock& block) {
    return beginTransaction(false, block);
}

bool FMDatabaseQueue::inDeferredTransaction(const TransactionBlock& block) {
    return beginTransaction(true, block);
}

bool FMDatabaseQueue::beginTransaction(bool useDeferred, const TransactionBlock& block) {
    // Stays false when run() refuses a nested call, in which case the block has not run at all.
    bool done = false;
    run([&] { done = FMDatabase::runTransaction(database(), useDeferred, block); });
    return done;
}

std::optional<FMError> FMDatabaseQueue::inSavePoint(const TransactionBlock& block) {
    std::optional<FMError> error;
    run([&] {
        // Taken inside run(), so a refused call uses up no number.
        std::string name = "savePoint" + std::to_string(gQueueSavePointCounter.fetch_add(1));
        auto db = database();
        if (!db) {
            bool rollback = false;
            block(nullptr, rollback);
            return;
        }
        error = db->runInSavePoint(name, [&](bool& rollback) { block(db, rollback); });
    });
    return error;
}
