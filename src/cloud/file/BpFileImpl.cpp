/*
 * Carries out one cloud drive command as a single XML request to the portal and one call of the
 * observer. Each public operation writes its document and passes it to send(), which stores the
 * kind, observer and user data, prepares a loader and runs the box. The reply comes back to
 * onReply(), which picks the reader and the observer's method by the stored kind. Since these
 * fields describe one command, a box must not be given a second one while the first is out. A
 * listing also needs its folder path stored before send(), which passes it to the loader.
 */
#include "cloud/file/BpFileImpl.h"

#include <algorithm>
#include <climits>

#include "cloud/BpXmlBuilder.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"

namespace {

constexpr const char* kPortalPath = "/wireless_interface_netdisk?encrypt=1";

// "<Request userid sessionid>", the child lines, "</Request>".
std::string request(const std::string& children) {
    auto& box = BpFeedBox::instance();
    // A missing user or session is sent as an empty attribute; the request is not held back for
    // it.
    return "<Request" + BpXmlBuilder::attribute("userid", box.getUserId().value_or("")) +
           BpXmlBuilder::attribute("sessionid", box.getPondrelSessionId().value_or("")) + ">\n" +
           children + "</Request>\n";
}

// Only type 2 gets the recursive form. Whatever else is passed comes out as a file, so callers
// settle unknown types beforehand.
std::string removeAction(const std::string& path, int nodeType) {
    if (nodeType == 2) {
        return "<action type=\"rm\"" + BpXmlBuilder::attribute("path", path) +
               " recursive=\"true\" node_type=\"2\"/>\n";
    }
    return "<action type=\"rm\"" + BpXmlBuilder::attribute("path", path) + " node_type=\"1\"/>\n";
}

std::string transferAction(std::string_view type, const std::string& from, const std::string& to,
                           bool overwrite) {
    // Two blanks between the two paths, as the portal has always seen them.
    return "<action type=\"" + std::string(type) + "\"" + BpXmlBuilder::attribute("path", from) +
           " " + BpXmlBuilder::attribute("path_dest", to) +
           (overwrite ? " overwrite=\"true\"" : " overwrite=\"false\"") + "/>\n";
}

// The pointer leads into the result and is good only as long as the result lives; null when
// nothing was parsed.
const nlohmann::json* parsed(const BpDataLoaderResult& result) {
    return result.mParseResult ? &*result.mParseResult : nullptr;
}

// The "action" entries of a reply's "Response": one alone is a list of one.
std::vector<const nlohmann::json*> actionsOf(const nlohmann::json* command) {
    std::vector<const nlohmann::json*> actions;
    const auto* response = records::child(command, "Response");
    if (response == nullptr) {
        return actions;
    }
    auto it = response->find("action");
    if (it == response->end()) {
        return actions;
    }
    // The parsed reply holds an array for several actions but a bare object for one. Array items
    // that are not objects are left out, so they count neither as deleted nor as failed.
    if (it->is_array()) {
        for (const auto& action : *it) {
            if (action.is_object()) {
                actions.push_back(&action);
            }
        }
    } else if (it->is_object()) {
        actions.push_back(&*it);
    }
    return actions;
}

}  // namespace

// The code is 0 only when the loader had no error, the command's status is 200 and its action is
// there with status 0. The first of these that fails decides the code. An action status of 403
// under a command status of 200 gives code 403 with "403" as the refusal, while a command status
// of 403 gives the same code without a refusal.
BpFileImpl::ActionOutcome BpFileImpl::readActionReply(const BpDataLoaderResult& result) {
    if (result.mErrCode != 0) {
        return {std::nullopt, result.mErrCode, std::nullopt};
    }
    const auto* command = records::command(parsed(result));
    if (command == nullptr) {
        return {std::nullopt, -1, std::nullopt};  // never read as a success
    }
    int status = records::commandStatusOf(command);
    if (status != 200) {
        return {std::nullopt, status, std::nullopt};
    }
    const auto* action = records::child(records::child(command, "Response"), "action");
    if (action == nullptr) {
        return {std::nullopt, -1, std::nullopt};  // the observer still hears of it
    }
    int refused = records::statusOf(action);
    return {records::attribute(action, "path"), refused,
            refused != 0 ? records::attribute(action, "status") : std::nullopt};
}

BpFileImpl::DeleteOutcome BpFileImpl::readDeleteReply(const BpDataLoaderResult& result) {
    // Tested before the other errors: the service may have deleted some entries, so this code must
    // reach the observer as it is and not become 2, which tells of nothing deleted.
    if (BpUrlLoader::mayHaveActed(result.mErrCode)) {
        return {result.mErrCode, 0, 0};
    }
    const auto* command = result.mErrCode == 0 ? records::command(parsed(result)) : nullptr;
    if (command == nullptr || records::statusOf(command) != 200) {
        return {2, 0, 0};
    }
    DeleteOutcome outcome;
    auto actions = actionsOf(command);
    for (const auto* action : actions) {
        if (records::statusOf(action) == 0) {
            ++outcome.succeeded;
        } else {
            ++outcome.failed;
        }
    }
    // Of three actions, three done give 0, none done gives 2, and one or two done give 1.
    outcome.code = outcome.succeeded == static_cast<int>(actions.size()) ? 0
                   : outcome.succeeded == 0                              ? 2
                                                                         : 1;
    return outcome;
}

