#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/Text.h"

// One file offered in a send or share request. Every field may be read and
// written from any thread.
class TpShakeFile {
public:
    TpShakeFile() = default;
    // A share entry: the name (kept in mCategoryName), size and download URL.
    TpShakeFile(Text fileName, std::uint64_t fileSize, Text shareUrl);
    TpShakeFile(const TpShakeFile&) = delete;
    TpShakeFile& operator=(const TpShakeFile&) = delete;

    // The entry of a "file" element of a request of the given type (0 send,
    // 2 share); none for anything but an element with a "name".
    static std::shared_ptr<TpShakeFile> createShakeFileFromDictionary(
        const nlohmann::json& dictionary, int type);

    // 0 music, 1 video, 2 image, 3 txt, 4 other (set only when parsed).
    int mCategory() const { return mCategoryValue; }
    void setMCategory(int value) { mCategoryValue = value; }
    // Parsed entry: the category text; share entry: the file's name; send
    // entry: the category text of the local file.
    Text mCategoryName() const;
    void setMCategoryName(Text value);
    // Send entry: the local path; parsed entry: the file name as written.
    Text mFilePath() const;
    void setMFilePath(Text value);
    std::uint64_t mFileSize() const { return mFileSizeValue; }
    void setMFileSize(std::uint64_t value) { mFileSizeValue = value; }
    // Share entry: the download URL; parsed send entry: "/" and the name as
    // the server reads its upload's path (uploadTarget), the path its upload
    // will come to.
    Text mUrl() const;
    void setMUrl(Text value);
    // Parsed entry: the "name" attribute exactly as the peer wrote it; send
    // entry: the name the offer gives the file (offeredNames).
    Text mOfferedName() const;
    void setMOfferedName(Text value);
    // The request type the entry came from: 0 send, 2 share.
    int mType() const { return mTypeValue; }
    void setMType(int value) { mTypeValue = value; }

private:
    mutable std::mutex mMutex;  // the texts
    Text mCategoryNameValue;
    Text mFilePathValue;
    Text mUrlValue;
    Text mOfferedNameValue;
    std::atomic<int> mCategoryValue{0};
    std::atomic<std::uint64_t> mFileSizeValue{0};
    std::atomic<int> mTypeValue{0};
};
