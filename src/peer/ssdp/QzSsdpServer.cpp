/*
 * Receives discovery datagrams, keeps the table of peers they name, tells the listener about
 * changes and answers searches. The receiver thread runs a poll loop: each text goes through
 * handleDatagram, which updates the table and may return a reply that the main loop then sends. A
 * new record from initwithCookie sets the control mark to 1, the loop reopens its socket and
 * clears the mark, and awaitSocketReady waits for that. mRecordMutex guards the record, its writer
 * and the port failure, mTableMutex the table, quota and listener, mReadyMutex the waiting; no
 * method here holds two of them at once.
 */
#include "peer/ssdp/QzSsdpServer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "peer/PeerIdRule.h"
#include "peer/PeerNotifications.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/TextNumbers.h"
#include "peer/ssdp/UdpSocket.h"
#include "platform/InterfaceAddresses.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

constexpr const char* kReplyPort = "2012";

Text utf8Field(std::string_view text) {
    // Bytes that are not UTF-8 become a null text, so one bad field does not cost the whole peer.
    return platform::isUtf8(text) ? Text(std::string(text)) : std::nullopt;
}

// A peer record is taken only with an id that is safe as a key and a file
// name and with a port that names one.
bool acceptable(const _COOKIE& parsed) {
    return isSafePeerId(fieldText(parsed.peer_id)) && isValidPeerPort(fieldText(parsed.ks_port));
}

}  // namespace

QzSsdpServer::QzSsdpServer() : mCookie{} {
    mQuota.setAskedInVain([](const std::string& peerId) {
        // The gate is looked up when the quota asks, not while the server is being built.
        return TpRequestGate::shared().hostInformationAskedInVain(peerId);
    });
}

void QzSsdpServer::initwithCookie(const _COOKIE& cookie) {
    {
        std::scoped_lock lock(mRecordMutex);
        // Copied field by field; product_id is not taken over.
        setField(mCookie.server_type, fieldText(cookie.server_type));
        setField(mCookie.ks_ip, fieldText(cookie.ks_ip));
        setField(mCookie.ks_port, fieldText(cookie.ks_port));
        setField(mCookie.ks_auth, fieldText(cookie.ks_auth));
        setField(mCookie.peer_id, fieldText(cookie.peer_id));
        setField(mCookie.device_name, fieldText(cookie.device_name));
        setField(mCookie.os_version, fieldText(cookie.os_version));
        setField(mCookie.sw_version, fieldText(cookie.sw_version));
        mCookie.wifi_type = cookie.wifi_type;
        // The writer holds its own copy of the record, and handleDatagram answers from that copy,
        // so the two have to be updated together.
        mPtf.setCook(&mCookie);
        auto address = ipv4FromText(std::string(fieldText(mCookie.ks_ip)));
        mGate.setSubnet(address.value_or(0), address ? subnetMaskOf(*address) : 0);
    }
    // Only after the record is complete: the receiver reacts by reopening its socket, and
    // wifi_type decides whether that socket joins the group.
    setControlMark(1);
    std::scoped_lock lock(mTableMutex);
    // The peers are dropped without an onMissDevice; those still there are met again when their
    // next text arrives.
    mDictionary.clear();
    mQuota.clear();
}

void QzSsdpServer::setControlMark(int mark) {
    {
        // Changed under the mutex, so that a waiter cannot check the old mark and then sleep
        // through the notification.
        std::scoped_lock lock(mReadyMutex);
        mControlMark = mark;
    }
    mReady.notify_all();
    if (mark == 1) {
        // Ends the receiver's poll, so that the reopening starts now and not after
        // selectTimeoutMs.
        mWake.signal();
    }
}

void QzSsdpServer::awaitSocketReady() {
    std::unique_lock lock(mReadyMutex);
    // Besides a cleared mark, a receiver that does not run or was stopped ends the wait, since
    // nobody would clear the mark then. The receiver thread must not call this: it would wait for
    // itself.
    mReady.wait(lock, [this] { return mControlMark != 1 || !mRunning || mStopped; });
}

std::string QzSsdpServer::portFailure() const {
    std::scoped_lock lock(mRecordMutex);
    return mPortFailure;
}