// The box must already be owned by a shared_ptr, or shared_from_this() throws. The fields are
// filled before the box is run, because the reply is read by them.
std::uint32_t BpFileImpl::send(Kind kind, const std::string& document, std::any userData,
                               std::shared_ptr<FileListener> observer) {
    mKind = kind;
    mListener = std::move(observer);
    setUserData(std::move(userData));
    auto loader = createXmlLoader();
    // This session is a different one from the sessionid attribute in the document. Without it the
    // request goes out with no cookie.
    if (auto session = BpFeedBox::instance().getSessionId()) {
        loader->addCookieWithKey("sessionid", *session);
    }
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Portal, kPortalPath).value_or(""));
    loader->setHttpMethodPostWithData(document);
    // Listings and properties requests only read. The test names them, so a new kind counts as a
    // change until it is added here.
    if (kind != Kind::List && kind != Kind::Property) {
        loader->setChangesService();
    }
    loader->setUserData(kind == Kind::List ? std::any(mFolderPath) : mUserData);
    if (kind == Kind::List) {
        // The sink shares ownership of the entries, so they outlive this box if the loader is
        // still parsing when it goes. onReply() reads them through mEntries.
        auto entries = std::make_shared<BpFileList::Entries>();
        mEntries = entries;
        loader->setElementSink(BpFileList::Entries::kNodePath,
                               [entries](nlohmann::json&& node) { entries->add(node); });
    }
    // Held weakly, so that the callback does not keep the box alive. A reply for a box that is
    // gone or stopped is dropped, and the observer hears nothing.
    std::weak_ptr<BpRunner> weak = weak_from_this();
    loader->setTarget([weak](const std::shared_ptr<BpDataLoaderResult>& result) {
        if (auto self = std::static_pointer_cast<BpFileImpl>(weak.lock())) {
            if (!self->isStopped()) {
                self->onReply(*result);
            }
        }
    });
    setFuture(loader);
    return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
}

