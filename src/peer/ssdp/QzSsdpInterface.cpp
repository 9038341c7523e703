/*
 * Ties the sending client and the receiving server into one discovery service and keeps the local
 * device's own peer object. The client builds the host record, and the server and the local peer
 * take theirs from it, so each rebuild runs in the order client, local peer, server. The server
 * then reopens its socket on the receiver thread, and the callers wait for that before they send.
 * mPeerMutex guards the local peer, mThreadMutex the thread's start and end.
 */
#include "peer/ssdp/QzSsdpInterface.h"

#include "common/ks_base64.h"
#include "platform/RunLoop.h"
#include "platform/TextUtil.h"

namespace {

constexpr std::size_t kReceiverStackBytes = 1'048'576;
// UDP does not promise delivery, so texts are repeated. Off a hotspot a start makes 3 rounds of 2
// texts to 3 destinations, 18 datagrams in all.
constexpr int kRepeats = 3;

// The thread holds a plain pointer to the front, which is why the destructor joins it before the
// members go.
void* receiverEntry(void* front) {
    static_cast<QzSsdpInterface*>(front)->svrThread();
    return nullptr;
}

}  // namespace

std::shared_ptr<QzSsdpInterface> QzSsdpInterface::instance() {
    static const std::shared_ptr<QzSsdpInterface> front = [] {
        // The main loop takes the receiver's replies until the front is
        // gone at exit, so it must be made first and destroyed last.
        platform::RunLoop::mainShared();
        auto made = std::make_shared<QzSsdpInterface>();
        made->initSsdpBlock();
        return made;
    }();
    return front;
}

QzSsdpInterface::QzSsdpInterface() = default;

QzSsdpInterface::~QzSsdpInterface() {
    stopReceiverThread();
}

void QzSsdpInterface::initSsdpBlock() {
    mCle = std::make_shared<QzSsdpClient>();
    mCle->initCookieWithDeviceName();
    _COOKIE record = mCle->cookie();
    mSvr = std::make_shared<QzSsdpServer>();
    mSvr->initwithCookie(record);

    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(std::string(fieldText(record.peer_id)));
    // The record holds the name in base64; the local peer gets the plain text up to its first NUL.
    // A failed decode counts as empty, and bytes that are not UTF-8 leave the name unset.
    auto name = ks_base64_decode(fieldText(record.device_name));
    std::string_view bytes = name ? std::string_view(*name) : std::string_view();
    bytes = bytes.substr(0, bytes.find('\0'));
    if (platform::isUtf8(bytes)) {
        peer->setMDeviceName(std::string(bytes));
    }
    peer->setMIp(std::string(fieldText(record.ks_ip)));
    peer->setMPort(std::string(fieldText(record.ks_port)));
    peer->setMOsVersion(std::string(fieldText(record.os_version)));
    peer->setMUiVersion(std::string(fieldText(record.sw_version)));
    peer->setMProductType(TpProductIPhone);
    peer->setMDeviceType(TpDeviceTypeWifi);
    setTpcurPeer(std::move(peer));

    std::scoped_lock lock(mThreadMutex);
    if (mThreadStarted) {
        return;
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, kReceiverStackBytes);
    // Marked as running before the thread exists. Otherwise awaitSocketReady below could find no
    // receiver yet and return before the socket is open.
    mSvr->willStartReciver();
    mThreadStarted = ::pthread_create(&mThread, &attributes, receiverEntry, this) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!mThreadStarted) {
        // No thread will ever clear the control mark now, so the stop is what lets the wait below
        // return.
        mSvr->stopReciver();
    }
    // Made means listening: searches that arrive from now on are answered.
    mSvr->awaitSocketReady();
}

void QzSsdpInterface::svrThread() {
    mSvr->startSsdpServerReciver();
}

void QzSsdpInterface::stopReceiverThread() {
    std::scoped_lock lock(mThreadMutex);
    if (!mThreadStarted) {
        return;
    }
    // The stop has to come before the join, which would otherwise wait for a loop that goes on.
    // For the same reason this must not run on the receiver thread itself.
    mSvr->stopReciver();
    ::pthread_join(mThread, nullptr);
    mThreadStarted = false;
}

std::string QzSsdpInterface::portFailure() const {
    return mSvr ? mSvr->portFailure() : std::string();
}

void QzSsdpInterface::followRecord(const _COOKIE& record) {
    std::string peerId(fieldText(record.peer_id));
    std::string ip(fieldText(record.ks_ip));
    std::scoped_lock lock(mPeerMutex);
    // An unchanged id and address keep the same peer object; before the first local peer is set
    // there is nothing to follow.
    if (!mTpcurPeer || (mTpcurPeer->getPeerId() == peerId && mTpcurPeer->getIp() == ip)) {
        return;
    }
    auto next = mTpcurPeer->copy();
    next->setMPeerId(std::move(peerId));
    next->setMIp(std::move(ip));
    mTpcurPeer = std::move(next);
}

void QzSsdpInterface::startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) {
    mCle->initCookieWithDeviceName();
    _COOKIE record = mCle->cookie();
    followRecord(record);
    mSvr->initwithCookie(record);
    // Comes after the rebuild, which sets the mark to 0.
    mCle->setControlMark(1);
    // The listener is in place and the socket reopened before the first text
    // leaves, so the first replies are heard and reported.
    mSvr->setMListener(std::move(delegate));
    mSvr->awaitSocketReady();
    for (int i = 0; i < kRepeats; ++i) {
        sendRequsetPacket();
    }
}

void QzSsdpInterface::stopDiscover() {
    // Also releases anyone waiting for the socket. The receiver thread itself is not ended here
    // and goes on handling datagrams.
    mSvr->setControlMark(0);
    mCle->setControlMark(0);
    for (int i = 0; i < kRepeats; ++i) {
        mCle->sendOfflinePacket();
    }
    mSvr->setMListener(nullptr);
}

std::shared_ptr<TpPeer> QzSsdpInterface::getCurrentPeer() {
    return tpcurPeer();
}

std::shared_ptr<TpPeer> QzSsdpInterface::tpcurPeer() const {
    std::scoped_lock lock(mPeerMutex);
    return mTpcurPeer;
}

void QzSsdpInterface::setTpcurPeer(std::shared_ptr<TpPeer> peer) {
    std::scoped_lock lock(mPeerMutex);
    mTpcurPeer = std::move(peer);
}

void QzSsdpInterface::sendRequsetPacket() {
    mCle->sendOnlinePacket();
    mCle->sendRequestPacket();
}

void QzSsdpInterface::sendUpdatePacket() {
    mCle->initCookieWithDeviceName();
    _COOKIE record = mCle->cookie();
    followRecord(record);
    // Beyond taking the record, this empties the server's peer table and asks for a new socket.
    mSvr->initwithCookie(record);
    mSvr->awaitSocketReady();
    for (int i = 0; i < kRepeats; ++i) {
        mCle->sendUpdatePacket();
    }
}

void QzSsdpInterface::setDevName(const char* name) {
    // A missing name is encoded as an empty one.
    std::string text = ks_base64_encode(name == nullptr ? std::string_view() : name);
    mCle->upDataDevName(text.c_str());
    mSvr->upDataDevName(text.c_str());
    sendUpdatePacket();
}
