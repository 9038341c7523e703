/*
 * Writes the XML requests of the same-account relay, posts them to the portal and turns the reply
 * into a call on the listener. The public operations build a document and hand it to start(),
 * which stores the kind, listener and user data and runs a loader. The answer comes back to
 * onReply(), which reduces loader error, reply status and action status to one code and picks the
 * callback by kind. Unregistrations are also counted in one record shared by all commands, so that
 * whenLetGoAnswered() can hold a function back until none is pending. The kind, listener and user
 * data are single fields, so an object carries one command at a time.
 */
#include "cloud/relay/BpSameUserPipeImpl.h"

#include <mutex>
#include <utility>
#include <vector>

#include "cloud/BpXmlBuilder.h"
#include "cloud/RecordLists.h"
#include "cloud/RecordReaders.h"
#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "common/ks_common.h"

namespace {

// All five kinds of command are posted to this one path; the type attribute of the Command element
// tells them apart.
constexpr const char* kRelayPath = "/wireless_interface_trans";

// The unregistrations on their way, and what waits until they are answered.
struct LetGoWaits {
    // Guards both fields below. It is not recursive, so the waiting functions must not be called
    // while it is held.
    std::mutex mutex;
    // Commands counted in by start() and not yet counted out by letGoAnswered().
    int pending = 0;
    std::vector<std::function<void()>> waiting;
};

// Built on first use and shared by all commands, since the one that waits is usually not the
// object that unregisters.
LetGoWaits& letGoWaits() {
    static LetGoWaits waits;
    return waits;
}

// An absent value becomes an attribute with empty text, so the attribute itself is still present
// in the request.
std::string esc(const std::optional<std::string>& text) {
    return BpXmlBuilder::stringForEscape(text.value_or(std::string()));
}

// Leaves the Pondrel and Command elements open: whoever calls it must append both closing tags.
// The type is put in as it stands, so pass only literals that need no escaping.
std::string head(const std::string& type) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Pondrel version=\"1.0\" device=\"" +
           esc(BpSameUserPipeImpl::deviceNickname()) + "\">\r\n<Command type=\"" + type + "\">\r\n";
}

// The three ids every request names: member user, cloud session, device.
std::string ids(const std::string& peerId = Util::getPeerId()) {
    // Read when the document is built, not when it is sent: a session that changes in between is
    // not picked up.
    auto& box = BpFeedBox::instance();
    return "userid=\"" + esc(box.getUserId()) + "\" sessionid=\"" + esc(box.getPondrelSessionId()) +
           "\" peerid=\"" + esc(peerId) + "\"";
}

// The action goes in verbatim, so its attribute values must already be escaped by the caller.
std::string commitDocument(const std::string& type, const std::string& action,
                           const std::string& peerId = Util::getPeerId()) {
    return head(type) + "<Request " + ids(peerId) + ">\r\n" + action +
           "\r\n</Request>\r\n</Command>\r\n</Pondrel>\r\n";
}

}  // namespace

std::string BpSameUserPipeImpl::deviceNickname() {
    // The account's other devices are told the name the devices nearby are.
    return ks_common::announcedName();
}

std::string BpSameUserPipeImpl::loginDocument(bool add) {
    return loginDocument(add, Util::getPeerId());
}

// The peer id is written twice, in the Request and in the action, so that an unregistration under
// an earlier id names that id in both places. The user id and the names are still the current
// ones.
std::string BpSameUserPipeImpl::loginDocument(bool add, const std::string& peerId) {
    return commitDocument("commit_login_dev_req",
                          std::string("<action type=\"") + (add ? "add" : "rm") + "\" userid=\"" +
                              esc(BpFeedBox::instance().getUserId()) + "\" peerid=\"" +
                              esc(peerId) + "\" device=\"" + esc(deviceNickname()) +
                              "\" computer_name=\"" + kComputerName + "\" />",
                          peerId);
}

std::string BpSameUserPipeImpl::addFileDocument(const BpSupFile& file) {
    // Stands in for a missing sender or receiver: its ids and names are absent and go out as empty
    // attributes, with no null check needed at each field. It is static so that the references
    // below stay valid.
    static const BpSupUserPeer kNobody;
    const BpSupUserPeer& src = file.mSourUser ? *file.mSourUser : kNobody;
    const BpSupUserPeer& dst = file.mDestUser ? *file.mDestUser : kNobody;
    return commitDocument(
        "commit_trans_file_req",
        "<action type=\"add\" src_userid=\"" + esc(src.mUserId) + "\" src_peerid=\"" +
            esc(src.mPeerId) + "\" src_device=\"" + esc(src.mDeviceName) +
            "\" src_computer_name=\"" + esc(src.mComputerName) + "\" src_path=\"" +
            esc(file.mFilePath) + "\" dst_userid=\"" + esc(dst.mUserId) + "\" dst_peerid=\"" +
            esc(dst.mPeerId) + "\" dst_device=\"" + esc(dst.mDeviceName) +
            "\" dst_computer_name=\"" + esc(dst.mComputerName) +
            "\" to_all_dst_dev=\"false\" live_time=\"" + kNoticeLiveTime + "\" />");
}

