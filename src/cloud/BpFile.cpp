/*
 * Turns parsed portal replies, held as JSON, into records for file nodes, folder listings, upload
 * answers and upload queries. Each reader passes the reply through responseOf, which gives null
 * unless the command has the expected type and status 200, so a refused reply yields no record.
 * File nodes are filled by readNode, whether they come from a finished reply or one at a time
 * through Entries::add during parsing. The origins of thumbnail and download addresses are
 * registered with BpProtocolAdapter only once the reply has passed that check.
 */
#include "cloud/BpFile.h"

#include <algorithm>
#include <cctype>

#include "cloud/RecordReaders.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/TextUtil.h"

namespace {

// Clamps in 64 bits before narrowing, so "3000000000" becomes 2147483647 instead of wrapping to a
// negative number. A missing attribute gives 0.
std::int32_t int32Of(const nlohmann::json* element, std::string_view name) {
    // Saturated like the platform's integer reading of a text.
    auto value = records::integerValueOf(records::attribute(element, name));
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, INT32_MIN, static_cast<std::int64_t>(INT32_MAX)));
}

// "Response" of a reply of the given kind with status 200, or null.
const nlohmann::json* responseOf(const nlohmann::json* reply, std::string_view type) {
    const auto* command = records::command(reply);
    // A missing type compares unequal to the expected one, and a missing status reads as 0, so
    // both end in null here.
    if (command == nullptr || records::attribute(command, "type") != type ||
        records::statusOf(command) != 200) {
        return nullptr;
    }
    return records::child(command, "Response");
}

// The portal's own addresses for a file's bytes get the session cookies,
// wherever they lie.
void trustHandedOut(const BpFile& file) {
    for (const auto& handedOut : {file.mThumbUrl, file.mDownloadUrl}) {
        if (handedOut) {
            BpProtocolAdapter::trustOrigin(*handedOut);
        }
    }
}

// The field rules shared by a listed node and a properties node; the
// addresses it hands out are not trusted yet.
std::shared_ptr<BpFile> readNode(const nlohmann::json* node) {
    auto file = std::make_shared<BpFile>();
    file->mType = int32Of(node, "type");
    file->mFileName = records::attribute(node, "name");
    file->mRevision = int32Of(node, "revision");
    // A size below 0 is none a file can have: held as 0, never as the
    // huge number its bits would make.
    file->mFileSize = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, records::integerValueOf(records::attribute(node, "size"))));
    file->mShareUrl = records::attribute(node, "share_url");
    // The fields read depend on the type: content hashes and byte addresses for a file, child
    // counts for a folder. For other types these keep their defaults, so trustHandedOut finds no
    // address to register.
    if (file->mType == 1) {
        file->mGcid = records::attribute(node, "gcid");
        file->mCid = records::attribute(node, "cid");
        file->mSection = records::attribute(node, "section");
        file->mThumbUrl = records::attribute(node, "thumbnail_url");
        file->mDownloadUrl = records::attribute(node, "url");
    } else if (file->mType == 2) {
        file->mDcid = records::attribute(node, "dcid");
        file->mNumFiles = int32Of(node, "num_files");
        file->mNumDirs = int32Of(node, "num_dirs");
    }
    file->mHasProps = records::attribute(node, "has_props") == "true";
    file->mStatus = int32Of(node, "status");
    return file;
}

// For nodes of a reply that responseOf has already accepted. Code that runs before that check must
// call readNode instead.
std::shared_ptr<BpFile> fileFromNode(const nlohmann::json* node) {
    auto file = readNode(node);
    trustHandedOut(*file);
    return file;
}

}  // namespace

// Element names from the root down to one listed node; they must match the path that responseOf
// and the listing walk in a finished reply.
const std::vector<std::string> BpFileList::Entries::kNodePath = {"Pondrel", "Command", "Response",
                                                                 "node"};

// Runs while the reply is still being parsed, before its status has been checked. It therefore
// uses readNode and leaves the folder path and the registering of origins to
// createBpFileListFromDictionary.
void BpFileList::Entries::add(const nlohmann::json& node) {
    if (!node.is_object()) {
        return;
    }
    if (BpFile::isUnsettled(int32Of(&node, "type"), int32Of(&node, "status"))) {
        ++unsettled;
        return;
    }
    files.push_back(readNode(&node));
}

