#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The cloud timeline as the timeline commands read it. Texts are nothing
// when the reply did not carry them; a flag is set only by "true".

// One file of a cloud-file batch.
class FileRecord {
public:
    // One "file" element by its "action_type": "add_file" reads every
    // attribute, "rm" only the path, anything else nothing.
    static std::shared_ptr<FileRecord> createFromElement(const nlohmann::json* file);

    std::optional<std::string> mSubClass;
    std::optional<std::string> mOperationType;
    std::optional<std::string> mPath;
    std::optional<std::string> mStatus;
    std::optional<std::string> mType;
    std::optional<std::string> mRevision;
    std::optional<std::string> mGCID;
    std::optional<std::string> mCID;
    std::optional<std::string> mSize;
    std::optional<std::string> mSection;
    std::optional<std::string> mLastModified;
    std::optional<std::string> mURL;
    std::optional<std::string> mIcon;
    bool mHasThumbnail = false;
    std::optional<std::string> mThumbnailUrl;
    std::optional<std::string> mShareUrl;
    bool mHasProps = false;
};

// One timeline batch; the base of the four batch kinds, and the plain
// result entry of a commit or delete.
class BatchRecord {
public:
    virtual ~BatchRecord() = default;

    // A "commit_batch_resp": the list of results (empty for a status other
    // than 200 or no "Response"), or nothing when the reply is of another
    // type or its "Response" holds no "action".
    static std::optional<std::vector<std::shared_ptr<BatchRecord>>> createBatchRecordFromDictionary(
        const nlohmann::json* reply);

    std::optional<std::string> mOperationType;
    std::optional<std::string> mBatchType;  // "memo", "webfavo", "audio" or "netdisk"
    std::optional<std::string> mBatchId;
    std::int64_t mBatchTime = 0;  // seconds since 1970 (records::timeOf shows them)
    std::optional<std::string> mStatus;
};

class MemoBatchRecord : public BatchRecord {
public:
    std::optional<std::string> mMemoSize;
    std::optional<std::string> mContent;
};

class WebfavoBatchRecord : public BatchRecord {
public:
    std::optional<std::string> mTitle;
    std::optional<std::string> mUrl;
    std::optional<std::string> mPath;
    std::optional<std::string> mImage;
    std::optional<std::string> mThumbUrl;
};

class AudioBatchRecord : public BatchRecord {
public:
    std::optional<std::string> mPath;
    std::optional<std::string> mUrl;
    std::optional<std::string> mShareUrl;
    std::optional<std::string> mSize;
};

class NetdiskBatchRecord : public BatchRecord {
public:
    std::optional<std::string> mNumFile;
    std::optional<std::string> mNetdiskNumFile;
    std::optional<std::string> mSubClass;
    bool mIsMixSubClass = false;
    std::vector<std::shared_ptr<FileRecord>> mFileRecordArray;
};

// One page of the timeline.
class TimeLine {
public:
    // A "list_batch_resp" of status 200 with a "Response"; else nothing,
    // also when its count, or a time a shown batch carries, is no whole
    // number (a count also one below 0 or beyond an int).
    static std::shared_ptr<TimeLine> createTimeLineFromDictionary(const nlohmann::json* reply);

    int mBatchNum = 0;  // the number of batches the portal announces
    std::vector<std::shared_ptr<BatchRecord>> mBatchArray;
};

// One page of a cloud-file batch's files.
class BatchDetail {
public:
    // A "stat_netdisk_batch_resp" of status 200 with a "Response"; else
    // nothing.
    static std::shared_ptr<BatchDetail> createBatchDetailFromDictionary(
        const nlohmann::json* reply);

    std::optional<std::string> mBatchId;
    int mNumFile = 0;
    std::vector<std::shared_ptr<FileRecord>> mFileArray;
};

// The pixel size of one image.
class ImageSizeInfo {
public:
    // An "image_info_resp" of status 200 with a "Response": one entry per
    // "node"; else nothing.
    static std::optional<std::vector<std::shared_ptr<ImageSizeInfo>>> createArrayFromDictionary(
        const nlohmann::json* reply);

    std::optional<std::string> mGCID;
    int mWidth = 0;
    int mHeight = 0;
};
