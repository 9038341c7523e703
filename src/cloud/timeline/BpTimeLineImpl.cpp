/*
 * Builds the XML commands of the timeline service, posts them and turns each reply into one call
 * on the caller's listener. A request method renders its document and passes it to start(), which
 * stores the kind, listener and user data in the object, sets up a loader as the runner's future
 * and queues the runner through runBox. The loader's result comes back to onReply(), which chooses
 * the parser and the listener method by the stored kind. Those fields exist once per object, so an
 * object serves one request at a time.
 */
#include "cloud/timeline/BpTimeLineImpl.h"

#include <cstdint>
#include <filesystem>

#include "cloud/BpXmlBuilder.h"
#include "cloud/RecordLists.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "common/KSFileUtility.h"

namespace {

constexpr const char* kMemoPath = "/wireless_interface_memo";
constexpr const char* kTimelinePath = "/wireless_interface_timeline";
constexpr const char* kResourceInfoPath = "/wireless_interface_resource_info";

// Absent text is treated as an empty string, so its attribute is still written rather than left
// out of the document.
std::string esc(const std::optional<std::string>& text) {
    return BpXmlBuilder::stringForEscape(text.value_or(std::string()));
}

// Read from the box on each call, so a document carries the user and session that were current
// when it was built, not when it is sent.
std::string ids() {
    auto& box = BpFeedBox::instance();
    return "userid=\"" + esc(box.getUserId()) + "\" sessionid=\"" + esc(box.getPondrelSessionId()) +
           "\" peerid=\"" + esc(Util::getPeerId()) + "\"";
}

// The whole document: lines end with LF, the last with CR LF.
std::string document(const std::string& type, const std::string& request,
                     const std::vector<std::string>& children, bool selfClosing) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Pondrel version=\"1.0\" device=\"iOS\">\n<Command type=\"" +
        type + "\">\n" + request + "\n";
    for (const auto& child : children) {
        text += child + "\n";
    }
    // A request text that ends in "/>" has already closed its element, and a second end tag would
    // make the XML ill-formed. The flag must therefore agree with the request text the caller
    // passes.
    if (!selfClosing) {
        text += "</Request>\n";
    }
    return text + "</Command>\n</Pondrel>\r\n";
}

// Shared by commits and deletes, which differ only in their action elements. The request is left
// open here, so document() adds the end tag even when there are no actions.
std::string commitDocument(const std::vector<std::string>& actions) {
    return document("commit_batch_req", "<Request " + ids() + " >", actions, false);
}

// In 64 bits: the last pages a person may ask for lie past an int's reach.
std::int64_t offsetOf(int page) {
    // Page 1 gives 0 and page 3 gives twice the page size. The cast has to come before the
    // multiplication: widening a finished int product would be too late to prevent overflow.
    return (static_cast<std::int64_t>(page) - 1) * BpTimeLineImpl::kPageSize;
}

}  // namespace

std::string BpTimeLineImpl::memoDocument(const std::string& memo, const std::string& batchId) {
    // memo_size counts the bytes of the memo before escaping, so "a&b" is announced as 3 however
    // long its escaped form in memo_content becomes.
    return commitDocument({"<action type=\"add\" batch_id=\"" + esc(batchId) +
                           "\" class=\"memo\" memo_size=\"" + std::to_string(memo.size()) +
                           "\" memo_content=\"" + esc(memo) + "\" />"});
}

std::string BpTimeLineImpl::audioDocument(const std::string& path, std::uint64_t recordLength,
                                          const std::string& batchId) {
    return commitDocument({"<action type=\"add\" batch_id=\"" + esc(batchId) +
                           "\" class=\"audio\" path=\"" + esc(path) + "\" record_length=\"" +
                           std::to_string(recordLength) + "\" />"});
}

std::string BpTimeLineImpl::addFileDocument(const std::string& path, const std::string& batchId) {
    return commitDocument({"<action type=\"add\" batch_id=\"" + esc(batchId) +
                           "\" class=\"netdisk\" action_type=\"add_file\" path=\"" + esc(path) +
                           "\" />"});
}

std::string BpTimeLineImpl::deleteDocument(const std::vector<std::string>& batchIds) {
    std::vector<std::string> actions;
    // One action per id in the order given; duplicates are sent as they come, and an empty list
    // yields a request without actions.
    for (const auto& id : batchIds) {
        actions.push_back("<action type=\"rm\" batch_id=\"" + esc(id) + "\" />");
    }
    return commitDocument(actions);
}

std::string BpTimeLineImpl::recordListDocument(int page) {
    // The max sent is the same page size that offsetOf() multiplies by, so consecutive pages
    // neither overlap nor leave a gap. Changing one without the other would break this.
    return document("list_batch_req",
                    "<Request " + ids() + " class=\"\" netdisk_num_file=\"1\" offset=\"" +
                        std::to_string(offsetOf(page)) + "\" max=\"" + std::to_string(kPageSize) +
                        "\" desc=\"true\" />",
                    {}, true);
}

