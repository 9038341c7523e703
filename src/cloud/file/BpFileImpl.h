#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/scheduler/BpRunnerManager.h"

// One command on the member's cloud drive: one portal request, one call of
// the observer. The user arguments are not used: ids and sessions come
// from the facade. Each operation returns the task id, or
// BpRefusedTaskId when nothing is sent.
class BpFileImpl : public BpBox {
public:
    static constexpr std::int32_t kPageSize = 16;

    // nodeType: 1 file, 2 folder; any other type sends no action.
    std::uint32_t deleteFile(const std::any& user, const std::string& path, int nodeType,
                             std::any userData, std::shared_ptr<FileListener> observer);
    // Refused when the two arrays differ in length.
    std::uint32_t deleteFilesWithPaths(const std::vector<std::string>& paths,
                                       const std::vector<int>& pathTypes, const std::any& user,
                                       std::any userData, std::shared_ptr<FileListener> observer);
    std::uint32_t moveFile(const std::any& user, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> observer);
    std::uint32_t copyFile(const std::any& user, const std::string& fromPath,
                           const std::string& toPath, bool overwrite, std::any userData,
                           std::shared_ptr<FileListener> observer);
    std::uint32_t makeDir(const std::any& user, const std::string& path, std::any userData,
                          std::shared_ptr<FileListener> observer);
    std::uint32_t getFileProperty(const std::any& user, const std::string& path, std::any userData,
                                  std::shared_ptr<FileListener> observer);
    // One page of 16 entries; the first page is 1.
    std::uint32_t getUserFileList(const std::any& user, const std::string& path,
                                  std::int32_t pageNo, std::any userData,
                                  std::shared_ptr<FileListener> observer);
    // Every entry from the offset on.
    std::uint32_t getUserFileListFromOffset(const std::any& user, const std::string& path,
                                            std::int32_t offset, std::any userData,
                                            std::shared_ptr<FileListener> observer);

    // What a single-path command's observer hears of a reply.
    struct ActionOutcome {
        std::optional<std::string> path;
        int code = 0;
        // The status of an action refused, as the service wrote it.
        std::optional<std::string> refusal;
    };
    static ActionOutcome readActionReply(const BpDataLoaderResult& result);
    // The multi-delete's code and counts.
    struct DeleteOutcome {
        int code = 2;
        int succeeded = 0;
        int failed = 0;
    };
    static DeleteOutcome readDeleteReply(const BpDataLoaderResult& result);

protected:
    void clearListener() override { mListener = nullptr; }

private:
    enum class Kind { Delete, DeleteMany, Move, Copy, MakeDir, Property, List };

    std::uint32_t send(Kind kind, const std::string& request, std::any userData,
                       std::shared_ptr<FileListener> observer);
    std::uint32_t list(const std::string& path, std::int64_t offset, std::int32_t max,
                       std::any userData, std::shared_ptr<FileListener> observer);
    void onReply(const BpDataLoaderResult& result);

    std::shared_ptr<FileListener> mListener;
    Kind mKind = Kind::Delete;
    std::string mFolderPath;  // of a listing, as given
    // A listing's entries, taken as its reply is parsed.
    std::shared_ptr<BpFileList::Entries> mEntries;
};
