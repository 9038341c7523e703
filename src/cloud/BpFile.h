#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One node of the cloud drive, from a listing or a properties reply.
struct BpFile {
    // Folder path of the node; in a listing the listed folder, ending in "/".
    std::optional<std::string> mPath;
    std::optional<std::string> mFileName;
    std::int32_t mType = 0;  // 1 file, 2 folder
    std::int32_t mRevision = 0;
    std::optional<std::string> mGcid;
    std::optional<std::string> mCid;
    std::uint64_t mFileSize = 0;
    std::optional<std::string> mSection;
    std::optional<std::string> mLastModify;  // nothing fills it
    std::optional<std::string> mThumbUrl;
    std::optional<std::string> mDcid;
    std::int32_t mNumFiles = 0;
    std::int32_t mNumDirs = 0;
    std::optional<std::string> mNodeId;
    bool mHasProps = false;
    std::optional<std::string> mDownloadUrl;
    std::optional<std::string> mShareUrl;
    // The node's state on the server ("status"). A file of status 3 has not
    // settled: an upload the service accepted whose bytes never came whole
    // (the client went, or its session expired before the check), or one
    // still coming. Listings leave such files out; a properties reply
    // gives them.
    std::int32_t mStatus = 0;

    static bool isUnsettled(std::int32_t type, std::int32_t status) {
        return type == 1 && status == 3;
    }
    bool isUnsettled() const { return isUnsettled(mType, mStatus); }

    // The single node of a "stat_resp" with status 200, or nothing.
    static std::shared_ptr<BpFile> createBpFileFromDictionary(const nlohmann::json* reply);
};

// One page of a folder listing.
struct BpFileList {
    std::int32_t mTotalNum = 0;      // entries in the whole folder
    std::int32_t mCurReturnNum = 0;  // entries the server put in this reply
    std::int32_t mPageNum = 0;       // 16-entry pages of the folder
    std::int32_t mPageNo = 0;        // nothing sets it
    std::int32_t mUnsettledNum = 0;  // files of this reply left out of mFileList, unsettled
    std::vector<std::shared_ptr<BpFile>> mFileList;

    // The entries of a listing taken one at a time while its reply is
    // parsed (XMLParser::setElementSink at kNodePath), so that a folder of
    // thousands is never held as a parse tree, many times its reply's size.
    struct Entries {
        static const std::vector<std::string> kNodePath;
        std::vector<std::shared_ptr<BpFile>> files;
        std::int32_t unsettled = 0;  // files left out, unsettled
        void add(const nlohmann::json& node);
    };

    // A "list_resp" with status 200 and a "Response", or nothing. Every node
    // takes basePath (with a final "/") as its path; files that have not
    // settled are left out, though the server's counts include them. With
    // taken, the nodes are those taken while the reply was parsed.
    static std::shared_ptr<BpFileList> createBpFileListFromDictionary(const nlohmann::json* reply,
                                                                      const std::string& basePath,
                                                                      Entries* taken = nullptr);
};

// The server's answer to an upload's add-file action.
struct BpFileProxy {
    std::int32_t mStatus = 0;  // 0 accepted
    std::optional<std::string> mPath;
    bool mIsNeedUpload = false;  // NO when the server already has the content
    std::optional<std::string> mTransactionId;
    std::optional<std::string> mUploadUrl;
    std::optional<std::string> mNodeId;

    // The single action of a "commit_resp" with status 200, or nothing.
    static std::shared_ptr<BpFileProxy> createFileProxyFromDictionary(const nlohmann::json* reply);
};

// The server's answer to an upload query.
struct BpFileQuery {
    std::optional<std::string> mPath;
    std::int32_t mStatus = 0;
    std::int32_t mProgress = 0;
    std::int32_t mSpeed = 0;
    std::optional<std::string> mGcid;
    std::optional<std::string> mCid;
    std::optional<std::string> mSection;
    std::int32_t mRevision = 0;
    std::optional<std::string> mUrl;

    // The single node of a "query_resp" with status 200, or nothing.
    static std::shared_ptr<BpFileQuery> createBpFileQueryFromDictionary(
        const nlohmann::json* reply);
};