std::string BpSameUserPipeImpl::listDevicesDocument() {
    return head("list_login_dev_req") + "<Request " + ids() +
           " desc=\"false\"/>\r\n</Command>\r\n</Pondrel>\r\n";
}

// This device is named as the asker in the ids and again as the destination in the dst_
// attributes, both from the same current values.
std::string BpSameUserPipeImpl::listFilesDocument(int readType, bool allDevice) {
    return head("list_trans_file_req") + "<Request " + ids() + " dst_userid=\"" +
           esc(BpFeedBox::instance().getUserId()) + "\" dst_peerid=\"" + esc(Util::getPeerId()) +
           "\" dst_device=\"" + esc(deviceNickname()) + "\" dst_computer_name=\"" + kComputerName +
           "\" to_all_dst_dev=\"" + (allDevice ? "true" : "false") + "\" read_type=\"" +
           std::to_string(readType) + "\" desc=\"false\"/>\r\n</Command>\r\n</Pondrel>\r\n";
}

std::uint32_t BpSameUserPipeImpl::loginSupWithObserver(
    std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData) {
    return start(Kind::Login, loginDocument(true), std::move(listener), std::move(userData));
}

std::uint32_t BpSameUserPipeImpl::logoutSupWithObserver(
    std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData) {
    return start(Kind::Logout, loginDocument(false), std::move(listener), std::move(userData));
}

std::uint32_t BpSameUserPipeImpl::logoutSupWithObserver(
    std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData,
    const std::string& peerId) {
    return start(Kind::Logout, loginDocument(false, peerId), std::move(listener),
                 std::move(userData));
}

std::uint32_t BpSameUserPipeImpl::getSupPeerListWithObserver(
    std::shared_ptr<IBpSameUserPipeListener> listener, std::any userData) {
    return start(Kind::PeerList, listDevicesDocument(), std::move(listener), std::move(userData));
}

std::uint32_t BpSameUserPipeImpl::addSupFile(const BpSupFile& file,
                                             std::shared_ptr<IBpSameUserPipeListener> listener,
                                             std::any userData) {
    return start(Kind::AddFile, addFileDocument(file), std::move(listener), std::move(userData));
}

std::uint32_t BpSameUserPipeImpl::getSupFileListForFileStatus(
    int readType, bool allDevice, std::shared_ptr<IBpSameUserPipeListener> listener,
    std::any userData) {
    return start(Kind::FileList, listFilesDocument(readType, allDevice), std::move(listener),
                 std::move(userData));
}

BpSameUserPipeImpl::~BpSameUserPipeImpl() {
    // A command stopped or dropped before its answer holds nothing up.
    letGoAnswered();
}

// The function runs either here, on the caller's thread, or later on whichever thread finishes or
// destroys the last pending unregistration. One that starts while it waits raises the count too
// and delays it further.
void BpSameUserPipeImpl::whenLetGoAnswered(std::function<void()> then) {
    auto& waits = letGoWaits();
    {
        // The count is tested and the function queued under one lock; otherwise the last answer
        // could come in between and the function would never be called.
        std::scoped_lock lock(waits.mutex);
        if (waits.pending > 0) {
            waits.waiting.push_back(std::move(then));
            return;
        }
    }
    // Called after the lock is released, so the function may itself start an unregistration or
    // wait again.
    then();
}

void BpSameUserPipeImpl::letGoAnswered() {
    // The flag makes each count go down once: the reply and the destructor both come here, and the
    // second finds it false. For other kinds it was never set.
    if (!std::exchange(mLetGoPending, false)) {
        return;
    }
    std::vector<std::function<void()>> ready;
    {
        auto& waits = letGoWaits();
        std::scoped_lock lock(waits.mutex);
        // With two unregistrations on their way the first answer takes the count from 2 to 1 and
        // releases nothing; the second takes it to 0 and releases all that wait. Any reply counts,
        // whether or not it reports success.
        if (--waits.pending == 0) {
            ready.swap(waits.waiting);
        }
    }
    // Runs on the local list with the mutex free, so a function that calls whenLetGoAnswered()
    // neither deadlocks nor changes the list being walked.
    for (auto& then : ready) {
        then();
    }
}

