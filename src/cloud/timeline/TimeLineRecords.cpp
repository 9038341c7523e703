/*
 * Turns the portal's JSON replies to the timeline commands into record objects. The list readers
 * first find the command element and check its type and status, then walk the child elements under
 * "Response" and copy their attributes into fresh shared records. FileRecord::createFromElement is
 * the common step for the files of a timeline batch and of a batch's detail page. Reading also has
 * a side effect: addresses of file, thumbnail and recording bytes are handed to
 * BpProtocolAdapter::trustOrigin. Nothing is kept here between calls, so the readers can be called
 * in any order.
 */
#include "cloud/timeline/TimeLineRecords.h"

#include <limits>

#include "cloud/RecordLists.h"
#include "cloud/RecordReaders.h"
#include "cloud/loader/BpProtocolAdapter.h"

namespace {

using records::attribute;

// The comparison is exact: "True", "1" and a missing attribute all give false.
bool isTrue(const nlohmann::json* element, std::string_view name) {
    return attribute(element, name) == std::optional<std::string>("true");
}

// For numbers that do not decide whether a reply can be used; a reader that must refuse a bad
// number calls countOf instead.
int intOf(const nlohmann::json* element, std::string_view name) {
    return static_cast<int>(records::integerValueOf(attribute(element, name)));
}

// A count the client holds (0 to the largest int), or nothing for one that
// is no whole number or beyond that.
std::optional<int> countOf(const nlohmann::json* element, std::string_view name) {
    auto count = records::wholeNumberOf(attribute(element, name));
    // The range is checked on the wide value, before the cast: 2147483647 passes, while 2147483648
    // gives nothing instead of wrapping to a negative int.
    if (!count || *count < 0 || *count > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*count);
}

// The "Response" of a reply of that type and status 200, or null.
const nlohmann::json* okResponse(const nlohmann::json* reply, std::string_view type) {
    // The null test must come before the attributes are read. A wrong type, another status and a
    // missing "Response" all end as the same null, so a caller cannot tell them apart.
    const auto* command = records::command(reply);
    if (command == nullptr || attribute(command, "type") != std::optional<std::string>(type) ||
        records::statusOf(command) != 200) {
        return nullptr;
    }
    return records::child(command, "Response");
}

}  // namespace

// The result is never null: an element with an unknown or missing "action_type" gives a blank
// record, so the callers' lists keep one entry per "file" element.
std::shared_ptr<FileRecord> FileRecord::createFromElement(const nlohmann::json* file) {
    auto record = std::make_shared<FileRecord>();
    auto action = attribute(file, "action_type");
    if (action == "add_file") {
        record->mSubClass = attribute(file, "subclass");
        record->mPath = attribute(file, "path");
        record->mStatus = attribute(file, "status");
        record->mType = attribute(file, "type");
        record->mRevision = attribute(file, "revision");
        record->mGCID = attribute(file, "gcid");
        record->mCID = attribute(file, "cid");
        record->mSize = attribute(file, "size");
        record->mSection = attribute(file, "section");
        record->mLastModified = attribute(file, "last_modified");
        record->mURL = attribute(file, "url");
        record->mIcon = attribute(file, "icon");
        record->mHasThumbnail = isTrue(file, "has_thumbnail");
        record->mThumbnailUrl = attribute(file, "thumbnail_url");
        record->mShareUrl = attribute(file, "share_url");
        record->mHasProps = isTrue(file, "has_props");
        // The portal's addresses for the file's bytes, as in a listing.
        for (const auto& handedOut : {record->mURL, record->mThumbnailUrl}) {
            if (handedOut) {
                BpProtocolAdapter::trustOrigin(*handedOut);
            }
        }
    } else if (action == "rm") {
        record->mPath = attribute(file, "path");
    }
    return record;
}

// Callers must keep two results apart: nothing means the reply could not be read as a commit
// answer, an empty list means it was one but brought no results.
std::optional<std::vector<std::shared_ptr<BatchRecord>>>
BatchRecord::createBatchRecordFromDictionary(const nlohmann::json* reply) {
    const auto* command = records::command(reply);
    if (command == nullptr ||
        attribute(command, "type") != std::optional<std::string>("commit_batch_resp")) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<BatchRecord>> list;
    const auto* response = records::child(command, "Response");
    // Checked before the actions are looked at, so a reply of status 500 that still lists actions
    // gives the empty list, not its entries.
    if (records::statusOf(command) != 200 || response == nullptr) {
        return list;
    }
    auto actions = records::childList(response, "action");
    if (actions.empty()) {
        return std::nullopt;
    }
    for (const auto* action : actions) {
        // An action of another type is still added, with only its operation type set, so the list
        // has as many entries as the reply has actions, in the same order.
        auto record = std::make_shared<BatchRecord>();
        record->mOperationType = attribute(action, "type");
        if (record->mOperationType == "add_file") {
            record->mBatchType = attribute(action, "class");
            record->mBatchId = attribute(action, "batch_id");
            record->mBatchTime = records::integerValueOf(attribute(action, "batch_time"));
            record->mStatus = attribute(action, "status");
        } else if (record->mOperationType == "rm") {
            record->mBatchId = attribute(action, "batch_id");
            record->mStatus = attribute(action, "status");
        }
        list.push_back(std::move(record));
    }
    return list;
}