UdpSocket QzSsdpServer::openSocket() {
    auto discovery = platform::settings()->discovery;
    const std::string port = "port " + std::to_string(discovery.port) + ": ";
    // Recorded before the control mark is cleared, so that whoever waited
    // for the socket finds what became of it.
    auto recordFailure = [this](std::string failure) {
        std::scoped_lock lock(mRecordMutex);
        mPortFailure = std::move(failure);
    };
    UdpSocket socket;
    if (!socket.valid()) {
        recordFailure(port + std::strerror(errno));
        std::fputs("socket creating err in udptalk\n", stderr);
        // The loop goes on with the invalid socket until the next control mark of 1 makes it try
        // again.
        return socket;
    }
    int wifiType;
    {
        std::scoped_lock lock(mRecordMutex);
        wifiType = mCookie.wifi_type;
    }
    // A hotspot joins no group and relies on the texts sent to its port directly or by broadcast.
    if (wifiType != 1) {
        auto group = ipv4FromText(discovery.group);
        if (!group) {
            // Gives the complaint below its reason. A bad group address does not end the opening:
            // the socket is still bound and hears broadcasts.
            errno = EINVAL;
            sayUdpComplaint(std::string("gethostbyname: ") + std::strerror(errno));
        } else {
            ip_mreqn request{};
            request.imr_multiaddr.s_addr = *group;
            request.imr_address.s_addr = htonl(INADDR_ANY);
            if (!discovery.multicastInterface.empty()) {
                // An interface name the system does not know gives index 0, which leaves the
                // choice to the system, just as an empty name does.
                request.imr_ifindex =
                    static_cast<int>(::if_nametoindex(discovery.multicastInterface.c_str()));
            }
            // Tried again at each network change: a link that stays down
            // is said once, and its coming back once.
            const bool joined = ::setsockopt(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                                             &request, sizeof request) == 0;
            // Copied before the strings are built, as that work may change errno.
            const int error = errno;
            sayUdpOutcome("setsockopt group", joined,
                          std::string("setsockopt: ") + std::strerror(error),
                          "setsockopt: the group is joined again");
        }
    }
    const bool bound = socket.bindAny(discovery.port);
    if (!bound) {
        recordFailure(port + std::strerror(errno));
    } else {
        // A successful bind wipes the reason left by an earlier failure.
        recordFailure({});
    }
    // Whoever made discovery says the port it cannot have, in its own words
    // with the reason recorded above.
    sayBindResult(discovery.port, bound, true);
    return socket;
}

void QzSsdpServer::willStartReciver() {
    // The thread's creator calls this before the thread starts and the loop calls it again on
    // entry; the repetition changes nothing.
    std::scoped_lock lock(mReadyMutex);
    mRunning = true;
}

