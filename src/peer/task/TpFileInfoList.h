#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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
    // The files in list order; only under mutex(). Files join and leave
    // through add and erase, which keep the index below.
    std::vector<std::shared_ptr<TpFileInfo>>& files() { return mFiles; }
    void add(std::shared_ptr<TpFileInfo> file) {
        mFiles.push_back(std::move(file));
        ++mVersion;
    }
    void erase(std::vector<std::shared_ptr<TpFileInfo>>::iterator at) {
        mFiles.erase(at);
        ++mVersion;
    }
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

    // The first file whose request path (URL) or local path is the text;
    // only under mutex(). Looked up in an index, so that a task of many
    // files does not cost a walk of its whole list per file: the index is
    // made again when the list changed (a record's texts are set before it
    // joins a list).
    std::shared_ptr<TpFileInfo> fileWithUrl(const std::string& url) const {
        return find(mByUrl, url, [&](const TpFileInfo& file) { return file.hasUrl(url); });
    }
    std::shared_ptr<TpFileInfo> fileWithLocalPath(const std::string& path) const {
        return find(mByPath, path, [&](const TpFileInfo& file) { return file.hasLocalPath(path); });
    }

private:
    using Index = std::unordered_map<std::string, std::shared_ptr<TpFileInfo>>;

    template <class Matches>
    std::shared_ptr<TpFileInfo> find(const Index& index, const std::string& key,
                                     Matches&& matches) const {
        if (mIndexedVersion != mVersion || mIndexedData != mFiles.data() ||
            mIndexedSize != mFiles.size()) {
            reindex();
        }
        auto found = index.find(key);
        if (found == index.end()) {
            return nullptr;
        }
        if (!matches(*found->second)) {
            // Changed behind the index's back: made again, looked up once more.
            reindex();
            found = index.find(key);
            return found != index.end() && matches(*found->second) ? found->second : nullptr;
        }
        return found->second;
    }

    void reindex() const {
        mByUrl.clear();
        mByPath.clear();
        for (const auto& file : mFiles) {
            if (Text url = file->mUrl()) {
                mByUrl.emplace(*url, file);
            }
            if (Text path = file->mLocalPath()) {
                mByPath.emplace(*path, file);
            }
        }
        mIndexedVersion = mVersion;
        mIndexedData = mFiles.data();
        mIndexedSize = mFiles.size();
    }

    mutable std::recursive_mutex mMutex;
    std::vector<std::shared_ptr<TpFileInfo>> mFiles;
    // Under mMutex: the first file of each text, and the list they were
    // made from.
    mutable Index mByUrl;
    mutable Index mByPath;
    std::uint64_t mVersion = 1;
    mutable std::uint64_t mIndexedVersion = 0;
    mutable const void* mIndexedData = nullptr;
    mutable std::size_t mIndexedSize = 0;
};
