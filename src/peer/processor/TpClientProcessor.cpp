#include "peer/processor/TpClientProcessor.h"

#include <algorithm>
#include <unordered_map>

#include "peer/PeerIdRule.h"
#include "peer/PeerNotifications.h"
#include "peer/SendableFile.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/ITpDeviceInfoListener.h"
#include "peer/processor/TpConnectionInfo.h"
#include "peer/processor/TpProcessorParser.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/SourceStamp.h"
#include "platform/TextUtil.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusRefused = 400;
// What a sender says of an offer refused by a receiver whose goodbye came
// before its answer.
constexpr const char* kReceiverLeftText = "the receiver left";
// What a sender says of a send whose device discovery does not list when
// its offer would go: whoever has its address now is someone else.
constexpr const char* kNotNearbyText = "the receiver is not nearby";
// How much of a peer id another device gave is said.
constexpr std::size_t kShownPeerIdBytes = 40;

// Every answer here is a document, mostly a short one (a host-information
// reply with the peer's avatar picture is the longest), read in pieces of
// this size: a flood of made-up peers keeps hundreds of requests waiting,
// each holding its buffer.
constexpr std::size_t kReplyBufferBytes = 4 * 1024;

std::string commandUrl(const TpDevice& device) {
    return "http://" + textOrNull(device.getIp()) + ":" + textOrNull(device.getPort()) +
           std::string(TpHttpInterface::kCommandPath);
}

std::shared_ptr<TpToken> tokenOf(const std::any& data) {
    auto token = std::any_cast<std::shared_ptr<TpToken>>(&data);
    return token ? *token : nullptr;
}

bool sameAddress(const TpDevice& a, const TpDevice& b) {
    return a.getIp() == b.getIp() && a.getPort() == b.getPort();
}

// The peer id an answer's host-information cookies give, read as the
// cookie reader reads them (the last one counts); none when they give none.
Text answeringPeerId(const platform::HeaderFields& headers) {
    auto cookie = headers.find("Cookie");
    if (cookie == headers.end()) {
        return std::nullopt;
    }
    Text peerId;
    for (const auto& [key, value] : HTTPTools::cookiePairs(cookie->second)) {
        if (key == "peer_id") {
            peerId = value;
        }
    }
    return peerId;
}

// Whether an answer naming the peer id came from another device than the
// one the command went to. One that names none (no peer id, or an empty
// one) is taken at its word. Peer ids are compared as they stand. A device
// without a hardware address goes by its address as of its discovery's
// last start, which changes with the address: where the device sent to
// goes by an address, an answer naming another address is taken at its
// word too (it proves nothing either way), while one naming any other id
// is another device's.
bool byAnother(const TpConnectionInfo& command, const Text& named) {
    if (!named || named->empty()) {
        return false;
    }
    Text chosen = command.mDevice->getPeerId();
    if (named == chosen) {
        return false;
    }
    return !(chosen && isAddressPeerId(*chosen) && isAddressPeerId(*named));
}

// A peer id as a line shows it.
std::string shownPeerId(const Text& id) {
    return platform::lineEscaped(platform::cutUtf8(textOrNull(id), kShownPeerIdBytes));
}

}  // namespace

TpClientProcessor::TpClientProcessor(std::shared_ptr<TpTaskManager> taskManager)
    : mTaskManager(std::move(taskManager)) {}

void TpClientProcessor::setNearbyLookup(NearbyLookup lookup) {
    mNearby = std::move(lookup);
}

std::shared_ptr<TpDevice> TpClientProcessor::whereNow(
    const std::shared_ptr<TpDevice>& chosen) const {
    if (!mNearby || !chosen) {
        return chosen;
    }
    Text peerId = chosen->getPeerId();
    return peerId ? mNearby(*peerId) : nullptr;
}

