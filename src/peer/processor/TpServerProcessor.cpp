#include "peer/processor/TpServerProcessor.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "peer/PeerFileName.h"
#include "peer/PeerNotifications.h"
#include "peer/TpDeviceContext.h"
#include "peer/TpPeer.h"
#include "peer/TpServerRequest.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/processor/ITpServerMonitor.h"
#include "peer/processor/TpPeerInfo.h"
#include "peer/processor/TpProcessorParser.h"
#include "peer/processor/TpReceiveSendFileInfo.h"
#include "peer/processor/TpRequestSession.h"
#include "peer/processor/TpServerMonitorSession.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpToken.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;
constexpr int kShareGroupType = 2;
// How often a waiting offer looks whether its server is stopping.
constexpr auto kOfferWaitSlice = std::chrono::milliseconds(50);
// How long a stop waits for the replies to the offers it closed: a reply is
// small and goes out at once, unless its worker is stuck.
constexpr auto kStopReplyGrace = std::chrono::seconds(1);
constexpr int kContextTypes[] = {0, 1};

std::shared_ptr<TpPeer> localPeerOfType(int type) {
    auto context = TpDeviceContext::getContextByType(type);
    return context ? context->getCurrentPeer() : nullptr;
}

// Every offered name must name a file: a name is read as a path whose last
// component names the file (the rest is dropped), and one whose last
// component is nothing, "." or ".." names none, which is not quietly
// changed into another name. What else may not stand in a file name (a
// backslash, a control character, too many bytes) is stored under its safe
// form (safeFileName). The first name refused and why, or nothing.
std::optional<std::pair<std::string, std::string>> refusedName(const TpShakeFileGroup& group) {
    for (const auto& file : group.mFileList()) {
        Text name = file->mOfferedName();
        std::string why;
        if (!name || name->empty()) {
            why = "is empty";
        } else if (!safeFileName(receivedFileName(*name))) {
            why = "names a folder, not a file";
        }
        if (!why.empty()) {
            platform::logf("TpServerProcessor: refused the file name \"%s\": %s",
                           platform::lineEscaped(textOrNull(name)).c_str(), why.c_str());
            return std::pair(textOrNull(name), why);
        }
    }
    return std::nullopt;
}

}  // namespace

TpServerProcessor::TpServerProcessor(std::shared_ptr<TpTaskManager> taskManager)
    : mTaskManager(std::move(taskManager)) {}

TpServerProcessor::~TpServerProcessor() {
    onServerStopping();
}

void TpServerProcessor::registerWithContexts() {
    for (int type : kContextTypes) {
        if (auto context = TpDeviceContext::getContextByType(type)) {
            context->setServerDelegate(shared_from_this());
        }
    }
}

void TpServerProcessor::setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor) {
    std::scoped_lock lock(mDelegateMutex);
    mMonitorValue = std::move(monitor);
}

void TpServerProcessor::setDataFlowDelegate(std::shared_ptr<ITpServerDelegate> delegate) {
    std::scoped_lock lock(mDelegateMutex);
    mDataFlowDelegateValue = std::move(delegate);
}

std::shared_ptr<ITpServerMonitor> TpServerProcessor::mMonitor() const {
    std::scoped_lock lock(mDelegateMutex);
    return mMonitorValue;
}

std::shared_ptr<ITpServerDelegate> TpServerProcessor::mDataFlowDelegate() const {
    std::scoped_lock lock(mDelegateMutex);
    return mDataFlowDelegateValue;
}

std::size_t TpServerProcessor::requestCount() const {
    std::scoped_lock lock(mRequestsMutex);
    return mRequests.size();
}

std::size_t TpServerProcessor::pendingOfferCount() const {
    std::scoped_lock lock(mOffersMutex);
    return mOffers.size();
}

std::shared_ptr<TpRequestSession> TpServerProcessor::sessionOf(
    const TpServerRequest& request) const {
    std::scoped_lock lock(mRequestsMutex);
    auto found = mRequests.find(request.mProxy);
    return found == mRequests.end() ? nullptr : found->second;
}

