/*
 * Joins a connection thread, a packet queue and the pairing action into a front that lets one
 * pairing start at a time. wire points the thread and the action at the same queue, so received
 * packets go to the action and what it sends returns through the queue to the thread. mEnablePair
 * is the gate: a request closes it, and a connection that breaks or cannot start opens it again.
 * The context class at the end reads a request and hands on a file offer.
 */
#include "peer/wlan/TpSTFPInterface.h"

#include "peer/TpServerRequest.h"
#include "peer/processor/TpProcessorParser.h"
#include "peer/processor/TpProcessorParserResult.h"
#include "platform/Log.h"

std::shared_ptr<TpSTFPInterface> TpSTFPInterface::create() {
    return create(TpSTFPAction::defaultTpSTFPAction());
}

std::shared_ptr<TpSTFPInterface> TpSTFPInterface::create(std::shared_ptr<TpSTFPAction> action) {
    return createAs<TpSTFPInterface>(std::move(action));
}

TpSTFPInterface::TpSTFPInterface(std::shared_ptr<TpSTFPAction> action)
    : mAction(std::move(action)) {}

// Runs after construction because shared_from_this needs an owning shared_ptr; in the constructor
// it would throw.
void TpSTFPInterface::wire() {
    auto self = shared_from_this();
    mThread->setPacketQueue(mQueue);
    mThread->setDelegate(self);
    // The thread's handler holds the action weakly and takes a strong reference for each packet,
    // so it does not prolong the action's life.
    std::weak_ptr<TpSTFPAction> action = mAction;
    mThread->setPacketHandler([action](const std::string& packet) {
        if (auto held = action.lock()) {
            held->ActionParsePacket(packet);
        }
    });
    mAction->setPacketQueue(mQueue);
    mAction->setDelegate(self);
    mAction->setDeviceArray(mDevices);
    mAction->setSendFilesArray(mSendFiles);
    mAction->setReceiveFilesArray(mReceiveFiles);
}

std::vector<std::shared_ptr<TpDeviceCell>> TpSTFPInterface::getDeviceList() const {
    return mDevices->getDevices();
}

bool TpSTFPInterface::sendPairPlayRequest() {
    int allowed = 1;
    // Of several callers at once, one changes 1 to 0 and goes on; the others return true without
    // starting anything.
    if (!mEnablePair.compare_exchange_strong(allowed, 0)) {
        return true;
    }
    // Emptied before the connection starts, so nothing the relay sends over it can be wiped.
    mDevices->cleanDevice();
    mReceiveFiles->cleanFile();
    mSendFiles->cleanFile();
    if (!mThread->initStfpBlock()) {
        // No connection to ask over: pairing may be tried again.
        mEnablePair = 1;
        return true;
    }
    // Only queued here; the thread sends it once it has connected and finished a wait.
    mAction->sendMPReqPacket();
    return true;
}

bool TpSTFPInterface::sendWantPlayDevRequest(const std::string& recvDevId) {
    mAction->sendSRFReqPacket(recvDevId);
    return true;
}

bool TpSTFPInterface::ResponsePairPlay(const std::string& sendDevId, int status) {
    mAction->sendPFLRResqPacket(mseq(), status, "", sendDevId);
    return true;
}

void TpSTFPInterface::test() {
    auto file = std::make_shared<TpFileCell>();
    file->file_name = "123.avi";
    file->file_size = 20;
    mSendFiles->addFile(file);
    platform::logLine("begin test");
    sendPairPlayRequest();
}

void TpSTFPInterface::ShowWantPairPlayDevice(const std::string& devId, const std::string& seq) {
    // Stored first, because ResponsePairPlay reads the seq back through mseq() for its answer.
    setMseq(seq);
    ResponsePairPlay(devId, 0);
}

void TpSTFPInterface::STFPThreadBroken() {
    mEnablePair = 1;
}

std::string TpSTFPInterface::mseq() const {
    std::scoped_lock lock(mMutex);
    return mSeq;
}

void TpSTFPInterface::setMseq(std::string seq) {
    std::scoped_lock lock(mMutex);
    mSeq = std::move(seq);
}

std::shared_ptr<ITpConnection> TpWlanContext::sendRequest(
    std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
    std::shared_ptr<ITpConnectionDelegate> delegate) {
    return handleClientRequest(request, device, delegate);
}

std::shared_ptr<ITpConnection> TpWlanContext::handleClientRequest(
    const std::shared_ptr<TpClientRequestInfo>& request, const std::shared_ptr<TpDevice>& device,
    const std::shared_ptr<ITpConnectionDelegate>& /*delegate*/) {
    // The content is dereferenced below, so a request without any stops here.
    if (!request || !request->mContent) {
        return nullptr;
    }
    auto result = TpProcessorParser::parseReponseXml(*request->mContent);
    if (result && result->mType == TpProcessorParserResult::kSendFileReq) {
        sendFiles(result, device);
    }
    return nullptr;
}