void TpClientProcessor::goesTo(const std::shared_ptr<TpConnectionInfo>& command,
                               const std::shared_ptr<TpDevice>& nearby) {
    if (nearby == command->mDevice) {
        return;
    }
    // Uploads go where the peer's transfers go.
    auto controller = mTaskManager->controllerForPeerId(nearby->getPeerId());
    if (controller) {
        if (auto known = controller->mDevice(); !known || !sameAddress(*known, *nearby)) {
            controller->setMDevice(nearby);
        }
    }
    command->mDevice = nearby;
}

std::size_t TpClientProcessor::commandCount() const {
    std::scoped_lock lock(mMutex);
    return mConnections.size();
}

void TpClientProcessor::record(const std::shared_ptr<TpConnectionInfo>& command) {
    // The table is keyed by the token's text, the peer's id, the second and
    // a number below 1000: two commands to one peer in one second would
    // share one a time in a thousand, and the later one would take the
    // earlier's place and hear its answer. The token is chosen against the
    // recorded ones under the lock that records it.
    std::scoped_lock lock(mMutex);
    command->mToken =
        TpToken::newUnheld(command->mDevice->getPeerId(),
                           [&](const std::string& text) { return mConnections.contains(text); });
    mConnections[command->mToken->mInnerToken()] = command;
}

bool TpClientProcessor::connect(const std::shared_ptr<TpConnectionInfo>& command,
                                const std::string& document, bool isOffer) {
    auto context = command->mDevice->getContext();
    if (!context) {
        platform::logLine("TpClientProcessor: no transport reaches the device");
        return false;
    }
    auto request = std::make_shared<TpClientRequestInfo>();
    request->mMethod = "POST";
    request->mContent = document;
    request->mUrl = commandUrl(*command->mDevice);
    request->mReceiveBufferBytes = kReplyBufferBytes;
    if (isOffer) {
        // The receiver's user may answer up to the end of the prompt; the
        // sender waits longer than that.
        request->mTimeout = platform::ms(platform::settings()->peer.offerTimeoutMs);
        // The request may wait for a place among the engine's own first:
        // its whole answer has its time from its start.
        std::weak_ptr<TpClientProcessor> weak = weak_from_this();
        request->mOnStart = [weak, token = command->mToken->mInnerToken(), document] {
            if (auto self = weak.lock()) {
                self->offerStarts(token, document);
            }
        };
        command->mSentAt = platform::now();
    } else if (command->mType == TpConnectionInfo::kTypeHostInfo) {
        request->mHostInfoPeer = textOrNull(command->mDevice->getPeerId());
    }
    auto connection = context->sendRequest(request, command->mDevice, shared_from_this());
    if (!connection) {
        return false;
    }
    // A host-information request is recorded too: one whose record is given
    // up (a flood of made-up peers) is broken off rather than left holding
    // its socket and buffers until its time-out.
    command->connect = connection;
    // Its events come on this thread's loop, after this.
    connection->setUserData(command->mToken);
    return true;
}

bool TpClientProcessor::send(const std::shared_ptr<TpConnectionInfo>& command,
                             const std::string& document, bool isOffer) {
    if (!command->mDevice->getContext()) {
        platform::logLine("TpClientProcessor: no transport reaches the device");
        return false;
    }
    record(command);
    if (connect(command, document, isOffer)) {
        return true;
    }
    std::scoped_lock lock(mMutex);
    mConnections.erase(command->mToken->mInnerToken());
    return false;
}

std::shared_ptr<TpToken> TpClientProcessor::getInfoForDevice(
    std::shared_ptr<TpDevice> device, std::shared_ptr<ITpDeviceInfoListener> listener) {
    if (!device) {
        return nullptr;
    }
    auto command =
        std::make_shared<TpConnectionInfo>(nullptr, TpConnectionInfo::kTypeHostInfo, device);
    command->mListener = std::move(listener);
    auto context = device->getContext();
    auto local = context ? context->getCurrentPeer() : nullptr;
    if (!send(command, TpProcessorParser::xmlStringFromDeviceRequest(local), false)) {
        return nullptr;
    }
    return command->mToken;
}

