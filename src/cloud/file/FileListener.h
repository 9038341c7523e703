#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/BpFile.h"

// The status of a property or listing reply for a path with no entry.
inline constexpr int kFileNoEntryStatus = 404;

// Hears the cloud drive's file commands. Every operation ends with the
// caller's user data and the command's task id; an observer overrides the
// operation of each command it starts.
class FileListener {
public:
    virtual ~FileListener() = default;

    // path: the reply action's path, or nothing; code: 0 done, the action's
    // refusal, the reply's status, -1 for a reply without its action, or
    // the loader's error code.
    virtual void deleteFileRet(const std::optional<std::string>& /*path*/, int /*retCode*/,
                               const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    // Told before the operation's own call when the reply's action refused
    // (a delete, move, copy or folder made): its status as the service
    // wrote it, which the operation's code can neither tell from a loader's
    // code nor hold when it is beyond an int.
    virtual void actionRefused(const std::string& /*status*/, std::uint32_t /*taskId*/) {}
    // code: 0 all deleted, 1 some, 2 none or the request failed;
    // a code of BpUrlLoader::mayHaveActed when the answer was lost or late
    // after the request went out (any of them may be deleted).
    virtual void deleteFilesWithPathsRet(int /*retCode*/, int /*successCount*/, int /*failedCount*/,
                                         const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void moveFileRet(const std::optional<std::string>& /*path*/, int /*retCode*/,
                             const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void copyFileRet(const std::optional<std::string>& /*path*/, int /*retCode*/,
                             const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void makeDirRet(const std::optional<std::string>& /*path*/, int /*retCode*/,
                            const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getFilePropertyRet(const std::shared_ptr<BpFile>& /*file*/, int /*retCode*/,
                                    const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
    virtual void getUserFileListRet(const std::shared_ptr<BpFileList>& /*list*/, int /*retCode*/,
                                    const std::any& /*userData*/, std::uint32_t /*taskId*/) {}
};