std::shared_ptr<BpFile> BpFile::createBpFileFromDictionary(const nlohmann::json* reply) {
    // child accepts null, so a refused reply and a reply without a node both end in the null test
    // below. Unsettled files are not filtered out here, unlike in a listing.
    const auto* node = records::child(responseOf(reply, "stat_resp"), "node");
    if (node == nullptr) {
        return nullptr;
    }
    auto file = fileFromNode(node);
    file->mPath = records::attribute(node, "path");
    file->mNodeId = records::attribute(node, "nodeid");
    return file;
}

std::shared_ptr<BpFileList> BpFileList::createBpFileListFromDictionary(const nlohmann::json* reply,
                                                                       const std::string& basePath,
                                                                       Entries* taken) {
    // An empty basePath becomes "/", "/a" becomes "/a/", and "/a/" stays as it is.
    std::string folder = basePath;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    const auto* response = responseOf(reply, "list_resp");
    if (response == nullptr) {
        return nullptr;
    }
    auto list = std::make_shared<BpFileList>();
    list->mCurReturnNum = int32Of(response, "num_nodes");
    list->mTotalNum = int32Of(response, "total_nodes");
    // Rounds up to pages of 16: 16 entries give 1 page, 17 give (17 + 15) / 16 = 2. Up to 15
    // entries, including an empty folder, count as 1 page. The sum is made in 64 bits because
    // adding 15 to a total near INT32_MAX would overflow.
    list->mPageNum =
        list->mTotalNum <= 15
            ? 1
            : static_cast<std::int32_t>((static_cast<std::int64_t>(list->mTotalNum) + 15) / 16);

    // The reply has passed its check by now, so the collected nodes get what add left open: their
    // folder and their origins. The files are moved out of taken, so the same Entries cannot
    // supply a second list.
    if (taken != nullptr) {
        list->mUnsettledNum = taken->unsettled;
        list->mFileList = std::move(taken->files);
        for (const auto& file : list->mFileList) {
            file->mPath = folder;
            trustHandedOut(*file);
        }
        return list;
    }
    std::vector<const nlohmann::json*> nodes;
    // A folder with one entry has "node" as a single object, one with several has an array; both
    // are brought into one list of pointers into the reply.
    if (auto it = response->find("node"); it != response->end()) {
        if (it->is_array()) {
            for (const auto& node : *it) {
                if (node.is_object()) {
                    nodes.push_back(&node);
                }
            }
        } else if (it->is_object()) {
            nodes.push_back(&*it);
        }
    }
    for (const auto* node : nodes) {
        // The same filter as in Entries::add, so both ways of reading a listing leave out and
        // count the same files.
        if (BpFile::isUnsettled(int32Of(node, "type"), int32Of(node, "status"))) {
            ++list->mUnsettledNum;
            continue;
        }
        auto file = fileFromNode(node);
        file->mPath = folder;
        list->mFileList.push_back(std::move(file));
    }
    return list;
}

std::shared_ptr<BpFileProxy> BpFileProxy::createFileProxyFromDictionary(
    const nlohmann::json* reply) {
    const auto* action = records::child(responseOf(reply, "commit_resp"), "action");
    if (action == nullptr) {
        return nullptr;
    }
    auto proxy = std::make_shared<BpFileProxy>();
    // The command's own status was already 200; this is the status of the single action, where 403
    // and 404 are held as 1.
    proxy->mStatus = records::actionStatusOf(action);
    proxy->mPath = records::attribute(action, "path");
    // A missing attribute reads as no upload needed. Letter case is ignored here, while has_props
    // of a node must be exactly "true".
    proxy->mIsNeedUpload =
        platform::equalsIgnoreCase(records::attribute(action, "need_upload").value_or(""), "true");
    proxy->mTransactionId = records::attribute(action, "transaction_id");
    proxy->mUploadUrl = records::attribute(action, "url");
    proxy->mNodeId = records::attribute(action, "nodeid");
    return proxy;
}

std::shared_ptr<BpFileQuery> BpFileQuery::createBpFileQueryFromDictionary(
    const nlohmann::json* reply) {
    const auto* node = records::child(responseOf(reply, "query_resp"), "node");
    if (node == nullptr) {
        return nullptr;
    }
    auto query = std::make_shared<BpFileQuery>();
    query->mPath = records::attribute(node, "path");
    // The node's own status, apart from the command's 200 that responseOf required.
    query->mStatus = records::statusOf(node);
    query->mProgress = int32Of(node, "progress");
    query->mSpeed = int32Of(node, "speed");
    query->mGcid = records::attribute(node, "gcid");
    query->mCid = records::attribute(node, "cid");
    query->mSection = records::attribute(node, "section");
    query->mRevision = int32Of(node, "revision");
    query->mUrl = records::attribute(node, "url");
    return query;
}
