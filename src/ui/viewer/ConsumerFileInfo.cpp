/*
 * Answers where an entry of a viewer's list is downloaded from, its drive path and its place on
 * this machine. The list's fileType picks which kind of entry is read, and an entry whose variant
 * holds something else reads as empty. The local path of a cloud entry is built from its cloud
 * path and the signed-in user, after a cached copy that belongs to another file has been dropped.
 * That check runs either on the spot in getLocalPathAtIndex or beforehand on a worker through
 * checkCopies, and both record it in mCopyChecked.
 */
#include "ui/viewer/ConsumerFileInfo.h"

#include "cloud/BpFile.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/scheduler/BpThread.h"
#include "cloud/timeline/TimeLineRecords.h"
#include "common/BpFileManager.h"
#include "platform/RunLoop.h"
#include "services/BPSystem.h"

// The pointer goes into dataList itself, so it must not be kept across a change to that vector.
const ConsumerFileInfo::Item* ConsumerFileInfo::at(int index) const {
    if (index < 0 || index >= totalCount()) {
        return nullptr;
    }
    return &dataList[std::size_t(index)];
}

namespace {

// Joins several lambdas into one callable. The using line puts their call operators into one
// overload set, so read(*info) picks the lambda taking a DownloadInfo; without it the call would
// be ambiguous between the bases.
template <class... Read>
struct Readers : Read... {
    using Read::operator()...;
};
template <class... Read>
Readers(Read...) -> Readers<Read...>;

// Null both when the variant holds another alternative and when the shared pointer in it is empty.
// The item keeps ownership.
template <class T>
const T* held(const ConsumerFileInfo::Item& item) {
    auto* p = std::get_if<std::shared_ptr<T>>(&item);
    return p != nullptr ? p->get() : nullptr;
}

// Reads a cloud item through the reader of the list's kind; empty for an
// item of another kind or none.
template <class Read>
std::string readCloudItem(const ConsumerFileInfo::Item* item, int fileType, const Read& read) {
    if (item == nullptr) {
        return {};
    }
    // fileType is a plain int that is not compared with the items when the list is built, so the
    // kind and the held alternative must agree here. kLocalPath lands in default and reads as
    // empty.
    switch (fileType) {
        case ConsumerFileInfo::kDownloadInfo:
            if (auto* info = held<DownloadInfo>(*item)) {
                return read(*info);
            }
            break;
        case ConsumerFileInfo::kBpFile:
            if (auto* file = held<BpFile>(*item)) {
                return read(*file);
            }
            break;
        case ConsumerFileInfo::kFileRecord:
            if (auto* record = held<FileRecord>(*item)) {
                return read(*record);
            }
            break;
        default:
            break;
    }
    return {};
}

}  // namespace

std::string ConsumerFileInfo::getDownloadUrlAtIndex(int index) const {
    return readCloudItem(at(index), fileType,
                         Readers{[](const DownloadInfo& info) { return info.mDownloadUrl; },
                                 [](const BpFile& file) { return file.mDownloadUrl.value_or(""); },
                                 [](const FileRecord& record) { return record.mURL.value_or(""); }});
}

std::string ConsumerFileInfo::getCloudPathAtIndex(int index) const {
    return readCloudItem(
        at(index), fileType,
        Readers{[](const DownloadInfo& info) { return info.mCloudPath; },
                [](const BpFile& file) {
                    // Joined without a separator, so mPath has to bring its own slash: "/docs/"
                    // and "a.txt" give "/docs/a.txt". A FileRecord's mPath is used alone, as the
                    // full path.
                    return file.mPath.value_or("") + file.mFileName.value_or("");
                },
                [](const FileRecord& record) { return record.mPath.value_or(""); }});
}

namespace {

// The record of a cloud item that its cached copy is held against; none
// for an item that carries none.
std::optional<BpCachedCopy::Listing> listingOf(const ConsumerFileInfo::Item& item, int fileType) {
    if (fileType == ConsumerFileInfo::kBpFile) {
        if (const auto* file = held<BpFile>(item)) {
            return BpCachedCopy::Listing::of(*file);
        }
    } else if (fileType == ConsumerFileInfo::kFileRecord) {
        if (const auto* record = held<FileRecord>(item)) {
            return BpCachedCopy::Listing::of(*record);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string ConsumerFileInfo::getLocalPathAtIndex(int index) const {
    const Item* item = at(index);
    if (item == nullptr) {
        return {};
    }
    // Local entries are answered before the user is looked up, so they work with nobody signed in.
    if (fileType == kLocalPath) {
        auto* path = std::get_if<std::string>(item);
        return path != nullptr ? *path : std::string();
    }
    std::string cloudPath = getCloudPathAtIndex(index);
    auto user = BPSystem::getUserId();
    if (cloudPath.empty() || !user) {
        return {};
    }
    auto listed = listingOf(*item, fileType);
    if (listed && !mCopyChecked.contains(cloudPath)) {
        // A cached copy that the record shows to be another file's (one
        // replaced under its name) goes, so that it is fetched again. Once
        // a path, when it is first asked: a content id reads up to 60 KiB
        // of the copy.
        mCopyChecked.insert(cloudPath);
        // This runs on the calling thread; a path already recorded by checkCopies skips it.
        BpCachedCopy::dropOther(*listed, user, cloudPath);
    }
    return BpFileManager().getUserFilePath(*user, cloudPath).value_or("");
}

void ConsumerFileInfo::checkCopies(std::function<void()> done) {
    auto user = BPSystem::getUserId();
    std::vector<std::pair<std::string, BpCachedCopy::Listing>> unchecked;
    // With nobody signed in the loop does not run, unchecked stays empty and done is called before
    // this method returns.
    for (int i = 0; user && i < totalCount(); ++i) {
        std::string cloudPath = getCloudPathAtIndex(i);
        auto listed = listingOf(dataList[std::size_t(i)], fileType);
        if (listed && !cloudPath.empty() && !mCopyChecked.contains(cloudPath)) {
            unchecked.emplace_back(std::move(cloudPath), std::move(*listed));
        }
    }
    if (unchecked.empty()) {
        done();
        return;
    }
    auto caller = platform::RunLoop::currentShared();
    std::weak_ptr<std::set<std::string>*> alive = mAlive;
    auto& worker = BpThread::instance();
    worker.start();
    // Captures no this, since the list may be gone before the worker is through. The lambda is
    // mutable so that unchecked and done can be moved into the second post; as const captures they
    // would be copied.
    worker.post([caller, alive, user, unchecked = std::move(unchecked),
                 done = std::move(done)]() mutable {
        for (const auto& [cloudPath, listed] : unchecked) {
            BpCachedCopy::dropOther(listed, user, cloudPath);
        }
        caller->post([alive, unchecked = std::move(unchecked), done = std::move(done)] {
            auto checked = alive.lock();
            if (!checked) {
                return;
            }
            // Marked on the caller's loop, so the worker does not touch the set, and before done,
            // so that a getLocalPathAtIndex call made from done does not repeat the check.
            for (const auto& item : unchecked) {
                (*checked)->insert(item.first);
            }
            done();
        });
    });
}
