/*
 * Turns the device's identity into one host record, sends that record as discovery texts, and
 * collects the peers named in search replies. The send methods work on a copy of the record, so
 * mMutex, which guards the record and the dictionary, is not held while a datagram goes out. A
 * record without an address sends nothing, so initCookieWithDeviceName has to run before the first
 * send. udpRequestDeal blocks its caller's thread and passes datagrams to the observer's takeReply
 * while the observer's control mark is 1; it ends through a mutex, flag and wake event of its own.
 */
#include "peer/ssdp/QzSsdpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/NicknameRule.h"
#include "common/ks_base64.h"
#include "common/ks_common.h"
#include "peer/PeerIdRule.h"
#include "peer/http/TpHttpInterface.h"
#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/UdpSocket.h"
#include "platform/InterfaceAddresses.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"
#include "platform/TextUtil.h"

namespace {

constexpr const char* kServerType = "kes_trova";
// Where peers reach the device when its server has no plain listener.
constexpr const char* kHttpPort = "2146";
constexpr const char* kAuth = "1";
// The longest name announced: its base64 fits device_name with its NUL, and
// one byte more would not.
static_assert((kNicknameMaxBytes + 2) / 3 * 4 + 1 <= sizeof(_COOKIE::device_name));
// Base64 grows in steps: three bytes make 4 characters and four make 8, so with the NUL they need
// 5 and 9. The two asserts hold the name limit and the field size together: a change of one that
// no longer matches the other stops the build.
static_assert((kNicknameMaxBytes + 1 + 2) / 3 * 4 + 1 > sizeof(_COOKIE::device_name));

// The address's first three dotted parts with the third dot, or none.
std::optional<std::string> subnetPrefix(std::string_view ip) {
    std::size_t dot = 0;
    for (int i = 0; i < 3; ++i) {
        dot = ip.find('.', i == 0 ? 0 : dot + 1);
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
    }
    return std::string(ip.substr(0, dot + 1));
}

std::string packetText(const PacketTransfor& writer, int type) {
    // The buffer starts zeroed, so a type the writer refuses gives an empty text.
    char buffer[kSsdpPacketBufferSize] = {};
    writer.muxPacket(buffer, type);
    return std::string(buffer);
}

Text utf8Field(std::string_view text) {
    return platform::isUtf8(text) ? Text(std::string(text)) : std::nullopt;
}

// Sends one text. A destination that cannot be reached (a link down for a
// while) is said once with the reason, and once more when a send there works
// again, not at every packet.
void sendSaying(UdpSocket& socket, const std::string& ip, int port, const std::string& text) {
    // Cleared first and copied right after the send, so that the reason belongs to this send and
    // not to an earlier call. A failure that sets no errno is said as "not sent".
    errno = 0;
    const bool sent = socket.sendTo(ip, port, text);
    const int error = errno;
    const std::string reason = error != 0 ? std::strerror(error) : "not sent";
    sayUdpOutcome("sendto " + ip + ":" + std::to_string(port), sent,
                  "sendto error! (" + ip + ": " + reason + ")",
                  "sendto " + ip + ": sending again");
}

}  // namespace

std::string subnetBroadcastAddress(const std::string& ip) {
    // The interface's own subnet rather than a /24 guess: on a wider one (a
    // /16 link with no route beyond it) x.y.z.255 reaches nobody.
    if (auto address = ipv4FromText(ip)) {
        const std::uint32_t mask = subnetMaskOf(*address);
        // The mask is in network order, so it is turned round for the comparison. The host part is
        // 255 on a /24 and 3 on a /30, but 1 on a /31 and 0 on a /32, which have no broadcast
        // address.
        if (~ntohl(mask) >= 3) {
            return platform::ipv4Text(*address | ~mask);
        }
    }
    return subnetPrefix(ip).value_or("") + "255";
}

QzSsdpClient::QzSsdpClient() : mCookie{} {}