std::uint32_t BpFileImpl::deleteFile(const std::any&, const std::string& path, int nodeType,
                                     std::any userData, std::shared_ptr<FileListener> observer) {
    // Type 3 would otherwise pass through removeAction() as a file. With an empty action the
    // request still goes out, and the observer still gets its answer.
    std::string action = nodeType == 1 || nodeType == 2 ? removeAction(path, nodeType) : "";
    return send(Kind::Delete, BpXmlBuilder::document("commit_req", request(action)),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::deleteFilesWithPaths(const std::vector<std::string>& paths,
                                               const std::vector<int>& pathTypes, const std::any&,
                                               std::any userData,
                                               std::shared_ptr<FileListener> observer) {
    if (paths.size() != pathTypes.size()) {
        // Returned before send(), so the observer is not called; the task id is the only sign of
        // the refusal.
        return BpRefusedTaskId;
    }
    std::string actions;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A type other than 2 is sent as a file here, unlike in deleteFile(). All the actions
        // share one document, so one reply brings all the results.
        actions += removeAction(paths[i], pathTypes[i] == 2 ? 2 : 1);
    }
    return send(Kind::DeleteMany, BpXmlBuilder::document("commit_req", request(actions)),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::moveFile(const std::any&, const std::string& fromPath,
                                   const std::string& toPath, bool overwrite, std::any userData,
                                   std::shared_ptr<FileListener> observer) {
    return send(Kind::Move,
                BpXmlBuilder::document("commit_req",
                                       request(transferAction("mv", fromPath, toPath, overwrite))),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::copyFile(const std::any&, const std::string& fromPath,
                                   const std::string& toPath, bool overwrite, std::any userData,
                                   std::shared_ptr<FileListener> observer) {
    return send(Kind::Copy,
                BpXmlBuilder::document("commit_req",
                                       request(transferAction("cp", fromPath, toPath, overwrite))),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::makeDir(const std::any&, const std::string& path, std::any userData,
                                  std::shared_ptr<FileListener> observer) {
    auto action =
        "<action type=\"mkdir\"" + BpXmlBuilder::attribute("path", path) + " node_type=\"2\"/>\n";
    return send(Kind::MakeDir, BpXmlBuilder::document("commit_req", request(action)),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::getFileProperty(const std::any&, const std::string& path,
                                          std::any userData,
                                          std::shared_ptr<FileListener> observer) {
    auto node = "<node" + BpXmlBuilder::attribute("path", path) + " />\n";
    return send(Kind::Property, BpXmlBuilder::document("stat_req", request(node)),
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::getUserFileList(const std::any&, const std::string& path,
                                          std::int32_t pageNo, std::any userData,
                                          std::shared_ptr<FileListener> observer) {
    // Page 1 starts at offset 0 and page 3 at 32. Widening to 64 bits before the arithmetic keeps
    // a large page number from overflowing. Pages must start at 1, as page 0 would come to -16.
    return list(path, (static_cast<std::int64_t>(pageNo) - 1) * kPageSize, kPageSize,
                std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::getUserFileListFromOffset(const std::any&, const std::string& path,
                                                    std::int32_t offset, std::any userData,
                                                    std::shared_ptr<FileListener> observer) {
    // A max of -1 asks for no limit, so the reply can be far longer than a page.
    return list(path, offset, -1, std::move(userData), std::move(observer));
}

std::uint32_t BpFileImpl::list(const std::string& path, std::int64_t offset, std::int32_t max,
                               std::any userData, std::shared_ptr<FileListener> observer) {
    auto& box = BpFeedBox::instance();
    auto user = box.getUserId().value_or("");
    // Set before send(), which hands it to the loader; onReply() later builds the list with it.
    mFolderPath = path;
    // Written out here because request() has no room for the listing's own attributes on the
    // Request element. User and owner are the same, so the listing is of the member's own drive.
    std::string line =
        "<Request" + BpXmlBuilder::attribute("userid", user) +
        BpXmlBuilder::attribute("ownerid", user) +
        BpXmlBuilder::attribute("sessionid", box.getPondrelSessionId().value_or("")) +
        BpXmlBuilder::attribute("path", path) + " dcid=\"\" recursive=\"false\" offset=\"" +
        std::to_string(offset) + "\" max=\"" + std::to_string(max) +
        "\" orderby=\"\" desc=\"false\">\n</Request>\n";
    return send(Kind::List, BpXmlBuilder::document("list_req", line), std::move(userData),
                std::move(observer));
}

void BpFileImpl::onReply(const BpDataLoaderResult& result) {
    releaseFuture();
    // This copy keeps the observer alive through its calls, even if one of them leads to
    // clearListener().
    auto listener = mListener;
    auto taskId = getRunnerId();
    switch (mKind) {
        case Kind::Delete:
        case Kind::Move:
        case Kind::Copy:
        case Kind::MakeDir: {
            auto outcome = readActionReply(result);
            if (!listener) {
                break;
            }
            // The refusal comes first, so the observer already knows it when the operation's own
            // call arrives with the same task id.
            if (outcome.refusal) {
                listener->actionRefused(*outcome.refusal, taskId);
            }
            if (mKind == Kind::Delete) {
                listener->deleteFileRet(outcome.path, outcome.code, mUserData, taskId);
            } else if (mKind == Kind::Move) {
                listener->moveFileRet(outcome.path, outcome.code, mUserData, taskId);
            } else if (mKind == Kind::Copy) {
                listener->copyFileRet(outcome.path, outcome.code, mUserData, taskId);
            } else {
                listener->makeDirRet(outcome.path, outcome.code, mUserData, taskId);
            }
            break;
        }
        case Kind::DeleteMany: {
            // There is no path and no actionRefused() here: refused actions show only in the
            // failed count.
            auto outcome = readDeleteReply(result);
            if (listener) {
                listener->deleteFilesWithPathsRet(outcome.code, outcome.succeeded, outcome.failed,
                                                  mUserData, taskId);
            }
            break;
        }
        case Kind::Property:
        case Kind::List: {
            // A loader error wins over the reply's status. Observers are given 0 for success, so
            // 200 is turned into 0 below once the reply has yielded its object; 404 passes through
            // unchanged, which BpEntryCheck reads as a path with no entry.
            int code =
                result.mErrCode != 0 ? result.mErrCode : getStatusCodeFromParseResult(result);
            std::shared_ptr<BpFile> file;
            std::shared_ptr<BpFileList> list;
            if (code == 200) {
                if (mKind == Kind::Property) {
                    file = BpFile::createBpFileFromDictionary(parsed(result));
                } else {
                    list = BpFileList::createBpFileListFromDictionary(parsed(result), mFolderPath,
                                                                      mEntries.get());
                }
                // A 200 of another kind or without its "Response" is no success.
                code = file || list ? 0 : -1;
            }
            if (listener) {
                if (mKind == Kind::Property) {
                    listener->getFilePropertyRet(file, code, mUserData, taskId);
                } else {
                    listener->getUserFileListRet(list, code, mUserData, taskId);
                }
            }
            break;
        }
    }
    // Reached for failed commands too: the runner's status says that the command has run its
    // course, and the observer's code says how it went.
    setRunnerStatus(BpRunnerStatusSucceeded);
}
