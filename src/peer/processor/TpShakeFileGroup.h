#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer/processor/TpShakeFile.h"

// The file list of one send or share request.
class TpShakeFileGroup {
public:
    TpShakeFileGroup();  // type 0, no files
    TpShakeFileGroup(const TpShakeFileGroup&) = delete;
    TpShakeFileGroup& operator=(const TpShakeFileGroup&) = delete;

    // One send entry per local path, in order: the path, its category text
    // and the size given beside it (0 when none is). Type 0.
    static std::shared_ptr<TpShakeFileGroup> createSendFileGroupFromPaths(
        const std::vector<std::string>& paths, const std::vector<std::uint64_t>& sizes);
    // The share entries as they are. Type 0.
    static std::shared_ptr<TpShakeFileGroup> createShareFileGroupFromPaths(
        const std::vector<std::shared_ptr<TpShakeFile>>& entries);
    // The group of a request's "Request" element: its type and one entry
    // per "file" element; none for anything but an element.
    static std::shared_ptr<TpShakeFileGroup> createShareFileGroupFromDictionary(
        const nlohmann::json& request);

    // 0 plain send, 2 share.
    int mType() const;
    void setMType(int value);
    std::vector<std::shared_ptr<TpShakeFile>> mFileList() const;
    void setMFileList(std::vector<std::shared_ptr<TpShakeFile>> files);
    // Appends the entry; none is ignored.
    void addFile(std::shared_ptr<TpShakeFile> file);

private:
    mutable std::mutex mMutex;
    int mTypeValue = 0;
    std::vector<std::shared_ptr<TpShakeFile>> mFiles;
};