std::shared_ptr<TpToken> TpClientProcessor::sendFiles(const std::vector<std::string>& paths,
                                                      std::shared_ptr<TpDevice> device) {
    if (!device) {
        return nullptr;
    }
    if (!device->getContext()) {
        platform::logLine("TpClientProcessor: no transport reaches the device");
        return nullptr;
    }
    // Each file as it is now: what is offered, and what is sent only while
    // the file is still that file. What is no readable plain file is not
    // offered: it fails at once with its reason.
    std::vector<std::string> offered;
    std::vector<std::uint64_t> sizes;
    std::unordered_map<std::string, platform::SourceStamp> stamps;
    std::vector<Unsent> refused;
    offered.reserve(paths.size());
    sizes.reserve(paths.size());
    for (const auto& path : paths) {
        SendableFile sendable = SendableFile::check(path);
        if (!sendable) {
            platform::logLine("TpClientProcessor: not sent: \"" + path + "\": " + sendable.why);
            refused.push_back(Unsent{path, 0, std::move(sendable.why)});
            continue;
        }
        offered.push_back(path);
        sizes.push_back(sendable.stamp->size);
        stamps.emplace(path, *sendable.stamp);
    }
    if (!refused.empty()) {
        failUnsent(refused, device);
    }
    if (offered.empty()) {
        return nullptr;
    }
    // The record the person chose may be older than the peer's leaving:
    // the offer goes where discovery places the peer now, and nowhere when
    // it lists the peer no more, lest whoever took its address receive it.
    auto nearby = whereNow(device);
    if (!nearby) {
        platform::logLine("TpClientProcessor: not sent: the receiver is not nearby");
        std::vector<Unsent> unsent;
        unsent.reserve(offered.size());
        for (std::size_t i = 0; i < offered.size(); ++i) {
            unsent.push_back(Unsent{offered[i], sizes[i], kNotNearbyText});
        }
        failUnsent(unsent, device);
        return nullptr;
    }
    device = std::move(nearby);
    auto command = std::make_shared<TpConnectionInfo>(nullptr, TpConnectionInfo::kTypeSend, device);
    record(command);
    auto group = TpShakeFileGroup::createSendFileGroupFromPaths(offered, sizes);
    command->mTaskToken = mTaskManager->createTaskWithNewToken(group, TpTaskTypeSend, device);
    auto task = mTaskManager->getTaskByToken(command->mTaskToken);
    if (task) {
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            Text path = file->mLocalPath();
            auto stamp = path ? stamps.find(*path) : stamps.end();
            if (stamp != stamps.end()) {
                file->setSourceStamp(stamp->second);
            }
        }
    }
    std::string document = TpProcessorParser::xmlSendFileFromFilePathsRequest(offered, sizes);
    auto controller = mTaskManager->controllerForPeerId(device->getPeerId());
    if (!controller) {
        offerInTurn(command, document, true);
        return command->mToken;
    }
    // The answer comes later on this thread's loop: the task exists by then.
    std::weak_ptr<TpClientProcessor> weak = weak_from_this();
    controller->offerWhenFree(command->mTaskToken, [weak, command, document](bool go) {
        if (auto self = weak.lock()) {
            self->offerInTurn(command, document, go);
        }
    });
    return command->mToken;
}

void TpClientProcessor::failUnsent(const std::vector<Unsent>& unsent,
                                   const std::shared_ptr<TpDevice>& device) {
    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;
    paths.reserve(unsent.size());
    sizes.reserve(unsent.size());
    for (const auto& file : unsent) {
        paths.push_back(file.path);
        sizes.push_back(file.size);
    }
    auto group = TpShakeFileGroup::createSendFileGroupFromPaths(paths, sizes);
    auto token = mTaskManager->createTaskWithNewToken(group, TpTaskTypeSend, device);
    if (auto task = mTaskManager->getTaskByToken(token)) {
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            Text path = file->mLocalPath();
            auto source = std::find_if(unsent.begin(), unsent.end(),
                                       [&](const auto& u) { return path && *path == u.path; });
            if (source != unsent.end()) {
                file->setMFailReason(source->why);
            }
        }
    }
    endFailed(token, device);
}