// ---- the stages of a request

bool TpServerProcessor::onClientRequest(std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return false;
    }
    bool command = request->mUrl == TpHttpInterface::kCommandPath;
    if (command && request->mMethod != "POST") {
        // A command travels in a body: without one it could never be
        // answered, and its connection would stay open for good.
        request->refuseMalformed();
        return true;
    }
    {
        std::scoped_lock lock(mRequestsMutex);
        mRequests[request->mProxy] = std::make_shared<TpRequestSession>(request, command);
    }
    if (command) {
        return true;
    }
    auto delegate = mDataFlowDelegate();
    if (!delegate || !delegate->onClientRequest(request)) {
        {
            std::scoped_lock lock(mRequestsMutex);
            mRequests.erase(request->mProxy);
        }
        // Refused: the connection is finished now rather than left open.
        request->interruptWithDevice(localPeerOfType(request->mType));
    }
    return true;
}

bool TpServerProcessor::onClientData(std::string_view data,
                                     std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return false;
    }
    auto session = sessionOf(*request);
    if (!session) {
        return true;
    }
    if (session->isCommand()) {
        // Past the XML reader's own bound the body cannot parse anyway.
        session->appendContent(data, platform::settings()->codec.xmlMaxInput + 1);
        return true;
    }
    auto delegate = mDataFlowDelegate();
    if (!delegate || !delegate->onClientData(data, request)) {
        std::scoped_lock lock(mRequestsMutex);
        mRequests.erase(request->mProxy);
    }
    return true;
}

bool TpServerProcessor::onCompletedRequest(std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return false;
    }
    auto session = sessionOf(*request);
    if (!session) {
        return true;
    }
    auto cookie = request->mHeaders.find("Cookie");
    auto sender = TpPeerInfo::createPeerFromCookies(
        cookie == request->mHeaders.end() ? Text() : Text(cookie->second));
    if (sender) {
        sender->setMDeviceType(request->mType);
    }
    session->setMPeer(sender);
    auto local = localPeerOfType(request->mType);

    if (session->isCommand()) {
        answerCommand(session, sender, local);
        return true;
    }
    auto delegate = mDataFlowDelegate();
    bool handled = delegate && delegate->onCompletedRequest(request);
    // The delegate may have set a status of its own (400 for an upload
    // that did not arrive whole).
    if (handled || request->mResponse->mResponseStatus != 0) {
        if (request->mResponse->mResponseStatus == 0) {
            request->mResponse->setMResponseStatus(kStatusOk);
        }
        request->responseWithDevice(sender);
    } else {
        request->interruptWithDevice(local);
    }
    return true;
}

bool TpServerProcessor::awaitsUpload(const std::string& address, std::string_view path) {
    auto delegate = mDataFlowDelegate();
    return delegate && delegate->awaitsUpload(address, path);
}

void TpServerProcessor::onKillRequest(std::shared_ptr<TpServerRequest> request) {
    if (!request) {
        return;
    }
    std::shared_ptr<TpRequestSession> session;
    {
        std::scoped_lock lock(mRequestsMutex);
        auto found = mRequests.find(request->mProxy);
        if (found == mRequests.end()) {
            return;
        }
        session = std::move(found->second);
        mRequests.erase(found);
    }
    // A connection lost in the middle of an upload ends the upload short.
    if (!session->isCommand()) {
        if (auto delegate = mDataFlowDelegate()) {
            delegate->onCompletedRequest(request);
        }
    }
}

