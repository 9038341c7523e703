#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "peer/task/TpFileInfo.h"

// The file list of a task, with its own lock. Every piece of code that
// walks or changes the list holds mutex() for the whole walk, the task's
// own operations as well as the controller's.
class TpFileInfoList {
public:
    explicit TpFileInfoList(std::size_t capacity = 0) { mFiles.reserve(capacity); }
    TpFileInfoList(const TpFileInfoList&) = delete;
    TpFileInfoList& operator=(const TpFileInfoList&) = delete;

    std::recursive_mutex& mutex() const { return mMutex; }
    // The files in list order; only under mutex().
    std::vector<std::shared_ptr<TpFileInfo>>& files() { return mFiles; }
    const std::vector<std::shared_ptr<TpFileInfo>>& files() const { return mFiles; }

    // The records in list order, taken under the lock.
    std::vector<std::shared_ptr<TpFileInfo>> snapshot() const {
        std::scoped_lock lock(mMutex);
        return mFiles;
    }
    std::size_t count() const {
        std::scoped_lock lock(mMutex);
        return mFiles.size();
    }

private:
    mutable std::recursive_mutex mMutex;
    std::vector<std::shared_ptr<TpFileInfo>> mFiles;
};