void TpClientProcessor::endFailed(const std::shared_ptr<TpToken>& taskToken,
                                  const std::shared_ptr<TpDevice>& device) {
    mTaskManager->updateTask(taskToken, device, TpFileStatusFailed, TpFileErrFailed);
    auto ended = mTaskManager->getTaskByToken(taskToken);
    auto copy = ended ? ended->copy() : nullptr;
    platform::NotificationCenter::defaultCenter().post(kTransferFinishUpdateUiNotification, copy);
    platform::NotificationCenter::defaultCenter().post(kFileTransferFinishNotification, copy);
}

void TpClientProcessor::failTask(const std::shared_ptr<TpToken>& taskToken,
                                 const std::shared_ptr<TpDevice>& device,
                                 const std::string& reason) {
    if (auto task = mTaskManager->getTaskByToken(taskToken)) {
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            file->setMFailReason(reason);
        }
    }
    endFailed(taskToken, device);
}

void TpClientProcessor::offerInTurn(const std::shared_ptr<TpConnectionInfo>& command,
                                    const std::string& document, bool go) {
    {
        std::scoped_lock lock(mMutex);
        auto recorded = mConnections.find(command->mToken->mInnerToken());
        if (recorded == mConnections.end() || recorded->second != command) {
            return;  // removed meanwhile
        }
        if (!go) {
            mConnections.erase(recorded);
            return;
        }
    }
    if (std::string gone = sourcesGone(command); !gone.empty()) {
        {
            std::scoped_lock lock(mMutex);
            mConnections.erase(command->mToken->mInnerToken());
        }
        failUnanswered(command, gone);
        return;
    }
    // A send that waited for its turn goes where the peer is now, or fails
    // when it has left meanwhile.
    auto nearby = whereNow(command->mDevice);
    if (!nearby) {
        {
            std::scoped_lock lock(mMutex);
            mConnections.erase(command->mToken->mInnerToken());
        }
        platform::logLine("TpClientProcessor: not offered: the receiver is not nearby");
        failUnanswered(command, kNotNearbyText);
        return;
    }
    goesTo(command, nearby);
    if (!connect(command, document, true)) {
        {
            std::scoped_lock lock(mMutex);
            mConnections.erase(command->mToken->mInnerToken());
        }
        failUnanswered(command, "the receiver cannot be reached");
    }
}

std::shared_ptr<TpToken> TpClientProcessor::shareFiles(
    const std::vector<std::shared_ptr<TpShakeFile>>& entries, std::shared_ptr<TpDevice> device) {
    if (!device) {
        return nullptr;
    }
    auto group = TpShakeFileGroup::createShareFileGroupFromPaths(entries);
    // As a send: only to a peer discovery lists, where it lists it.
    auto nearby = whereNow(device);
    if (!nearby) {
        platform::logLine("TpClientProcessor: not shared: the receiver is not nearby");
        failTask(mTaskManager->createTaskWithNewToken(group, TpTaskTypeShare, device), device,
                 kNotNearbyText);
        return nullptr;
    }
    device = std::move(nearby);
    auto command = std::make_shared<TpConnectionInfo>(nullptr, TpConnectionInfo::kTypeSend, device);
    if (!send(command, TpProcessorParser::xmlShareFileFromListRequest(entries), true)) {
        return nullptr;
    }
    command->mTaskToken = mTaskManager->createTaskWithNewToken(group, TpTaskTypeShare, device);
    return command->mToken;
}