// The values are gathered before mMutex is taken, so a reader of the record waits only while the
// fields are copied.
void QzSsdpClient::initCookieWithDeviceName(const char* /*deviceName*/) {
    std::optional<std::string> ip = ks_common::getIPAdress();
    int wifiType = ks_common::getWifiType();
    std::optional<std::string> peerId = ks_common::getPeerId();
    std::string refused;
    const std::string name = ks_common::announcedName(&refused);
    if (!refused.empty()) {
        // Said once, not at each new address; the stored name is left as
        // the person wrote it.
        static std::mutex saidMutex;
        // Shared by all clients, hence the mutex of its own. Only the latest refusal is
        // remembered, so a different one is logged again.
        static std::string said;
        std::scoped_lock lock(saidMutex);
        if (said != refused) {
            said = refused;
            platform::logf("discovery: %s: the device name is announced instead",
                           refused.c_str());
        }
    } else if (ks_common::getNickName() != name) {
        // None (or an empty one) is stored: the device name is kept as it
        // is announced, so that it is a nickname the rule takes.
        ks_common::setNickName(name);
    }
    // Cut before encoding, because the limit counts the name's own bytes; the encoded text then
    // fits device_name whole.
    std::string deviceName = ks_base64_encode(platform::cutUtf8(name, kNicknameMaxBytes));
    std::string osVersion = platform::systemVersion();
    std::string swVersion = platform::bundleVersion();
    // Peers come to the port the server listens on, which http.ports may
    // have moved.
    std::optional<int> listening = TpHttpInterface::peerPort();
    std::string httpPort = listening ? std::to_string(*listening) : std::string(kHttpPort);

    std::scoped_lock lock(mMutex);
    setField(mCookie.server_type, kServerType);
    // Without an address the record keeps the last one it had.
    if (ip) {
        setField(mCookie.ks_ip, *ip);
    }
    setField(mCookie.ks_port, httpPort);
    setField(mCookie.ks_auth, kAuth);
    // Reads ks_ip back from the record, so the address has to be set before this line. If no
    // address was found just now, the last known one is used.
    setField(mCookie.peer_id, ks_common::announcedPeerId(peerId, fieldText(mCookie.ks_ip)));
    setField(mCookie.device_name, deviceName);
    setField(mCookie.os_version, osVersion);
    setField(mCookie.sw_version, swVersion);
    mCookie.wifi_type = wifiType;
    // Each rebuild pauses the collecting of replies. A caller that wants them sets the mark to 1
    // afterwards, as startDiscoverWithDelegate does.
    mControlMark = 0;
}

void QzSsdpClient::sendBothWays(int type) {
    sendBcPacket(type);
    sendPacket(type);
}

void QzSsdpClient::sendOnlinePacket() {
    sendBothWays(PacketTransfor::kAlive);
}

void QzSsdpClient::sendOfflinePacket() {
    sendBothWays(PacketTransfor::kByebye);
}

void QzSsdpClient::sendRequestPacket() {
    sendBothWays(PacketTransfor::kSearch);
}

void QzSsdpClient::sendUpdatePacket() {
    sendBothWays(PacketTransfor::kStateUpdate);
}

void QzSsdpClient::sendBcPacket(int type) {
    PacketTransfor writer;
    _COOKIE local = cookie();
    writer.setCook(&local);
    UdpSocket socket;
    if (!socket.valid()) {
        std::fputs("socket creating error\n", stderr);
        return;
    }
    std::string ip(fieldText(local.ks_ip));
    if (ip.empty()) {
        return;
    }
    // A socket without the broadcast option may not send to a broadcast address.
    if (!socket.setBroadcast()) {
        return;
    }
    sendSaying(socket, subnetBroadcastAddress(ip), platform::settings()->discovery.port,
               packetText(writer, type));
}

void QzSsdpClient::sendPacket(int type) {
    PacketTransfor writer;
    _COOKIE local = cookie();
    writer.setCook(&local);
    UdpSocket socket;
    if (!socket.valid()) {
        std::fputs("socket creating error\n", stderr);
        return;
    }
    auto discovery = platform::settings()->discovery;
    std::string ip(fieldText(local.ks_ip));
    if (local.wifi_type != 1 && !ip.empty()) {
        std::string firstHost = subnetPrefix(ip).value_or("") + "1";
        sendSaying(socket, firstHost, discovery.port, packetText(writer, type));
        if (!ipv4FromText(discovery.group)) {
            std::fputs("wrong group address!\n", stderr);
            return;
        }
        socket.setMulticastInterface(discovery.multicastInterface);
        sendSaying(socket, discovery.group, discovery.port, packetText(writer, type));
    } else if (!ip.empty()) {
        sendSaying(socket, ip, discovery.port, packetText(writer, type));
    }
}

void QzSsdpClient::upDataDevName(const char* name) {
    std::scoped_lock lock(mMutex);
    setField(mCookie.device_name, name == nullptr ? std::string_view() : std::string_view(name));
}

