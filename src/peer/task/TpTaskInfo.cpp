#include "peer/task/TpTaskInfo.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "peer/PeerFileName.h"
#include "peer/TpFileManager.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpReceivedFile.h"
#include "platform/Clock.h"
#include "platform/KeyedHash.h"

namespace {

constexpr std::size_t kNewTaskCapacity = 4;

bool sameText(const Text& a, const Text& b) {
    return a && b && *a == *b;
}

// Rows are rewritten while the list's lock is held; the database's own lock
// is always taken after it, never before.
void rewriteRow(const std::shared_ptr<TpFileInfo>& file) {
    FileInfoTable().updateItemWhereName(file->mName(), file->mTaskId(), file);
}

// Hands the list's record of `file` to fn, under the list's lock: the
// record itself or the one it is a copy of, else the first file with its
// local path. Null when the list or the file is missing. Two files of one
// name in one offer share their local path: only the record's key tells
// them apart.
template <class Fn>
std::shared_ptr<TpFileInfo> withFileAt(const std::shared_ptr<TpFileInfoList>& list,
                                       const TpFileInfo& file, Fn&& fn) {
    if (!list) {
        return nullptr;
    }
    std::scoped_lock lock(list->mutex());
    auto found = list->fileWithKey(file.mProxy());
    if (!found) {
        Text localPath = file.mLocalPath();
        found = localPath ? list->fileWithLocalPath(*localPath) : nullptr;
    }
    if (found) {
        fn(found);
    }
    return found;
}

// Queues the cover thumbnail of a finished file: only a picture or a video
// by its name has one, so a file of another kind costs no thumbnail path
// (a file manager, a digest and the folders' checks).
void makeThumbnail(const std::string& localPath) {
    int category = TpFileManager::categoryOfFile(lastPathComponent(localPath));
    if (category != TpFileManager::kCategoryImage && category != TpFileManager::kCategoryVideo) {
        return;
    }
    Text thumbPath = TpFileManager().getThumbPathForFullPath(localPath);
    if (!thumbPath) {
        return;
    }
    ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(localPath, *thumbPath);
}

// Files of one offer whose names would land on one local file: the first
// keeps its name, each later one is stored, and listed, under a numbered
// name of its own, so that no file of the offer replaces another and each
// keeps a history row of its own (rows are found by name and task). A file
// kept apart takes no local path that is taken elsewhere either. Its upload
// still comes to the path it was offered under.
void numberSharedNames(const std::vector<std::shared_ptr<TpFileInfo>>& files,
                       const TpTaskInfo::PathTaken& taken) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& file : files) {
        names.push_back(lastPathComponent(file->mLocalPath().value_or("")));
    }
    UniqueFileNames unique(names);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Text localPath = files[i]->mLocalPath();
        if (!localPath) {
            continue;
        }
        std::string folder = localPath->substr(0, localPath->size() - names[i].size());
        UniqueFileNames::TakenElsewhere elsewhere;
        if (taken && files[i]->keptApart()) {
            elsewhere = [&](const std::string& name) { return taken(folder + name); };
        }
        int number = unique.take(names[i], elsewhere);
        if (number == 0) {
            continue;
        }
        // Listed under the name it is stored under: the offered name
        // numbered ("c\d (1).txt" for a file stored as "c＼d (1).txt") would
        // name no file at all.
        const std::string numbered = platform::numberedFileName(names[i], number);
        files[i]->setMLocalPath(folder + numbered);
        files[i]->setMName(numbered);
    }
}

}  // namespace

TpTaskInfo::TpTaskInfo() : mFiles(std::make_shared<TpFileInfoList>(kNewTaskCapacity)) {}

std::shared_ptr<TpTaskInfo> TpTaskInfo::initWithFileGroup(
    const std::shared_ptr<TpShakeFileGroup>& group, std::int32_t type,
    std::shared_ptr<TpToken> token, const PathTaken& taken) {
    auto offered = group ? group->mFileList() : std::vector<std::shared_ptr<TpShakeFile>>();
    auto task = std::make_shared<TpTaskInfo>();
    task->mTypeValue = type;
    task->mDateValue = platform::wallNow();
    task->mFiles = std::make_shared<TpFileInfoList>(offered.size());
    Text taskId = token ? Text(token->mInnerToken()) : std::nullopt;
    task->mTokenValue = std::move(token);
    // Not shared yet: the list is filled without its lock.
    auto& files = task->mFiles->files();
    auto batch = SMPDbUtil::batch();
    TpFileManager folders;
    for (const auto& shakeFile : offered) {
        auto file = TpFileInfo::initWithShakeFile(*shakeFile, type, &folders);
        file->setMTaskId(taskId);
        files.push_back(std::move(file));
    }
    if (type == TpTaskTypeReceive || type == TpTaskTypeReceiveShare) {
        numberSharedNames(files, taken);
    }
    for (const auto& file : files) {
        FileInfoTable().insertItem(file);
    }
    // Each one at the front, as if put there one by one.
    std::reverse(files.begin(), files.end());
    return task;
}