void TpClientProcessor::removeByToken(const std::shared_ptr<TpToken>& token,
                                      const std::shared_ptr<TpDevice>& /*device*/) {
    if (!token) {
        return;
    }
    std::shared_ptr<TpConnectionInfo> command;
    {
        std::scoped_lock lock(mMutex);
        auto found = mConnections.find(token->mInnerToken());
        if (found == mConnections.end()) {
            return;
        }
        command = std::move(found->second);
        mConnections.erase(found);
        Text peerId = command->mDevice ? command->mDevice->getPeerId() : std::nullopt;
        if (auto kept = peerId ? mFinishedHostInfo.find(*peerId) : mFinishedHostInfo.end();
            kept != mFinishedHostInfo.end() && kept->second == token->mInnerToken()) {
            mFinishedHostInfo.erase(kept);
            mFinishedQuota.forget(*peerId);
        }
    }
    if (auto connection = command->connect) {
        connection->setUserData({});
        connection->cancel();
    }
}

void TpClientProcessor::removeAll() {
    std::map<std::string, std::shared_ptr<TpConnectionInfo>> commands;
    {
        std::scoped_lock lock(mMutex);
        commands.swap(mConnections);
        mFinishedHostInfo.clear();
    }
    for (const auto& [token, command] : commands) {
        if (auto connection = command->connect) {
            connection->setUserData({});
            connection->cancel();
        }
    }
}

std::shared_ptr<TpConnectionInfo> TpClientProcessor::commandOf(ITpConnection* connection) const {
    auto token = connection ? tokenOf(connection->getUserData()) : nullptr;
    if (!token) {
        return nullptr;
    }
    std::scoped_lock lock(mMutex);
    auto found = mConnections.find(token->mInnerToken());
    return found == mConnections.end() ? nullptr : found->second;
}

void TpClientProcessor::failOffer(const std::shared_ptr<TpConnectionInfo>& command,
                                  std::int32_t errCode, const char* notification) {
    bool refused = errCode == TpFileErrRefused;
    auto task = mTaskManager->getTaskByToken(command->mTaskToken);
    // A refusal is told with the task as it was offered; an offer that went
    // unanswered with the task as it ended.
    if (refused) {
        platform::NotificationCenter::defaultCenter().post(notification,
                                                           task ? task->copy() : nullptr);
    }
    mTaskManager->updateTask(command->mTaskToken, command->mDevice, TpFileStatusFailed, errCode);
    if (!refused) {
        platform::NotificationCenter::defaultCenter().post(notification,
                                                           task ? task->copy() : nullptr);
    }
}

void TpClientProcessor::offerStarts(const std::string& token, const std::string& document) {
    std::shared_ptr<TpConnectionInfo> command;
    {
        std::scoped_lock lock(mMutex);
        auto found = mConnections.find(token);
        if (found == mConnections.end()) {
            return;
        }
        command = found->second;
    }
    // An offer that waited for a place goes only if the peer is still where
    // it goes; one that had its place at once was placed just now. Its
    // connection has not begun to connect yet: withdrawn now, it sends
    // nothing.
    if (auto connection = command->connect) {
        auto nearby = whereNow(command->mDevice);
        if (!nearby || !sameAddress(*nearby, *command->mDevice)) {
            connection->setUserData({});
            connection->cancel();
            command->connect = nullptr;
            std::weak_ptr<TpClientProcessor> weak = weak_from_this();
            platform::RunLoop::current().post(
                [weak, command, document] {
                    if (auto self = weak.lock()) {
                        self->offerInTurn(command, document, true);
                    }
                },
                this);
            return;
        }
    }
    awaitAnswer(token);
}

void TpClientProcessor::awaitAnswer(const std::string& token) {
    // The request's own time-out counts idle time: an answer that comes a
    // byte at a time would hold the offer, and its sender, for ever. The
    // whole answer has the offer's time from its start.
    std::weak_ptr<TpClientProcessor> weak = weak_from_this();
    platform::RunLoop::current().postDelayed(
        platform::ms(platform::settings()->peer.offerTimeoutMs),
        [weak, token] {
            if (auto self = weak.lock()) {
                self->answerOverdue(token);
            }
        },
        this);
}