// Reads the page's count first, then one record per batch of a known class. The fields shared by
// the kinds are filled in after the branch, through the base pointer.
std::shared_ptr<TimeLine> TimeLine::createTimeLineFromDictionary(const nlohmann::json* reply) {
    const auto* response = okResponse(reply, "list_batch_resp");
    if (response == nullptr) {
        return nullptr;
    }
    // A count or a time that is no number the client holds is not shown as
    // one: the page cannot be used.
    auto count = countOf(response, "num_batch");
    if (!count) {
        return nullptr;
    }
    auto timeline = std::make_shared<TimeLine>();
    // The announced number is kept apart from the size of mBatchArray, which can differ: batches
    // of an unknown class are left out of the array but not taken off this number.
    timeline->mBatchNum = *count;
    for (const auto* batch : records::childList(response, "batch")) {
        // A missing class becomes an empty text, which matches no kind, so the batch is skipped
        // like an unknown one.
        auto kind = attribute(batch, "class").value_or(std::string());
        std::shared_ptr<BatchRecord> record;
        if (kind == "memo") {
            auto memo = std::make_shared<MemoBatchRecord>();
            memo->mMemoSize = attribute(batch, "memo_size");
            memo->mContent = attribute(batch, "memo_content");
            record = memo;
        } else if (kind == "webfavo") {
            auto favourite = std::make_shared<WebfavoBatchRecord>();
            favourite->mTitle = attribute(batch, "title");
            favourite->mUrl = attribute(batch, "url");
            favourite->mPath = attribute(batch, "path");
            favourite->mImage = attribute(batch, "image");
            favourite->mThumbUrl = attribute(batch, "thumbnail_url");
            record = favourite;
        } else if (kind == "audio") {
            auto audio = std::make_shared<AudioBatchRecord>();
            audio->mPath = attribute(batch, "path");
            audio->mUrl = attribute(batch, "url");
            if (audio->mUrl) {
                BpProtocolAdapter::trustOrigin(*audio->mUrl);  // the recording's bytes
            }
            audio->mShareUrl = attribute(batch, "share_url");
            audio->mSize = attribute(batch, "size");
            record = audio;
        } else if (kind == "netdisk") {
            auto netdisk = std::make_shared<NetdiskBatchRecord>();
            netdisk->mNumFile = attribute(batch, "num_file");
            netdisk->mNetdiskNumFile = attribute(batch, "netdisk_num_file");
            netdisk->mSubClass = attribute(batch, "subclass");
            netdisk->mIsMixSubClass = isTrue(batch, "is_mix_subclass");
            for (const auto* file : records::childList(batch, "file")) {
                netdisk->mFileRecordArray.push_back(FileRecord::createFromElement(file));
            }
            record = netdisk;
        } else {
            // Skipping happens before the time is read, so a bad time in a batch of an unknown
            // kind does not cost the whole page.
            continue;  // a kind this client does not show
        }
        record->mBatchType = kind;
        record->mBatchId = attribute(batch, "batch_id");
        auto time = attribute(batch, "batch_time");
        auto seconds = records::wholeNumberOf(time);
        // A missing time is accepted and becomes 0 below, but one that is present and no whole
        // number refuses the page, along with the batches already read. So "1000" is stored as
        // 1000, no attribute as 0, and "soon" makes the result null.
        if (time && !seconds) {
            return nullptr;
        }
        record->mBatchTime = seconds.value_or(0);
        timeline->mBatchArray.push_back(std::move(record));
    }
    return timeline;
}

// The files go through the same reader as those inside a timeline batch, so their byte addresses
// are handed on in the same way.
std::shared_ptr<BatchDetail> BatchDetail::createBatchDetailFromDictionary(
    const nlohmann::json* reply) {
    const auto* response = okResponse(reply, "stat_netdisk_batch_resp");
    if (response == nullptr) {
        return nullptr;
    }
    auto detail = std::make_shared<BatchDetail>();
    detail->mBatchId = attribute(response, "batch_id");
    // Unlike the timeline's "num_batch", an odd number here does not refuse the reply; the files
    // are still read.
    detail->mNumFile = intOf(response, "num_file");
    for (const auto* file : records::childList(response, "file")) {
        detail->mFileArray.push_back(FileRecord::createFromElement(file));
    }
    return detail;
}

// A good reply without any "node" gives an empty list, which is distinct from the nothing returned
// for a refused one. Entries carry their gcid, by which a caller can match a size to its image.
std::optional<std::vector<std::shared_ptr<ImageSizeInfo>>> ImageSizeInfo::createArrayFromDictionary(
    const nlohmann::json* reply) {
    const auto* response = okResponse(reply, "image_info_resp");
    if (response == nullptr) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<ImageSizeInfo>> list;
    for (const auto* node : records::childList(response, "node")) {
        auto info = std::make_shared<ImageSizeInfo>();
        info->mGCID = attribute(node, "gcid");
        info->mWidth = intOf(node, "width");
        info->mHeight = intOf(node, "height");
        list.push_back(std::move(info));
    }
    return list;
}