std::shared_ptr<TpTaskInfo> TpTaskInfo::copy() const {
    auto copy = std::make_shared<TpTaskInfo>();
    auto source = mFileInfoList();
    {
        std::scoped_lock lock(mMutex);
        copy->mTypeValue = mTypeValue;
        copy->mTokenValue = mTokenValue;
        copy->mDateValue = mDateValue;
    }
    if (source) {
        std::scoped_lock lock(source->mutex());
        auto& files = copy->mFiles->files();
        files.reserve(source->files().size());
        for (const auto& file : source->files()) {
            files.push_back(file->copy());
        }
    }
    return copy;
}

std::int32_t TpTaskInfo::mType() const {
    std::scoped_lock lock(mMutex);
    return mTypeValue;
}

void TpTaskInfo::setMType(std::int32_t value) {
    std::scoped_lock lock(mMutex);
    mTypeValue = value;
}

std::shared_ptr<TpFileInfoList> TpTaskInfo::mFileInfoList() const {
    std::scoped_lock lock(mMutex);
    return mFiles;
}

void TpTaskInfo::setMFileInfoList(std::shared_ptr<TpFileInfoList> value) {
    std::scoped_lock lock(mMutex);
    mFiles = std::move(value);
}

std::shared_ptr<TpToken> TpTaskInfo::mToken() const {
    std::scoped_lock lock(mMutex);
    return mTokenValue;
}

void TpTaskInfo::setMToken(std::shared_ptr<TpToken> value) {
    std::scoped_lock lock(mMutex);
    mTokenValue = std::move(value);
}

TpDate TpTaskInfo::mDate() const {
    std::scoped_lock lock(mMutex);
    return mDateValue;
}

void TpTaskInfo::setMDate(TpDate value) {
    std::scoped_lock lock(mMutex);
    mDateValue = value;
}

void TpTaskInfo::addFileInfo(std::shared_ptr<TpFileInfo> file) {
    auto list = mFileInfoList();
    if (!file || !list) {
        return;
    }
    std::scoped_lock lock(list->mutex());
    list->add(std::move(file));
}

bool TpTaskInfo::isFinishTask() const {
    auto list = mFileInfoList();
    if (!list) {
        return true;
    }
    std::scoped_lock lock(list->mutex());
    return !list->hasUnfinished();
}

void TpTaskInfo::updateTaskStatus(std::uint32_t status, std::int32_t errCode) {
    auto list = mFileInfoList();
    if (!list) {
        return;
    }
    std::scoped_lock lock(list->mutex());
    auto batch = SMPDbUtil::batch();
    for (const auto& file : list->files()) {
        file->setMStatus(status);
        file->setMErrCode(errCode);
        rewriteRow(file);
    }
}

void TpTaskInfo::updateStoredTaskStatus(std::uint32_t status, std::int32_t errCode) {
    auto list = mFileInfoList();
    auto token = mToken();
    if (!list || !token) {
        updateTaskStatus(status, errCode);
        return;
    }
    const std::string taskId = token->mInnerToken();
    std::scoped_lock lock(list->mutex());
    // Rows are found by name and task: of two files of one name each
    // rewrite leaves both rows as the last file's record, which only the
    // rewrite itself gives; a file without a name or of another task has
    // no row that a rewrite would find.
    std::unordered_set<std::string, platform::KeyedTextHash> names;
    names.reserve(list->files().size());
    bool eachOwnRow = true;
    for (const auto& file : list->files()) {
        Text name = file->mName();
        eachOwnRow = eachOwnRow && name && file->mTaskId() == taskId &&
                     names.insert(std::move(*name)).second;
    }
    if (!eachOwnRow) {
        updateTaskStatus(status, errCode);
        return;
    }
    auto batch = SMPDbUtil::batch();
    for (const auto& file : list->files()) {
        file->setMStatus(status);
        file->setMErrCode(errCode);
    }
    FileInfoTable().updateStatusWhereTaskId(taskId, status, errCode);
}

std::vector<std::shared_ptr<TpFileInfo>> TpTaskInfo::failUnfinishedFiles(std::int32_t errCode) {
    std::vector<std::shared_ptr<TpFileInfo>> failed;
    auto list = mFileInfoList();
    if (!list) {
        return failed;
    }
    std::scoped_lock lock(list->mutex());
    for (const auto& file : list->files()) {
        auto status = file->mStatus();
        if (status != TpFileStatusDone && status != TpFileStatusFailed) {
            file->setMStatus(TpFileStatusFailed);
            file->setMErrCode(errCode);
            failed.push_back(file);
        }
    }
    return failed;
}

