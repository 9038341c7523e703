#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "peer/TpPeer.h"
#include "peer/ssdp/SsdpRecords.h"
#include "peer/ssdp/WakeEvent.h"

// The sending half of discovery: builds the local host record from the
// device's identity and sends the discovery texts to the subnet's broadcast
// address, the subnet's first host and the multicast group (a device that is
// itself the hotspot: the broadcast address and its own address). Every send
// makes and closes its own socket.
class QzSsdpClient {
public:
    QzSsdpClient();

    // Rebuilds the local record from the current address, peer id, nickname
    // and versions, and clears the control mark. The argument is not used.
    void initCookieWithDeviceName(const char* deviceName = nullptr);

    void sendOnlinePacket();   // alive
    void sendOfflinePacket();  // byebye
    void sendRequestPacket();  // search request
    void sendUpdatePacket();   // state update
    // The broadcast path, then the first-host-and-group path, of one text.
    void sendBcPacket(int type);
    void sendPacket(int type);
    // Both paths, in that order.
    void sendBothWays(int type);

    // Writes the text into the record's device_name.
    void upDataDevName(const char* name);

    // Listens for search replies on the request port and keeps the peers they
    // name in observer's dictionary while observer's control mark is 1. Runs
    // on the calling thread until stopRequestDeal().
    void udpRequestDeal(QzSsdpClient& observer);
    void stopRequestDeal();
    // One received datagram (NUL-ended, at most a packet buffer): a search
    // reply's peer is kept in the dictionary; anything else is dropped.
    void takeReply(const char* text);

    _COOKIE cookie() const;
    void setCookie(const _COOKIE& cookie);
    int controlMark() const { return mControlMark.load(); }
    void setControlMark(int mark) { mControlMark = mark; }
    std::map<std::string, std::shared_ptr<TpPeer>> dictionary() const;
    void setDictionary(std::map<std::string, std::shared_ptr<TpPeer>> dictionary);

private:
    void storeReplyPeer(const _COOKIE& parsed);

    mutable std::mutex mMutex;  // the record and the dictionary
    _COOKIE mCookie;
    std::map<std::string, std::shared_ptr<TpPeer>> mDictionary;
    std::atomic<int> mControlMark{0};

    std::mutex mDealMutex;
    std::condition_variable mDealWake;
    bool mDealStopped = false;
    WakeEvent mDealEvent;
};

// Where the broadcast texts of a device at the dotted address go: the
// broadcast address of the subnet of the interface that holds it, or x.y.z.255
// where none holds it or its subnet has none (a /31, a /32).
std::string subnetBroadcastAddress(const std::string& ip);