void TpClientProcessor::answerOverdue(const std::string& token) {
    std::shared_ptr<TpConnectionInfo> command;
    {
        std::scoped_lock lock(mMutex);
        auto found = mConnections.find(token);
        if (found == mConnections.end() || found->second->mAnswered) {
            return;
        }
        command = std::move(found->second);
        mConnections.erase(found);
    }
    platform::logLine("TpClientProcessor: the offer's answer did not come in time");
    if (auto connection = command->connect) {
        connection->setUserData({});
        connection->cancel();
    }
    failOffer(command, TpFileErrTimeout, kFileTransferOutTimeNotification);
}

std::string TpClientProcessor::sourcesGone(const std::shared_ptr<TpConnectionInfo>& command) const {
    auto task = mTaskManager->getTaskByToken(command->mTaskToken);
    std::string first;
    for (const auto& file : task ? task->mFileInfoList()->snapshot()
                                 : std::vector<std::shared_ptr<TpFileInfo>>()) {
        auto stamp = file->sourceStamp();
        Text path = file->mLocalPath();
        std::string fault = stamp && path ? sourceFault(*path, *stamp) : std::string();
        if (fault.empty()) {
            return {};
        }
        if (first.empty()) {
            first = std::move(fault);
        }
    }
    return first;
}

void TpClientProcessor::failUnanswered(const std::shared_ptr<TpConnectionInfo>& command,
                                       const std::string& reason) {
    failTask(command->mTaskToken, command->mDevice, reason);
}

void TpClientProcessor::hostInfoOfAnother(const std::shared_ptr<TpConnectionInfo>& command) {
    platform::traceLine("TpClientProcessor: another device answered the host-information request");
    removeByToken(command->mToken, command->mDevice);
    // Its peer stands as one that never answered, behind peers never asked
    // and first to go from a full table.
    if (Text peerId = command->mDevice->getPeerId()) {
        TpRequestGate::shared().answeredByAnother(*peerId);
    }
}

void TpClientProcessor::keepFinishedHostInfo(const std::shared_ptr<TpConnectionInfo>& command) {
    // The reply is read; its bytes (an avatar, maybe) need not stay.
    std::string().swap(command->mContent);
    Text peerId = command->mDevice ? command->mDevice->getPeerId() : std::nullopt;
    if (!peerId) {
        return;
    }
    const std::string& token = command->mToken->mInnerToken();
    int cap = platform::settings()->discovery.maxHostInfoRecords;
    std::scoped_lock lock(mMutex);
    if (auto older = mFinishedHostInfo.find(*peerId);
        older != mFinishedHostInfo.end() && older->second != token) {
        mConnections.erase(older->second);
    }
    for (const std::string& gone : mFinishedQuota.makeRoomFor(*peerId, cap)) {
        if (auto found = mFinishedHostInfo.find(gone); found != mFinishedHostInfo.end()) {
            mConnections.erase(found->second);
            mFinishedHostInfo.erase(found);
        }
    }
    mFinishedHostInfo[*peerId] = token;
    mFinishedQuota.heard(*peerId, textOrNull(command->mDevice->getIp()));
}