void QzSsdpClient::udpRequestDeal(QzSsdpClient& observer) {
    UdpSocket socket;
    const int requestPort = platform::settings()->discovery.requestPort;
    if (!socket.valid()) {
        sayUdpComplaint("Bind error");
        return;
    }
    // Bound once for the whole run: a changed request port counts from the next call, while the
    // waiting times are read again in each round.
    const bool bound = socket.bindAny(requestPort);
    sayBindResult(requestPort, bound);
    if (!bound) {
        return;
    }
    for (;;) {
        auto discovery = platform::settings()->discovery;
        {
            std::unique_lock lock(mDealMutex);
            if (mDealStopped) {
                return;
            }
            // Setting the mark does not wake this wait, so a new mark of 1 is noticed after at
            // most requestIdleMs. Datagrams that arrive meanwhile queue in the bound socket and
            // are read then.
            if (observer.controlMark() != 1) {
                mDealWake.wait_for(lock, std::chrono::milliseconds(discovery.requestIdleMs),
                                   [this] { return mDealStopped; });
                continue;
            }
        }
        // The second descriptor lets stopRequestDeal end the poll at once; the next round then
        // finds the flag set.
        pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {mDealEvent.fd(), POLLIN, 0}};
        if (::poll(fds, 2, discovery.selectTimeoutMs) <= 0 || !(fds[0].revents & POLLIN)) {
            continue;
        }
        // One byte more than recv may fill, so even a full datagram ends in a NUL.
        char buffer[kSsdpPacketBufferSize + 1] = {};
        ssize_t n = ::recv(socket.fd(), buffer, kSsdpPacketBufferSize, 0);
        if (n <= 0) {
            continue;
        }
        observer.takeReply(buffer);
    }
}

void QzSsdpClient::takeReply(const char* text) {
    SsdpPacketInfo info{};
    PacketTransfor::demuxPacket(text, &info);
    if (info.kind == SsdpKindReply) {
        storeReplyPeer(info.cookie);
    }
}

void QzSsdpClient::stopRequestDeal() {
    {
        // Set under the mutex, so that the loop cannot check the flag, miss the change and then go
        // to sleep.
        std::scoped_lock lock(mDealMutex);
        mDealStopped = true;
    }
    // The loop may be waiting in either place, so both are woken: the condition variable for the
    // idle wait, the event for the poll. Nothing resets the flag, so a later udpRequestDeal on
    // this client ends in its first round.
    mDealWake.notify_all();
    mDealEvent.signal();
}

void QzSsdpClient::storeReplyPeer(const _COOKIE& parsed) {
    std::string_view peerId = fieldText(parsed.peer_id);
    if (!isSafePeerId(peerId) || !isValidPeerPort(fieldText(parsed.ks_port))) {
        return;
    }
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId(std::string(peerId));
    peer->setMDeviceName(utf8Field(fieldText(parsed.device_name)));
    peer->setMIp(utf8Field(fieldText(parsed.ks_ip)));
    peer->setMPort(utf8Field(fieldText(parsed.ks_port)));
    peer->setMOsVersion(utf8Field(fieldText(parsed.os_version)));
    peer->setMUiVersion(utf8Field(fieldText(parsed.sw_version)));
    std::size_t cap = static_cast<std::size_t>(platform::settings()->discovery.maxPeers);
    std::scoped_lock lock(mMutex);
    // A full dictionary still takes news of a peer it holds. With room for two and A and B stored,
    // a reply from A replaces A's entry, and one from C is dropped.
    if (mDictionary.size() >= cap && !mDictionary.contains(std::string(peerId))) {
        return;
    }
    // The entry is replaced, not edited, so whoever holds the earlier peer object keeps its old
    // values.
    mDictionary[std::string(peerId)] = std::move(peer);
}

_COOKIE QzSsdpClient::cookie() const {
    std::scoped_lock lock(mMutex);
    return mCookie;
}

void QzSsdpClient::setCookie(const _COOKIE& cookie) {
    std::scoped_lock lock(mMutex);
    mCookie = cookie;
}

std::map<std::string, std::shared_ptr<TpPeer>> QzSsdpClient::dictionary() const {
    std::scoped_lock lock(mMutex);
    // The map is copied but the peer objects in it are shared.
    return mDictionary;
}

void QzSsdpClient::setDictionary(std::map<std::string, std::shared_ptr<TpPeer>> dictionary) {
    std::scoped_lock lock(mMutex);
    mDictionary = std::move(dictionary);
}