void QzSsdpServer::startSsdpServerReciver() {
    willStartReciver();
    {
        std::scoped_lock lock(mRecordMutex);
        mPtf.setCook(&mCookie);
    }
    UdpSocket socket = openSocket();
    while (!mStopped) {
        // A mark that is already 1 on entry makes the first round reopen the socket just opened.
        if (mControlMark == 1) {
            // The old socket gives up the port before the new one asks for it.
            socket.close();
            {
                std::scoped_lock lock(mRecordMutex);
                mPtf.setCook(&mCookie);
            }
            socket = openSocket();
            // Cleared only when the new socket is in place, because this is what releases
            // awaitSocketReady.
            setControlMark(0);
        }
        int timeout = platform::settings()->discovery.selectTimeoutMs;
        pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {mWake.fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready <= 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // Left set, the event would make each following poll return at once and the loop spin.
            mWake.clear();
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        // The spare zero byte ends even a datagram that fills the whole packet size; anything
        // longer is cut by recvfrom.
        char buffer[kSsdpPacketBufferSize + 1] = {};
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        ssize_t n = ::recvfrom(socket.fd(), buffer, kSsdpPacketBufferSize, 0,
                               reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (n <= 0) {
            continue;
        }
        auto reply = handleDatagram(buffer, platform::ipv4Text(source.sin_addr.s_addr));
        if (reply) {
            // Sending is left to the main loop. The task holds only a weak reference, so a server
            // that is gone by then drops the reply instead of being kept alive by it.
            platform::RunLoop::main().post([weak = weak_from_this(), reply = std::move(*reply)] {
                if (auto self = weak.lock()) {
                    self->sendSsdpInfoRequest(reply);
                }
            });
        }
    }
    {
        std::scoped_lock lock(mReadyMutex);
        // Whoever waits for the socket is let go, as no further reopening will happen.
        mRunning = false;
    }
    mReady.notify_all();
}

void QzSsdpServer::stopReciver() {
    {
        std::scoped_lock lock(mReadyMutex);
        mStopped = true;
    }
    // Wakes a caller waiting for the socket; the event on the next line wakes the receiver's poll.
    mReady.notify_all();
    mWake.signal();
}

std::optional<SsdpSearchReply> QzSsdpServer::handleDatagram(const char* text,
                                                            const std::string& sourceIp) {
    // Zeroed because demuxPacket fills only a zero-filled record; a field the text does not give
    // stays empty.
    SsdpPacketInfo info{};
    PacketTransfor::demuxPacket(text, &info);
    _COOKIE own;
    {
        std::scoped_lock lock(mRecordMutex);
        own = mPtf.cookie();
    }
    // The device's own texts come back to it. Its search requests carry no
    // peer id, so its own address tells them apart; answering them would
    // only send it replies that it then ignores.
    if (fieldText(info.cookie.peer_id) == fieldText(own.peer_id) ||
        sourceIp == fieldText(own.ks_ip) || fieldText(info.location.ks_ip).empty()) {
        return std::nullopt;
    }
    bool hasHost = !fieldText(info.cookie.peer_id).empty();
    if (own.wifi_type != 1) {
        setField(info.cookie.ks_ip, sourceIp);
    } else if (hasHost) {
        // A hotspot keeps the address a peer gives, but only one of its own
        // subnet.
        auto given = ipv4FromText(std::string(fieldText(info.cookie.ks_ip)));
        if (!given || !mGate.insideSubnet(*given)) {
            return std::nullopt;
        }
    }

    std::optional<SsdpSearchReply> reply;
    switch (info.kind) {
        case SsdpKindAlive:
            report(Event::Meet, info.cookie, sourceIp);
            break;
        case SsdpKindByebye:
            reportMissed(info.cookie, sourceIp);
            // A run that leaves: the next one from there may search at once.
            if (auto source = ipv4FromText(sourceIp)) {
                mGate.renew(*source);
            }
            break;
        case SsdpKindDiscover:
            reply = searchReply(info, sourceIp, own);
            // A search that names its host also introduces that peer, while one without a peer id
            // can get a reply but leaves no entry.
            if (hasHost) {
                report(Event::Meet, info.cookie, sourceIp);
            }
            break;
        case SsdpKindReply:
            if (hasHost) {
                report(Event::Meet, info.cookie, sourceIp);
            }
            break;
        case SsdpKindUpdate:
            if (hasHost) {
                report(Event::Update, info.cookie, sourceIp);
            }
            break;
        default:
            break;
    }
    return reply;
}

std::optional<SsdpSearchReply> QzSsdpServer::searchReply(const SsdpPacketInfo& info,
                                                         const std::string& sourceIp,
                                                         const _COOKIE& own) {
    // A hotspot replies to the address the search gives as its location, any other device to where
    // the datagram came from.
    std::string target =
        own.wifi_type == 1 ? std::string(fieldText(info.location.ks_ip)) : sourceIp;
    auto source = ipv4FromText(sourceIp);
    auto to = ipv4FromText(target);
    auto discovery = platform::settings()->discovery;
    // The order counts: the rate limit is asked last, so a search turned down for an address
    // outside the subnet never reaches it. The limit goes by the source, not by the address the
    // text names.
    if (!source || !to || !mGate.insideSubnet(*source) || !mGate.insideSubnet(*to) ||
        !mGate.allow(*source, discovery.searchRepliesPerSecond)) {
        return std::nullopt;
    }
    PacketTransfor writer;
    writer.setCook(&own);
    _REVCOOKIE address{};
    setField(address.ks_ip, target);
    setField(address.ks_port, kReplyPort);
    // The reply address has to be in the writer before the text is made.
    writer.setRevCookie(address);
    char buffer[kSsdpPacketBufferSize] = {};
    writer.muxPacket(buffer, PacketTransfor::kSearchReply);
    return SsdpSearchReply{buffer, target, discovery.port};
}

void QzSsdpServer::sendSsdpInfoRequest(const SsdpSearchReply& reply) {
    UdpSocket socket;
    // A reply that cannot be sent is dropped without a retry.
    if (socket.valid()) {
        socket.sendTo(reply.ip, reply.port, reply.bytes);
    }
}

void QzSsdpServer::report(Event event, const _COOKIE& parsed, const std::string& sourceIp) {
    if (!acceptable(parsed)) {
        return;
    }
    std::shared_ptr<TpPeer> peer = makeTpPeerByCookie(parsed);
    // The id can be read without a check because makeTpPeerByCookie sets one in every case.
    std::string id = *peer->getPeerId();
    std::scoped_lock lock(mTableMutex);
    // Room is made first, so the listener hears of the peers given up before it hears of the new
    // one. It is called with mTableMutex held: table reads on other threads wait until it returns.
    makeRoomFor(id);
    if (auto listener = mListenerRef.lock()) {
        if (event == Event::Meet) {
            listener->onMeetDevice(peer);
        } else {
            listener->onUpdateDevice(peer);
        }
    }
    mDictionary[id] = std::move(peer);
    // The datagram's own source, also where the text names another address.
    mQuota.heard(id, sourceIp);
}

void QzSsdpServer::makeRoomFor(const std::string& peerId) {
    // The caller holds mTableMutex.
    auto listener = mListenerRef.lock();
    for (const std::string& gone :
         mQuota.makeRoomFor(peerId, platform::settings()->discovery.maxPeers)) {
        auto found = mDictionary.find(gone);
        // The quota may name a peer that the table does not hold; there is nothing to report for
        // it then.
        if (found == mDictionary.end()) {
            continue;
        }
        if (listener) {
            listener->onMissDevice(found->second);
        }
        mDictionary.erase(found);
    }
}

void QzSsdpServer::markAnswered(const std::string& peerId) {
    std::scoped_lock lock(mTableMutex);
    mQuota.answered(peerId);
}

bool QzSsdpServer::heardAnotherAt(const std::string& peerId, const std::string& ip,
                                  const std::string& port) const {
    auto at = [&](const TpPeer& peer) { return peer.getIp() == ip && peer.getPort() == port; };
    std::scoped_lock lock(mTableMutex);
    auto chosen = mDictionary.find(peerId);
    // An unknown peer, or one recorded at another address or port, cannot have been replaced at
    // this one.
    if (chosen == mDictionary.end() || !at(*chosen->second)) {
        return false;
    }
    // A peer last heard from elsewhere, though its text names the address,
    // was not heard from there since.
    const std::uint64_t since =
        mQuota.heardFrom(peerId) == ip ? mQuota.heardOrder(peerId).value_or(0) : 0;
    // Looks for another peer at the same address and port that was heard later. If the chosen one
    // has order 5, a peer with order 8 gives true and one with order 4 does not; a chosen peer
    // last heard elsewhere counts as 0, so any order above 0 is later.
    for (const auto& [id, peer] : mDictionary) {
        if (id != peerId && at(*peer) && mQuota.heardFrom(id) == ip &&
            mQuota.heardOrder(id).value_or(0) > since) {
            return true;
        }
    }
    return false;
}

void QzSsdpServer::reportMissed(const _COOKIE& parsed, const std::string& sourceIp) {
    std::string_view id = fieldText(parsed.peer_id);
    if (!isSafePeerId(id)) {
        return;
    }
    // Anyone may send a goodbye naming any peer: only one from where the
    // peer was last heard counts. One for a peer not in the table (never
    // heard, or given up for room and then reported missed) has no such
    // address, and changes nothing.
    auto counts = [&] {
        // Looks into the table and the quota, so it may run only while mTableMutex is held.
        auto it = mDictionary.find(std::string(id));
        return it != mDictionary.end() && mQuota.heardFrom(it->first) == sourceIp ? it
                                                                                 : mDictionary.end();
    };
    {
        std::scoped_lock lock(mTableMutex);
        if (counts() == mDictionary.end()) {
            return;
        }
    }
    // Told first: a transfer with the peer notes it before the miss is
    // handled.
    platform::NotificationCenter::defaultCenter().post(
        kPeerGoodbyeNotification, {}, nullptr,
        nlohmann::json{{"peerId", std::string(id)}, {"address", sourceIp}});
    // The lock was released while the notification went out, so its observers could use the
    // server. The table may have changed meanwhile, so the check is made again and the iterator
    // taken anew.
    std::scoped_lock lock(mTableMutex);
    auto it = counts();
    if (it == mDictionary.end()) {
        return;
    }
    if (auto listener = mListenerRef.lock()) {
        listener->onMissDevice(it->second);
    }
    mDictionary.erase(it);
    // Table and quota are kept in step: a peer that leaves one leaves the other.
    mQuota.forget(std::string(id));
}

std::shared_ptr<TpPeer> QzSsdpServer::makeTpPeerByCookie(const _COOKIE& cookie) const {
    auto peer = std::make_shared<TpPeer>();
    std::string_view ip = fieldText(cookie.ks_ip);
    std::string_view name = fieldText(cookie.device_name);
    std::string_view peerId = fieldText(cookie.peer_id);
    // A name that is not UTF-8 is replaced by the address, and so is the id below, so both are
    // always set. The other texts may be null.
    peer->setMDeviceName(std::string(platform::isUtf8(name) ? name : ip));
    peer->setMIp(utf8Field(ip));
    peer->setMPort(utf8Field(fieldText(cookie.ks_port)));
    peer->setMOsVersion(utf8Field(fieldText(cookie.os_version)));
    peer->setMUiVersion(utf8Field(fieldText(cookie.sw_version)));
    peer->setMProductType(intValueOfText(fieldText(cookie.product_id)));
    peer->setMPeerId(std::string(platform::isUtf8(peerId) ? peerId : ip));
    peer->setMDeviceType(TpDeviceTypeWifi);
    return peer;
}

void QzSsdpServer::upDataDevName(const char* name) {
    std::scoped_lock lock(mRecordMutex);
    setField(mCookie.device_name, name == nullptr ? std::string_view() : std::string_view(name));
    // The writer's copy needs the name too; without this line search replies would carry the old
    // one until the next setCook.
    mPtf.upDataDevName(name);
}

std::map<std::string, std::shared_ptr<TpPeer>> QzSsdpServer::getDeviceList() const {
    std::scoped_lock lock(mTableMutex);
    // The caller gets a copy of the map, but the peer objects in it are shared with the table.
    return mDictionary;
}

_COOKIE QzSsdpServer::cookie() const {
    std::scoped_lock lock(mRecordMutex);
    return mCookie;
}

void QzSsdpServer::setCookie(const _COOKIE& cookie) {
    std::scoped_lock lock(mRecordMutex);
    // Only the record changes here. The writer takes it over when the socket is next reopened, and
    // the gate keeps its subnet until initwithCookie.
    mCookie = cookie;
}

void QzSsdpServer::setDictionary(std::map<std::string, std::shared_ptr<TpPeer>> dictionary) {
    std::scoped_lock lock(mTableMutex);
    mDictionary = std::move(dictionary);
    // The quota is built anew from the given peers. They count as heard in the order of their ids,
    // each from the address its own record gives.
    mQuota.clear();
    for (const auto& [id, peer] : mDictionary) {
        mQuota.heard(id, textOrNull(peer ? peer->getIp() : std::nullopt));
    }
}

std::shared_ptr<ITpDiscoveraDelegate> QzSsdpServer::mListener() const {
    std::scoped_lock lock(mTableMutex);
    // Null once the listener's owner has let it go.
    return mListenerRef.lock();
}

void QzSsdpServer::setMListener(std::shared_ptr<ITpDiscoveraDelegate> listener) {
    std::scoped_lock lock(mTableMutex);
    // Held weakly, so the owner has to keep the listener alive. Since report and reportMissed call
    // it under the same mutex, no call to the previous listener is still running on another thread
    // once this returns.
    mListenerRef = listener;
}