void TpClientProcessor::onResponseWithStatus(int status, const platform::HeaderFields& headers,
                                             ITpConnection* connection) {
    auto command = commandOf(connection);
    if (!command) {
        return;
    }
    // The answer names who gave it. A device of another peer id at the
    // peer's address (it left, and another took the address before
    // discovery heard) is not the peer: nothing is uploaded to it, whatever
    // it answered, and what it says of itself is not the peer's.
    if (Text answering = answeringPeerId(headers); byAnother(*command, answering)) {
        if (command->mType == TpConnectionInfo::kTypeHostInfo) {
            hostInfoOfAnother(command);
            return;
        }
        platform::traceLine("TpClientProcessor: the answer to the offer named another peer id");
        removeByToken(command->mToken, command->mDevice);
        failUnanswered(command, "the answer at the receiver's address named peer id " +
                                    shownPeerId(answering) + ", not " +
                                    shownPeerId(command->mDevice->getPeerId()));
        return;
    }
    if (status == kStatusOk) {
        return;
    }
    if (command->mType == TpConnectionInfo::kTypeHostInfo) {
        if (command->mListener) {
            command->mListener->onGetInfoForDeviceRet(command->mDevice, status);
        }
    } else {
        // Every answer but 200 refuses; one that is not the refusal's own
        // 400 is said, for its meaning is not known. A receiver whose
        // goodbye came before its answer refused as it left.
        auto controller = mTaskManager->controllerForPeerId(command->mDevice->getPeerId());
        Text address = command->mDevice->getIp();
        bool left =
            controller && address && controller->goodbyeHeardSince(*address, command->mSentAt);
        if (left || status != kStatusRefused) {
            if (auto task = mTaskManager->getTaskByToken(command->mTaskToken)) {
                for (const auto& file : task->mFileInfoList()->snapshot()) {
                    file->setMFailReason(left ? std::string(kReceiverLeftText)
                                              : receiverAnsweredText(status));
                }
            }
        }
        failOffer(command, TpFileErrRefused, kFileTransferRejectNotification);
    }
    removeByToken(command->mToken, command->mDevice);
}

void TpClientProcessor::onDataSent(std::uint64_t /*sent*/, std::uint64_t /*allSize*/,
                                   ITpConnection* /*connection*/) {}

void TpClientProcessor::onDataReceived(std::string_view data, ITpConnection* connection) {
    if (auto command = commandOf(connection)) {
        command->mContent.append(data);
    }
}

void TpClientProcessor::onCompletedWitErr(int error, ITpConnection* connection) {
    auto command = commandOf(connection);
    if (!command) {
        return;
    }
    if (error != 0) {
        {
            std::scoped_lock lock(mMutex);
            mConnections.erase(command->mToken->mInnerToken());
        }
        // An offer nobody answered in time fails its task, instead of
        // leaving it offered for ever; one whose answer failed otherwise
        // (the receiver cannot be reached, its answer cannot be read) fails
        // it as such, with the reason, rather than as a time-out.
        if (command->mType == TpConnectionInfo::kTypeSend) {
            platform::logf("TpClientProcessor: the offer failed (%d)", error);
            if (error == platform::UrlError::TimedOut) {
                failOffer(command, TpFileErrTimeout, kFileTransferOutTimeNotification);
            } else {
                failUnanswered(command, transportFailureText(error));
            }
        }
        return;
    }
    // Its document may name another device too (a reply without cookies,
    // or whose cookies say otherwise): then it is not read for the peer.
    if (command->mType == TpConnectionInfo::kTypeHostInfo &&
        byAnother(*command, TpProcessorParser::hostInfoPeerId(command->mContent))) {
        hostInfoOfAnother(command);
        return;
    }
    // Read for its side effect: a host-information reply stores the peer's
    // avatar picture.
    TpProcessorParser::parseReponseXml(command->mContent);
    if (command->mType == TpConnectionInfo::kTypeHostInfo) {
        keepFinishedHostInfo(command);
        if (command->mListener) {
            command->mListener->onGetInfoForDeviceRet(command->mDevice, 0);
        }
    } else {
        command->mAnswered = true;
        // Accepted: the rows stand as the offer stored them (nothing moves
        // before the answer), and only their status changes.
        mTaskManager->updateOfferedTask(command->mTaskToken, command->mDevice, TpFileStatusWaiting,
                                        TpFileErrNone);
    }
}