// The object must be owned by a shared_ptr, because shared_from_this() below throws otherwise.
std::uint32_t BpSameUserPipeImpl::start(Kind kind, std::string document,
                                        std::shared_ptr<IBpSameUserPipeListener> listener,
                                        std::any userData) {
    mKind = kind;
    // Counted before the request is sent, so that even an answer that comes at once finds its
    // count to take down. The flag keeps a second start of the same object from counting twice.
    if (kind == Kind::Logout && !mLetGoPending) {
        auto& waits = letGoWaits();
        std::scoped_lock lock(waits.mutex);
        ++waits.pending;
        mLetGoPending = true;
    }
    mListener = std::move(listener);
    setUserData(std::move(userData));
    auto loader = createXmlLoader();
    loader->setUrl(BpProtocolAdapter::serviceUrl(BpService::Portal, kRelayPath).value_or(""));
    // The cookie carries getSessionId(), while the document names getPondrelSessionId(); the two
    // are read separately, and the cookie is left out when there is none.
    if (auto session = BpFeedBox::instance().getSessionId()) {
        loader->addCookieWithKey("sessionid", *session);
    }
    loader->setHttpMethodPostWithData(std::move(document));
    // Every one but the list of devices changes what the service holds:
    // the list of notices marks those it lists as read.
    if (kind != Kind::PeerList) {
        loader->setChangesService();
    }
    // The runner holds the loader as its future, so a strong pointer in the callback would form a
    // cycle. With a weak one, a command already destroyed ignores the reply, and a living one is
    // kept alive through onReply().
    std::weak_ptr<BpRunner> weak = weak_from_this();
    loader->setTarget([weak](const std::shared_ptr<BpDataLoaderResult>& result) {
        if (auto self = std::static_pointer_cast<BpSameUserPipeImpl>(weak.lock())) {
            self->onReply(*result);
        }
    });
    setFuture(loader);
    return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
}

void BpSameUserPipeImpl::onReply(const BpDataLoaderResult& result) {
    // Comes before the stopped check: a stopped unregistration that gets its reply must still
    // release what waits on it.
    letGoAnswered();
    if (isStopped()) {
        return;
    }
    releaseFuture();
    int code = result.mErrCode;
    const nlohmann::json* response = nullptr;
    // A loader error is passed on as it is. A reply status other than 200, say 500, becomes the
    // result itself. At 200 a list counts as 0, while the other kinds take the status of their
    // action element.
    if (code == 0) {
        code = getStatusCodeFromParseResult(result);
        if (code == 200) {
            // Points into the result instead of copying it, so response and the elements below are
            // valid only during this call.
            const nlohmann::json* reply = result.mParseResult ? &*result.mParseResult : nullptr;
            response = records::child(records::command(reply), "Response");
            if (mKind == Kind::PeerList || mKind == Kind::FileList) {
                code = 0;
            } else {
                code = records::actionStatusOf(records::child(response, "action"));
            }
        }
    }
    std::vector<std::shared_ptr<BpSupLiveUserPeer>> peers;
    std::vector<std::shared_ptr<BpSupFile>> files;
    int interval = 0;
    // On any failure, or without a Response element, the lists stay empty and the interval 0, and
    // the listener is still told.
    if (code == 0 && response != nullptr) {
        if (mKind == Kind::PeerList) {
            for (const auto* dev : records::childList(response, "dev")) {
                // An element that is no object is skipped, and the rest of the list is kept.
                if (auto peer = BpSupLiveUserPeer::createSupUserPeerFromDictionary(dev)) {
                    peers.push_back(std::move(peer));
                }
            }
        } else if (mKind == Kind::FileList) {
            for (const auto* file : records::childList(response, "file")) {
                if (auto notice = BpSupFile::createSupFileFromDictionary(file)) {
                    files.push_back(std::move(notice));
                }
            }
            interval = static_cast<int>(
                records::integerValueOf(records::attribute(response, "time_interval")));
        }
    }
    // Moved out first, so the command no longer holds the listener or user data once the callback
    // has returned.
    auto listener = std::exchange(mListener, nullptr);
    auto userData = std::exchange(mUserData, std::any());
    std::uint32_t taskId = getRunnerId();
    if (listener) {
        switch (mKind) {
            case Kind::Login:
                listener->onLoginSupRet(code, userData, taskId);
                break;
            case Kind::Logout:
                listener->onLogoutSupRet(code, userData, taskId);
                break;
            case Kind::PeerList:
                listener->onGetSupPeerListRet(code, peers, userData, taskId);
                break;
            case Kind::AddFile:
                listener->onAddSupFileRet(code, userData, taskId);
                break;
            case Kind::FileList:
                listener->onGetSupFileListRet(code, files, userData, taskId, interval);
                break;
        }
    }
    // Set after the callback, so a status listener hears the end only once the result has been
    // delivered.
    setRunnerStatus(BpRunnerStatusSucceeded);
}
