#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "peer/task/TpFileInfo.h"
#include "platform/KeyedHash.h"

// The file list of a task, with its own lock. Every piece of code that
// walks or changes the list holds mutex() for the whole walk, the task's
// own operations as well as the controller's.
//
// A task of many files must not cost a walk of its whole list per file:
// the list keeps an index of its records by request path (URL), local path
// and key, and the counts of its records by status, so that a lookup, the
// question whether any file waits or all have ended, and the search for the
// next waiting file take about the same time whatever the list's length.
// Files join and leave through add and erase, which keep the index and the
// counts as they go; a list changed in place through files() has them made
// again at its next question. A record's texts are set before it joins a
// list (or anew with textsChanged), and a record belongs to one list at a
// time.
class TpFileInfoList {
public:
    explicit TpFileInfoList(std::size_t capacity = 0);
    ~TpFileInfoList();
    TpFileInfoList(const TpFileInfoList&) = delete;
    TpFileInfoList& operator=(const TpFileInfoList&) = delete;

    std::recursive_mutex& mutex() const { return mMutex; }
    // The files in list order; only under mutex().
    std::vector<std::shared_ptr<TpFileInfo>>& files() { return mFiles; }
    const std::vector<std::shared_ptr<TpFileInfo>>& files() const { return mFiles; }
    void add(std::shared_ptr<TpFileInfo> file);
    void erase(std::vector<std::shared_ptr<TpFileInfo>>::iterator at);

    // The records in list order, taken under the lock.
    std::vector<std::shared_ptr<TpFileInfo>> snapshot() const {
        std::scoped_lock lock(mMutex);
        return mFiles;
    }
    std::size_t count() const {
        std::scoped_lock lock(mMutex);
        return mFiles.size();
    }

    // The rest only under mutex().

    // The first file in list order whose request path (URL) is the text
    // and, when one is given, whose status is that one: of two files of one
    // name, the second is found once the first has moved on.
    std::shared_ptr<TpFileInfo> fileWithUrl(const std::string& url,
                                            std::optional<std::uint32_t> status = {}) const;
    // Every file in list order whose request path is the text and, when one
    // is given, whose status is that one.
    std::vector<std::shared_ptr<TpFileInfo>> filesWithUrl(
        const std::string& url, std::optional<std::uint32_t> status = {}) const;
    // The first file whose local path is the text.
    std::shared_ptr<TpFileInfo> fileWithLocalPath(const std::string& path) const;
    // The list's record of this key: the record itself or the one a copy
    // was made from.
    std::shared_ptr<TpFileInfo> fileWithKey(const std::string& key) const;
    // A record's request path or local path was set anew while it is in the
    // list: the index is made again at the next question.
    void textsChanged() { ++mVersion; }
    // The most records one slot of the index by request path or local path
    // holds: a few, whatever the texts.
    std::size_t mostInOneSlot() const;
    // Some file is neither done nor failed.
    bool hasUnfinished() const;
    bool hasWaiting() const;
    // The next waiting file in list order, the search going on from the
    // file it found last (and round to the list's start, for a file that
    // waits again); none when no file waits.
    std::shared_ptr<TpFileInfo> nextWaiting();

private:
    using Bucket = std::vector<std::shared_ptr<TpFileInfo>>;  // in list order
    // The texts are a peer's: hashed under this process's key.
    using Index = std::unordered_map<std::string, Bucket, platform::KeyedTextHash>;

    bool indexCurrent() const {
        return mIndexedVersion == mVersion && mIndexedData == mFiles.data() &&
               mIndexedSize == mFiles.size();
    }
    void markIndexed() const {
        mIndexedVersion = mVersion;
        mIndexedData = mFiles.data();
        mIndexedSize = mFiles.size();
    }
    void sync() const {
        if (!indexCurrent()) {
            reindex();
        }
    }
    void indexOne(const std::shared_ptr<TpFileInfo>& file) const;
    void reindex() const;
    template <class Matches>
    std::shared_ptr<TpFileInfo> find(const Index& index, const std::string& key,
                                     Matches&& matches) const;

    mutable std::recursive_mutex mMutex;
    std::vector<std::shared_ptr<TpFileInfo>> mFiles;
    // Under mMutex: the index, the counts, and the list they were made from.
    mutable Index mByUrl;
    mutable Index mByPath;
    mutable std::unordered_map<std::string, std::shared_ptr<TpFileInfo>> mByKey;
    mutable std::shared_ptr<TpFileStatusCounts> mCounts;
    std::uint64_t mVersion = 1;
    mutable std::uint64_t mIndexedVersion = 0;
    mutable const void* mIndexedData = nullptr;
    mutable std::size_t mIndexedSize = 0;
    std::size_t mWaitingFrom = 0;  // where the search for a waiting file goes on
};