void TpServerProcessor::onServerStopping() {
    // The offers still open are refused, and their refusals written before
    // the server closes the connections they go out on. An offer that
    // arrives meanwhile is closed within a slice of its opening.
    auto deadline = std::chrono::steady_clock::now() + kStopReplyGrace;
    std::unique_lock lock(mOffersMutex);
    for (;;) {
        for (const auto& offer : mOffers) {
            offer->close();
        }
        if (mAnswering == 0 || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        mAnsweringDone.wait_for(lock, kOfferWaitSlice);
    }
}

TpServerProcessor::Answering::Answering(TpServerProcessor& processor) : mProcessor(processor) {
    std::scoped_lock lock(mProcessor.mOffersMutex);
    ++mProcessor.mAnswering;
}

TpServerProcessor::Answering::~Answering() {
    {
        std::scoped_lock lock(mProcessor.mOffersMutex);
        --mProcessor.mAnswering;
    }
    mProcessor.mAnsweringDone.notify_all();
}

// ---- commands

void TpServerProcessor::answerCommand(const std::shared_ptr<TpRequestSession>& session,
                                      const std::shared_ptr<TpPeer>& sender,
                                      const std::shared_ptr<TpPeer>& local) {
    const auto& request = session->request();
    auto parsed = TpProcessorParser::parseRequestXml(session->mContent());
    switch (parsed->mType) {
        case TpProcessorParserResult::kServerInfoReq:
            request->mResponse->mResponseData = TpProcessorParser::responseStringForRequestDevice(
                sender ? std::static_pointer_cast<TpDevice>(sender) : local);
            request->mResponse->setMResponseStatus(kStatusOk);
            request->responseWithDevice(local);
            break;
        case TpProcessorParserResult::kSendFileReq:
            answerOffer(request, *parsed, sender, local);
            break;
        default:
            // Told only for what was meant as an offer: a person may be
            // waiting for it at the other end.
            if (session->mContent().find(TpProcessorParser::kSendFileReq) != std::string::npos) {
                platform::logf("TpServerProcessor: refused an offer from %s that could not be read",
                               request->mRemoteIp.c_str());
                platform::NotificationCenter::defaultCenter().post(
                    kUnreadableOfferNotification, {}, nullptr,
                    nlohmann::json{
                        {"address", request->mRemoteIp},
                        {"peerId", (sender ? sender->getPeerId() : std::nullopt).value_or("")},
                        {"nickname",
                         (sender ? sender->getDeviceName() : std::nullopt).value_or("")}});
            }
            request->mResponse->setMResponseStatus(kStatusBadRequest);
            request->responseWithDevice(local);
            break;
    }
}

void TpServerProcessor::answerOffer(const std::shared_ptr<TpServerRequest>& request,
                                    const TpProcessorParserResult& parsed,
                                    const std::shared_ptr<TpPeer>& sender,
                                    const std::shared_ptr<TpPeer>& local) {
    Answering answering(*this);
    auto group = parsed.fileGroup();
    auto offer = std::make_shared<TpServerMonitorSession>();
    TpReceiveSendFileInfo info{group, offer, sender};
    auto token = std::make_shared<TpToken>(sender ? sender->getPeerId() : std::nullopt);

    Answer answer = Answer::Refused;
    auto refused = group ? refusedName(*group) : std::nullopt;
    if (!group || refused) {
        platform::logLine("TpServerProcessor: refused an offer of names no file can have");
    } else if (!mMonitor()) {
        platform::logLine("TpServerProcessor: no monitor answers offers; refused");
    } else if (!reserveOffer(request->mRemoteIp)) {
        platform::logf("TpServerProcessor: too many offers from %s; refused",
                       request->mRemoteIp.c_str());
    } else {
        answer = askMonitor(request, info, offer);
        releaseOffer(request->mRemoteIp);
    }

    if (answer == Answer::Accepted) {
        request->mResponse->setMResponseStatus(kStatusOk);
        // Without a sender there is no peer to hold the task: none is made.
        if (sender) {
            std::int32_t type =
                group->mType() == kShareGroupType ? TpTaskTypeReceiveShare : TpTaskTypeReceive;
            // The task gets a token of its own, which the reply carries.
            token = mTaskManager->createTaskWithNewToken(group, type, sender, request->mRemoteIp);
            offer->setMToken(token);
            offer->setMDevice(sender);
            // Its rows were stored a moment ago: only their status changes.
            mTaskManager->updateOfferedTask(token, sender, TpFileStatusWaiting, TpFileErrNone);
        }
    } else {
        request->mResponse->setMResponseStatus(kStatusBadRequest);
        // Nobody refused an offer whose sender has gone. A name no file can
        // have is told with why.
        if (answer == Answer::Refused) {
            nlohmann::json why = nullptr;
            if (refused) {
                why = {{"name", refused->first}, {"reason", refused->second}};
            }
            platform::NotificationCenter::defaultCenter().post(kFileTransferRejectNotification, {},
                                                               nullptr, std::move(why));
        }
    }
    request->mResponse->mCookies["transaction_id"] = token->mInnerToken();
    request->responseWithDevice(local);
}

TpServerProcessor::Answer TpServerProcessor::askMonitor(
    const std::shared_ptr<TpServerRequest>& request, const TpReceiveSendFileInfo& info,
    const std::shared_ptr<TpServerMonitorSession>& offer) {
    // The bound counts from before the monitor hears of the offer.
    auto deadline = platform::now() + platform::ms(platform::settings()->peer.offerAnswerTimeoutMs);
    offer->arm(request);
    {
        std::scoped_lock lock(mOffersMutex);
        mOffers.insert(offer);
    }
    std::weak_ptr<TpServerProcessor> weak = weak_from_this();
    platform::RunLoop::main().post([weak, info] {
        if (auto self = weak.lock()) {
            self->sendReceiveSendFileActionToUI(info);
        }
    });
    // The worker waits for the answer alone: never for the main thread, and
    // not beyond the bound, the stop of its server or the sender's leaving.
    // A goodbye alone is no leaving: a device says it when it goes to the
    // background, and goes on serving.
    bool answered = false;
    bool gone = false;
    while (!(answered = offer->waitForAnswer(kOfferWaitSlice))) {
        if (request->serverStopping() || platform::now() >= deadline || !offer->mNeedRunLoop()) {
            break;
        }
        if (request->peerGone()) {
            gone = true;
            break;
        }
    }
    // An answer given between the last slice and the check above counts:
    // what decides is whether one was taken before the offer closed.
    answered = offer->close();
    {
        std::scoped_lock lock(mOffersMutex);
        mOffers.erase(offer);
    }
    if (!answered && gone) {
        platform::logLine("TpServerProcessor: the offer's sender has gone; withdrawn");
        std::weak_ptr<TpServerProcessor> weak = weak_from_this();
        platform::RunLoop::main().post([weak, offer] {
            if (auto self = weak.lock()) {
                self->withdrawFromUI(offer);
            }
        });
        return Answer::Withdrawn;
    }
    if (!answered) {
        platform::logLine("TpServerProcessor: the offer was not answered; refused");
    }
    return answered && offer->mChooise() ? Answer::Accepted : Answer::Refused;
}

void TpServerProcessor::withdrawFromUI(const std::shared_ptr<TpServerMonitorSession>& offer) {
    if (auto monitor = mMonitor()) {
        monitor->onSessionOutTime(offer);
    }
}

void TpServerProcessor::sendReceiveSendFileActionToUI(const TpReceiveSendFileInfo& info) {
    auto monitor = mMonitor();
    if (!monitor) {
        // The monitor went away meanwhile: nobody will answer.
        if (info.mSession) {
            info.mSession->responseWithChooise(false);
        }
        return;
    }
    monitor->onReceivedUploadFilesRequest(info.mFileGrop, info.mDevice, info.mSession);
}

bool TpServerProcessor::reserveOffer(const std::string& address) {
    int cap = platform::settings()->peer.maxPendingOffersPerAddress;
    std::scoped_lock lock(mOffersMutex);
    int& pending = mOffersByAddress[address];
    if (pending >= cap) {
        if (pending == 0) {
            mOffersByAddress.erase(address);
        }
        return false;
    }
    ++pending;
    return true;
}

void TpServerProcessor::releaseOffer(const std::string& address) {
    std::scoped_lock lock(mOffersMutex);
    auto found = mOffersByAddress.find(address);
    if (found != mOffersByAddress.end() && --found->second <= 0) {
        mOffersByAddress.erase(found);
    }
}
