/*
 * Answers lookups by URL, local path and key, and questions about file status, from maps and
 * counts built on demand. Each question first calls sync, which rebuilds them when the version,
 * the buffer or the size differs from what was last indexed. Adding extends a current index in
 * place, while erasing leaves it stale. Nothing here takes the lock, so the caller holds mutex().
 */
#include "peer/task/TpFileInfoList.h"

#include <algorithm>

TpFileInfoList::TpFileInfoList(std::size_t capacity) {
    mFiles.reserve(capacity);
}

TpFileInfoList::~TpFileInfoList() {
    // Records live on in copies and snapshots: they stop counting here.
    if (mCounts) {
        for (const auto& file : mFiles) {
            file->leaveCounts(mCounts.get());
        }
    }
}

void TpFileInfoList::add(std::shared_ptr<TpFileInfo> file) {
    if (!file) {
        return;
    }
    // Asked before the push, which changes the size and perhaps the buffer, and so would make a
    // current index look stale.
    bool current = indexCurrent();
    mFiles.push_back(std::move(file));
    if (current) {
        indexOne(mFiles.back());
        markIndexed();
    } else {
        // Keeps the index stale even if size and buffer match again: indexed with 3 files, one
        // taken out through files(), and this add brings the size back to 3.
        ++mVersion;
    }
}

void TpFileInfoList::erase(std::vector<std::shared_ptr<TpFileInfo>>::iterator at) {
    if (mCounts) {
        (*at)->leaveCounts(mCounts.get());
    }
    mFiles.erase(at);
    ++mVersion;
}

void TpFileInfoList::indexOne(const std::shared_ptr<TpFileInfo>& file) const {
    if (Text url = file->mUrl()) {
        mByUrl[*url].push_back(file);
    }
    if (Text path = file->mLocalPath()) {
        mByPath[*path].push_back(file);
    }
    // The first record with a key keeps it; a later one with the same key is still counted.
    mByKey.try_emplace(file->mProxy(), file);
    file->joinCounts(mCounts);
}

void TpFileInfoList::reindex() const {
    mByUrl.clear();
    mByPath.clear();
    mByKey.clear();
    // New counts, which every record joins with its status as it is then:
    // a record that changes before it joins counts in the old ones only.
    mCounts = std::make_shared<TpFileStatusCounts>();
    for (const auto& file : mFiles) {
        indexOne(file);
    }
    markIndexed();
}

// matches answers 1 for a hit, 0 for a record to pass over and -1 for one whose text is no longer
// the key. A key without a bucket ends the search with no rebuild, so a text set in place needs
// textsChanged() to be found.
template <class Matches>
std::shared_ptr<TpFileInfo> TpFileInfoList::find(const Index& index, const std::string& key,
                                                 Matches&& matches) const {
    sync();
    for (int pass = 0; pass < 2; ++pass) {
        auto bucket = index.find(key);
        if (bucket == index.end()) {
            return nullptr;
        }
        bool stale = false;
        for (const auto& file : bucket->second) {
            switch (matches(*file)) {
                case 1:
                    return file;
                case -1:
                    stale = true;
                    break;
                default:
                    break;
            }
        }
        if (!stale) {
            return nullptr;
        }
        // A text changed behind the index's back: made again, looked up
        // once more.
        reindex();
    }
    return nullptr;
}

std::shared_ptr<TpFileInfo> TpFileInfoList::fileWithUrl(const std::string& url,
                                                        std::optional<std::uint32_t> status) const {
    return find(mByUrl, url, [&](const TpFileInfo& file) {
        if (!file.hasUrl(url)) {
            return -1;
        }
        return !status || file.mStatus() == *status ? 1 : 0;
    });
}

std::vector<std::shared_ptr<TpFileInfo>> TpFileInfoList::filesWithUrl(
    const std::string& url, std::optional<std::uint32_t> status) const {
    sync();
    for (int pass = 0; pass < 2; ++pass) {
        auto bucket = mByUrl.find(url);
        if (bucket == mByUrl.end()) {
            return {};
        }
        // Begun afresh on each pass, so a stale pass hands out no partial result.
        std::vector<std::shared_ptr<TpFileInfo>> found;
        bool stale = false;
        for (const auto& file : bucket->second) {
            if (!file->hasUrl(url)) {
                stale = true;
            } else if (!status || file->mStatus() == *status) {
                found.push_back(file);
            }
        }
        if (!stale) {
            return found;
        }
        reindex();
    }
    return {};
}

std::shared_ptr<TpFileInfo> TpFileInfoList::fileWithLocalPath(const std::string& path) const {
    return find(mByPath, path,
                [&](const TpFileInfo& file) { return file.hasLocalPath(path) ? 1 : -1; });
}

std::shared_ptr<TpFileInfo> TpFileInfoList::fileWithKey(const std::string& key) const {
    sync();
    // A record's key is const, so an entry needs no staleness check here.
    auto found = mByKey.find(key);
    return found != mByKey.end() ? found->second : nullptr;
}

std::size_t TpFileInfoList::mostInOneSlot() const {
    sync();
    std::size_t most = 0;
    for (const Index* index : {&mByUrl, &mByPath}) {
        for (std::size_t slot = 0; slot < index->bucket_count(); ++slot) {
            most = std::max(most, index->bucket_size(slot));
        }
    }
    return most;
}

bool TpFileInfoList::hasUnfinished() const {
    sync();
    return mCounts->unfinished() > 0;
}

bool TpFileInfoList::hasWaiting() const {
    sync();
    return mCounts->waiting() > 0;
}

std::shared_ptr<TpFileInfo> TpFileInfoList::nextWaiting() {
    if (!hasWaiting()) {
        return nullptr;
    }
    std::size_t size = mFiles.size();
    if (mWaitingFrom >= size) {
        mWaitingFrom = 0;
    }
    for (std::size_t step = 0; step < size; ++step) {
        // With 5 files and a start at 3, the steps visit 3, 4, 0, 1, 2.
        std::size_t at =
            mWaitingFrom + step < size ? mWaitingFrom + step : mWaitingFrom + step - size;
        if (mFiles[at]->mStatus() == TpFileStatusWaiting) {
            // Keeps the found position, not the one after it: the same file comes back while it
            // still waits there.
            mWaitingFrom = at;
            return mFiles[at];
        }
    }
    // Reached when the count was high for a moment or a status changed during the walk.
    return nullptr;
}