std::string BpTimeLineImpl::batchDetailDocument(const std::string& batchId, int page) {
    return document("stat_netdisk_batch_req",
                    "<Request " + ids() + " batch_id=\"" + esc(batchId) + "\" offset=\"" +
                        std::to_string(offsetOf(page)) + "\" max=\"" + std::to_string(kPageSize) +
                        "\" desc=\"true\" />",
                    {}, true);
}

std::string BpTimeLineImpl::imageInfoDocument(
    const std::vector<std::shared_ptr<FileRecord>>& files) {
    std::vector<std::string> nodes;
    for (const auto& file : files) {
        // The null tests precede the uses they protect, so their order matters. Files that fail
        // here or are not images are dropped silently: the request may hold fewer nodes than the
        // list has files, and replies cannot be matched to files by position.
        if (!file || !file->mGCID || file->mGCID->size() <= 2 || !file->mPath) {
            continue;
        }
        // Reducing the path to its last component first keeps a dot in a folder name from being
        // taken for the suffix: "/a.b/photo.jpg" gives "photo.jpg" and then "jpg".
        std::string name = std::filesystem::path(*file->mPath).filename().string();
        if (!KSFileUtility::isImageFile(name)) {
            continue;
        }
        auto dot = name.rfind('.');
        std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        nodes.push_back("<node gcid=\"" + esc(file->mGCID) + "\" name_suffix=\"" + esc(suffix) +
                        "\" section=\"" + esc(file->mSection) + "\" />");
    }
    return document("image_info_req", "<Request " + ids() + "  >", nodes, false);
}

std::uint32_t BpTimeLineImpl::commitMemoRecord(const std::string& memo, const std::string& batchId,
                                               std::any userData,
                                               std::shared_ptr<TimeLineListener> listener) {
    // Memos go to a path of their own but share the Commit kind, so their reply is handled like
    // that of the other commits and ends in commitRecordRet.
    return start(Kind::Commit, kMemoPath, memoDocument(memo, batchId), std::move(userData),
                 std::move(listener));
}

std::uint32_t BpTimeLineImpl::commitAutoRecord(const std::string& path, std::uint64_t recordLength,
                                               const std::string& batchId, std::any userData,
                                               std::shared_ptr<TimeLineListener> listener) {
    return start(Kind::Commit, kTimelinePath, audioDocument(path, recordLength, batchId),
                 std::move(userData), std::move(listener));
}

std::uint32_t BpTimeLineImpl::commitAddFileRecord(const std::string& path,
                                                  const std::string& batchId, std::any userData,
                                                  std::shared_ptr<TimeLineListener> listener) {
    return start(Kind::Commit, kTimelinePath, addFileDocument(path, batchId), std::move(userData),
                 std::move(listener));
}

std::uint32_t BpTimeLineImpl::deleteRecord(const std::vector<std::string>& batchIds,
                                           std::any userData,
                                           std::shared_ptr<TimeLineListener> listener) {
    return start(Kind::Delete, kTimelinePath, deleteDocument(batchIds), std::move(userData),
                 std::move(listener));
}

std::uint32_t BpTimeLineImpl::getRecordList(int page, std::any userData,
                                            std::shared_ptr<TimeLineListener> listener) {
    // Refused before start(), so the listener and user data already held by this object stay
    // untouched. No callback follows for a refused call; the returned id is its only sign.
    if (page < 1) {
        return BpRefusedTaskId;  // pages start at 1: no negative offset goes out
    }
    return start(Kind::RecordList, kTimelinePath, recordListDocument(page), std::move(userData),
                 std::move(listener));
}

std::uint32_t BpTimeLineImpl::getBatchDetailList(const std::string& batchId, int page,
                                                 std::any userData,
                                                 std::shared_ptr<TimeLineListener> listener) {
    // Page 0 would otherwise ask for an offset of minus one page size.
    if (page < 1) {
        return BpRefusedTaskId;
    }
    return start(Kind::BatchDetail, kTimelinePath, batchDetailDocument(batchId, page),
                 std::move(userData), std::move(listener));
}

std::uint32_t BpTimeLineImpl::getImageInfo(const std::vector<std::shared_ptr<FileRecord>>& files,
                                           std::any userData,
                                           std::shared_ptr<TimeLineListener> listener) {
    return start(Kind::ImageInfo, kResourceInfoPath, imageInfoDocument(files), std::move(userData),
                 std::move(listener));
}