void TpTaskInfo::updateFileStatus(std::uint32_t status, std::int32_t errCode,
                                  const TpFileInfo& file) {
    setFileStatus(status, errCode, file, true);
}

std::shared_ptr<TpFileInfo> TpTaskInfo::updateFileStatusLater(std::uint32_t status,
                                                              std::int32_t errCode,
                                                              const TpFileInfo& file) {
    return setFileStatus(status, errCode, file, false);
}

std::shared_ptr<TpFileInfo> TpTaskInfo::setFileStatus(std::uint32_t status, std::int32_t errCode,
                                                      const TpFileInfo& file, bool writeRow) {
    Text localPath = file.mLocalPath();
    if (status == TpFileStatusDone && mType() != TpTaskTypeShare && localPath) {
        makeThumbnail(*localPath);
    }
    return withFileAt(mFileInfoList(), file, [&](const std::shared_ptr<TpFileInfo>& found) {
        found->setMStatus(status);
        found->setMErrCode(errCode);
        if (writeRow) {
            rewriteRow(found);
        }
    });
}

void TpTaskInfo::rewriteFileRows(const std::vector<std::shared_ptr<TpFileInfo>>& files) {
    auto list = mFileInfoList();
    if (!list || files.empty()) {
        return;
    }
    // The file list before the database, as every status update.
    std::scoped_lock lock(list->mutex());
    auto batch = SMPDbUtil::batch();
    for (const auto& file : files) {
        rewriteRow(file);
    }
}

void TpTaskInfo::markFileStatus(std::uint32_t status, std::int32_t errCode,
                                const TpFileInfo& file) {
    withFileAt(mFileInfoList(), file, [&](const std::shared_ptr<TpFileInfo>& found) {
        found->setMStatus(status);
        found->setMErrCode(errCode);
    });
}

void TpTaskInfo::rewriteFileRowIf(std::uint32_t status, const TpFileInfo& file) {
    withFileAt(mFileInfoList(), file, [&](const std::shared_ptr<TpFileInfo>& found) {
        if (found->mStatus() == status) {
            rewriteRow(found);
        }
    });
}

std::shared_ptr<TpFileInfo> TpTaskInfo::getFileByName(const std::string& url,
                                                      std::optional<std::uint32_t> status) const {
    auto list = mFileInfoList();
    if (!list) {
        return nullptr;
    }
    std::scoped_lock lock(list->mutex());
    return list->fileWithUrl(url, status);
}

std::vector<std::shared_ptr<TpFileInfo>> TpTaskInfo::getFilesByName(const std::string& url,
                                                                    std::uint32_t status) const {
    auto list = mFileInfoList();
    if (!list) {
        return {};
    }
    std::scoped_lock lock(list->mutex());
    return list->filesWithUrl(url, status);
}

void TpTaskInfo::renameFile(const TpFileInfo& file, const std::string& url, const std::string& name,
                            const std::string& localPath) {
    auto list = mFileInfoList();
    withFileAt(list, file, [&](const std::shared_ptr<TpFileInfo>& found) {
        Text oldName = found->mName();
        found->setMUrl(url);
        found->setMName(name);
        found->setMLocalPath(localPath);
        found->setKeptApart(::keptApart(name));
        list->textsChanged();
        FileInfoTable().updateItemWhereName(oldName, found->mTaskId(), found);
    });
}

std::shared_ptr<TpFileInfo> TpTaskInfo::getFileInfoByPath(const std::string& url) const {
    return getFileByName(url);
}

bool TpTaskInfo::isLastFile(const TpFileInfo& file) const {
    auto list = mFileInfoList();
    if (!list) {
        return false;
    }
    std::scoped_lock lock(list->mutex());
    if (list->files().empty()) {
        return false;
    }
    const auto& last = list->files().back();
    return sameText(last->mTaskId(), file.mTaskId()) && sameText(last->mName(), file.mName());
}

std::shared_ptr<TpReceiveFolders> TpTaskInfo::receiveFolders() {
    std::scoped_lock lock(mMutex);
    if (!mReceiveFolders) {
        mReceiveFolders = std::make_shared<TpReceiveFolders>();
    }
    return mReceiveFolders;
}

void TpTaskInfo::releaseReceiveFolders() {
    std::shared_ptr<TpReceiveFolders> released;  // closed outside the lock
    std::scoped_lock lock(mMutex);
    released = std::move(mReceiveFolders);
}
