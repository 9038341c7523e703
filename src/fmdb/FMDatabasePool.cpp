/*
 * Keeps connections in two lists, idle and in use, and moves them between the two under one lock.
 * db() reuses an idle connection or creates one within the limit, and pushDatabaseBackInPool()
 * makes it idle again. The block methods wrap that pair around the caller's work: take a
 * connection, run the block, put the connection back. The lock is not held while such a block
 * runs, so blocks on different threads can work at the same time on separate connections.
 */
#include "fmdb/FMDatabasePool.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "fmdb/FMDatabase.h"
#include "platform/Log.h"

namespace {

// The process-wide counter behind the pool's savepoint names.
std::atomic<long> gPoolSavePointCounter{0};

bool contains(const std::vector<std::shared_ptr<FMDatabase>>& list,
              const std::shared_ptr<FMDatabase>& db) {
    return std::find(list.begin(), list.end(), db) != list.end();
}

// Does nothing when the connection is not in the list; db() relies on this when a newly created
// connection fails before it was ever listed.
void remove(std::vector<std::shared_ptr<FMDatabase>>& list, const std::shared_ptr<FMDatabase>& db) {
    list.erase(std::remove(list.begin(), list.end(), db), list.end());
}

}  // namespace

std::shared_ptr<FMDatabasePool> FMDatabasePool::databasePoolWithPath(Text path) {
    return std::make_shared<FMDatabasePool>(std::move(path));
}

FMDatabasePool::FMDatabasePool(Text path) : mPath(std::move(path)) {}

void FMDatabasePool::setDelegate(std::weak_ptr<FMDatabasePoolDelegate> delegate) {
    std::scoped_lock lock(mLock);
    mDelegate = std::move(delegate);
}

unsigned FMDatabasePool::maximumNumberOfDatabasesToCreate() const {
    std::scoped_lock lock(mLock);
    return mMaximumNumberOfDatabasesToCreate;
}

void FMDatabasePool::setMaximumNumberOfDatabasesToCreate(unsigned maximum) {
    std::scoped_lock lock(mLock);
    mMaximumNumberOfDatabasesToCreate = maximum;
}

// The block runs with the pool's lock held, and the mutex is not recursive: calling db(), a count
// or another locking method of this pool from inside it would deadlock. The same holds for the
// delegate called from db().
void FMDatabasePool::executeLocked(const std::function<void()>& block) {
    std::scoped_lock lock(mLock);
    block();
}

std::shared_ptr<FMDatabase> FMDatabasePool::db() {
    // The delegate is asked under the lock: whether a connection may join the
    // pool is decided together with the lists.
    std::scoped_lock lock(mLock);
    std::shared_ptr<FMDatabase> db;
    if (!mDatabaseInPool.empty()) {
        // The connection returned last is taken first. It counts as in use from here on, so the
        // failure paths below have to take it out again.
        db = mDatabaseInPool.back();
        mDatabaseInPool.pop_back();
        mDatabaseOutPool.push_back(db);
    } else {
        // The limit matters only when nothing is idle. With a maximum of 3 and three connections
        // in use, 3 >= 3 refuses a fourth; with one of them idle, that one is reused and this
        // check is not reached.
        if (mMaximumNumberOfDatabasesToCreate > 0 &&
            mDatabaseInPool.size() + mDatabaseOutPool.size() >= mMaximumNumberOfDatabasesToCreate) {
            platform::logf("Maximum number of databases (%ld) has already been reached!",
                           static_cast<long>(mMaximumNumberOfDatabasesToCreate));
            return nullptr;
        }
        db = FMDatabase::databaseWithPath(mPath);
    }
    // A connection that cannot be opened or is refused leaves both lists, so
    // that the counts and the limit speak only of connections in use.
    if (!db->open()) {
        platform::logf("Could not open up the database at path %s", textOrNull(mPath).c_str());
        remove(mDatabaseOutPool, db);
        return nullptr;
    }
    auto delegate = mDelegate.lock();
    if (delegate && !delegate->databasePool(*this, *db)) {
        db->close();
        remove(mDatabaseOutPool, db);
        return nullptr;
    }
    // A reused connection was listed above; a new one is listed only now, after it has opened and
    // the delegate has accepted it.
    if (!contains(mDatabaseOutPool, db)) {
        mDatabaseOutPool.push_back(db);
    }
    return db;
}

bool FMDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& db) {
    // Accepting null lets the block methods return whatever db() gave them without checking it
    // first.
    if (!db) {
        return false;
    }
    std::scoped_lock lock(mLock);
    if (contains(mDatabaseInPool, db)) {
        // A caller's error: the same connection would be handed out twice.
        platform::logLine(
            "Database already in pool: The FMDatabase being put back into the pool is already "
            "present in the pool");
        return false;
    }
    remove(mDatabaseOutPool, db);
    mDatabaseInPool.push_back(db);
    return true;
}

void FMDatabasePool::inDatabase(const DatabaseBlock& block) {
    auto db = this->db();
    block(db);
    pushDatabaseBackInPool(db);
}

bool FMDatabasePool::inTransaction(const TransactionBlock& block) {
    return beginTransaction(false, block);
}

bool FMDatabasePool::inDeferredTransaction(const TransactionBlock& block) {
    return beginTransaction(true, block);
}

// The connection goes back whether the work was committed, rolled back or never begun. Without a
// connection, runTransaction() still calls the block, passing none, and the result is false.
bool FMDatabasePool::beginTransaction(bool useDeferred, const TransactionBlock& block) {
    auto db = this->db();
    bool done = FMDatabase::runTransaction(db, useDeferred, block);
    pushDatabaseBackInPool(db);
    return done;
}

std::optional<FMError> FMDatabasePool::inSavePoint(const TransactionBlock& block) {
    // The counter is atomic and shared by the pools of the process, so concurrent calls get
    // different names: "savePoint0", then "savePoint1". A number is used up even when no
    // connection can be had.
    std::string name = "savePoint" + std::to_string(gPoolSavePointCounter.fetch_add(1));
    auto db = this->db();
    if (!db) {
        bool rollback = false;
        block(nullptr, rollback);
        return std::nullopt;
    }
    auto error = db->runInSavePoint(name, [&](bool& rollback) { block(db, rollback); });
    pushDatabaseBackInPool(db);
    return error;
}

std::size_t FMDatabasePool::countOfCheckedInDatabases() {
    std::scoped_lock lock(mLock);
    return mDatabaseInPool.size();
}

std::size_t FMDatabasePool::countOfCheckedOutDatabases() {
    std::scoped_lock lock(mLock);
    return mDatabaseOutPool.size();
}

std::size_t FMDatabasePool::countOfOpenDatabases() {
    std::scoped_lock lock(mLock);
    return mDatabaseInPool.size() + mDatabaseOutPool.size();
}

void FMDatabasePool::releaseAllDatabases() {
    // Swapping into locals moves the last references out of the locked scope; they are dropped
    // when the function returns, after the lock is released.
    std::vector<std::shared_ptr<FMDatabase>> in;
    std::vector<std::shared_ptr<FMDatabase>> out;
    {
        std::scoped_lock lock(mLock);
        in.swap(mDatabaseInPool);
        out.swap(mDatabaseOutPool);
    }
    // Connections that close here close outside the lock.
}