std::uint32_t BpTimeLineImpl::start(Kind kind, const char* path, std::string text,
                                    std::any userData, std::shared_ptr<TimeLineListener> listener) {
    // The kind, listener and user data are stored before the runner is queued, because onReply()
    // reads all three.
    mKind = kind;
    mListener = std::move(listener);
    setUserData(std::move(userData));
    auto loader = createXmlLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Portal, path).value_or(""));
    loader->setHttpMethodPostWithData(std::move(text));
    // Only the two kinds that alter stored records are marked; the three reading kinds are not.
    if (kind == Kind::Commit || kind == Kind::Delete) {
        loader->setChangesService();
    }
    // The runner owns the loader as its future, so a strong reference in the loader's callback
    // would close a cycle. With a weak one, a result that arrives after the runner is gone is
    // dropped. The locked pointer also keeps the runner alive until onReply() returns.
    std::weak_ptr<BpRunner> weak = weak_from_this();
    loader->setTarget([weak](const std::shared_ptr<BpDataLoaderResult>& result) {
        if (auto self = std::static_pointer_cast<BpTimeLineImpl>(weak.lock())) {
            self->onReply(*result);
        }
    });
    // Set before runBox, so that the runner has its future by the time it can be started.
    // shared_from_this() needs the object to be owned by a shared_ptr and throws otherwise.
    setFuture(loader);
    return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
}

// A commit carries one action: the service may take the command and still
// refuse what it asks. The status the action carries is then the result, so
// that a memo the service never stored is not said done; an action with no
// status was taken.
int BpTimeLineImpl::refusedAction(const nlohmann::json* reply) {
    const auto* response = records::child(records::command(reply), "Response");
    // The first non-zero status wins: 0, 0, 7 gives 7.
    for (const auto* action : records::childList(response, "action")) {
        if (int status = records::actionStatusOf(action); status != 0) {
            return status;
        }
    }
    return 0;
}

void BpTimeLineImpl::onReply(const BpDataLoaderResult& result) {
    // A stopped runner reports nothing: the listener is not called and the status stays as it is.
    if (isStopped()) {
        return;
    }
    releaseFuture();
    // A loader error is passed on unchanged and the reply is not examined. Otherwise the reply's
    // own status decides, with 200 turned into 0: a listener sees 0 for success and, for example,
    // 403 for a reply with that status.
    int code = result.mErrCode;
    bool ok = false;
    if (code == 0) {
        code = getStatusCodeFromParseResult(result);
        ok = code == 200;
        if (ok) {
            code = 0;
        }
    }
    // Set only for a 200 with a parsed body, so the parsers below never see a failed reply. It
    // points into the result and must not be kept beyond this call.
    const nlohmann::json* reply = ok && result.mParseResult ? &*result.mParseResult : nullptr;
    // Both fields are emptied before the callback, so the runner no longer holds the listener or
    // the user data afterwards, and a second result would find nobody to tell.
    auto listener = std::exchange(mListener, nullptr);
    auto userData = std::exchange(mUserData, std::any());
    std::uint32_t taskId = getRunnerId();
    if (listener) {
        switch (mKind) {
            case Kind::Commit:
            case Kind::Delete: {
                BatchRecordList list;
                if (reply != nullptr) {
                    list = BatchRecord::createBatchRecordFromDictionary(reply);
                }
                // The action's status is consulted only when the command itself succeeded: a
                // command failure of 403 stays 403, while a 200 whose action carries 5 is reported
                // as 5. A delete reports the command's code alone.
                if (mKind == Kind::Commit) {
                    listener->commitRecordRet(list, code == 0 ? refusedAction(reply) : code,
                                              userData, taskId);
                } else {
                    listener->deleteRecordRet(list, code, userData, taskId);
                }
                break;
            }
            case Kind::RecordList: {
                // A failed reply gives a null timeline and keeps its own code; -1 is used only
                // when a successful reply yields no timeline.
                auto timeline =
                    reply != nullptr ? TimeLine::createTimeLineFromDictionary(reply) : nullptr;
                // A 200 without a page the client can use is no success.
                listener->getRecordListRet(timeline, reply != nullptr && !timeline ? -1 : code,
                                           userData, taskId);
                break;
            }
            case Kind::BatchDetail:
                listener->getBatchDetailListRet(
                    reply != nullptr ? BatchDetail::createBatchDetailFromDictionary(reply)
                                     : nullptr,
                    code, userData, taskId);
                break;
            case Kind::ImageInfo: {
                ImageSizeList sizes;
                if (reply != nullptr) {
                    sizes = ImageSizeInfo::createArrayFromDictionary(reply);
                }
                listener->getImageInfoRet(sizes, code, userData, taskId);
                break;
            }
        }
    }
    // Set for every reply that gets this far, whatever its code: the outcome of the command
    // travels only through the listener. It comes last because the change may make the manager
    // take the runner out of its queue and start the next one, by which time this listener has
    // been told.
    setRunnerStatus(BpRunnerStatusSucceeded);
}
