#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/task/TpFileInfo.h"
#include "peer/task/TpFileInfoList.h"
#include "peer/task/TpToken.h"

class TpReceiveFolders;
class TpShakeFileGroup;

using TpDate = std::optional<std::chrono::system_clock::time_point>;

// One transfer task with one peer: its type, its files, its token and its
// creation time. The controller owns the live record; the screens and the
// transfer notifications get copies, which share the token object.
class TpTaskInfo {
public:
    // An empty task: type 0, no token, no date, no files.
    TpTaskInfo();
    TpTaskInfo(const TpTaskInfo&) = delete;
    TpTaskInfo& operator=(const TpTaskInfo&) = delete;

    // Whether a received file's local path is taken outside the task (a
    // file is there, or another task's file will be).
    using PathTaken = std::function<bool(const std::string&)>;

    // A new task of the offered files, dated now. Each file gets its history
    // row and is put at the front of the list, so the list reads in the
    // reverse of the offer's order. Received files of one name are numbered
    // apart, and a file kept apart is numbered past every local path that
    // `taken` says is taken.
    static std::shared_ptr<TpTaskInfo> initWithFileGroup(
        const std::shared_ptr<TpShakeFileGroup>& group, std::int32_t type,
        std::shared_ptr<TpToken> token, const PathTaken& taken = {});

    // Same type, token object and date, and a copy of every file in order.
    std::shared_ptr<TpTaskInfo> copy() const;

    std::int32_t mType() const;
    void setMType(std::int32_t value);
    std::shared_ptr<TpFileInfoList> mFileInfoList() const;
    void setMFileInfoList(std::shared_ptr<TpFileInfoList> value);
    std::shared_ptr<TpToken> mToken() const;
    void setMToken(std::shared_ptr<TpToken> value);
    TpDate mDate() const;
    void setMDate(TpDate value);

    // Appends the file; none is ignored.
    void addFileInfo(std::shared_ptr<TpFileInfo> file);
    // True when every file is done or failed (an empty task too).
    bool isFinishTask() const;
    // Every file takes the status and error, and its row is rewritten.
    void updateTaskStatus(std::uint32_t status, std::int32_t errCode);
    // The same for a task whose rows still hold what was stored of its files
    // but their status and error (an offer's, just made or just answered):
    // those two columns of all its rows are set by one statement. Rows end
    // as the rewrite of each would leave them.
    void updateStoredTaskStatus(std::uint32_t status, std::int32_t errCode);
    // Every file neither done nor failed fails with the error, in one walk
    // of the list under its lock (held by the caller or taken here); the
    // records changed, whose rows the caller rewrites (rewriteFileRows).
    std::vector<std::shared_ptr<TpFileInfo>> failUnfinishedFiles(std::int32_t errCode);
    // The task's record of `file` (the record itself, or the one a copy was
    // made from; else the first file with its local path) takes the status
    // and error, and its row is rewritten. A picture or a video that is
    // done has its 80 x 60 thumbnail queued first (not for shares), in the
    // engine's thumbnail folder.
    void updateFileStatus(std::uint32_t status, std::int32_t errCode, const TpFileInfo& file);
    // The same without the row, for a caller that writes it soon after
    // with rewriteFileRows (rows of many files in one transaction); the
    // task's own record of the file, none when the task has no such file.
    std::shared_ptr<TpFileInfo> updateFileStatusLater(std::uint32_t status, std::int32_t errCode,
                                                      const TpFileInfo& file);
    // Rewrites the rows of these files of the task, as they are now, in one
    // transaction.
    void rewriteFileRows(const std::vector<std::shared_ptr<TpFileInfo>>& files);
    // The same for a file that starts running, without the row: an upload
    // whose body comes whole with its head would have it rewritten twice
    // within a moment. The row follows with rewriteFileRowIf once more of
    // the body is awaited, or with the file's next status.
    void markFileStatus(std::uint32_t status, std::int32_t errCode, const TpFileInfo& file);
    // Rewrites the row of the task's record of the file when its status is
    // still the given one.
    void rewriteFileRowIf(std::uint32_t status, const TpFileInfo& file);
    // The first file whose URL is the text (an incoming upload's request
    // path) and, when one is given, whose status is that one.
    std::shared_ptr<TpFileInfo> getFileByName(const std::string& url,
                                              std::optional<std::uint32_t> status = {}) const;
    std::shared_ptr<TpFileInfo> getFileInfoByPath(const std::string& url) const;
    // Every file whose URL is the text and whose status is that one.
    std::vector<std::shared_ptr<TpFileInfo>> getFilesByName(const std::string& url,
                                                            std::uint32_t status) const;
    // The task's record of `file` is the file uploaded to `url`, under the
    // name `name`, kept at `localPath`; its row is rewritten.
    void renameFile(const TpFileInfo& file, const std::string& url, const std::string& name,
                    const std::string& localPath);
    // True when the list's last file has the task id and name of `file`.
    bool isLastFile(const TpFileInfo& file) const;

    // The folders this task's received files go to, opened once for the
    // whole transfer; released (closed once no file uses them) when it ends.
    std::shared_ptr<TpReceiveFolders> receiveFolders();
    void releaseReceiveFolders();

private:
    std::shared_ptr<TpFileInfo> setFileStatus(std::uint32_t status, std::int32_t errCode,
                                              const TpFileInfo& file, bool writeRow);

    mutable std::mutex mMutex;  // the fields below, never held across a call
    std::int32_t mTypeValue = 0;
    std::shared_ptr<TpFileInfoList> mFiles;
    std::shared_ptr<TpToken> mTokenValue;
    TpDate mDateValue;
    std::shared_ptr<TpReceiveFolders> mReceiveFolders;
};
