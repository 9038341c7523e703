#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "peer/ITpDiscovera.h"
#include "peer/PeerQuota.h"
#include "peer/TpPeer.h"
#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/SsdpRecords.h"
#include "peer/ssdp/SsdpSearchGate.h"
#include "peer/ssdp/WakeEvent.h"

class UdpSocket;

// One search reply on its way to the main thread: its own bytes and its own
// address, so that concurrent searchers each get theirs.
struct SsdpSearchReply {
    std::string bytes;
    std::string ip;
    int port = 0;
};

// The receiving half of discovery. Its thread listens on the discovery port
// (joined to the group unless the device is itself the hotspot), answers
// search requests, keeps the table of peers heard of, and reports peers met,
// updated and gone to one listener.
class QzSsdpServer : public std::enable_shared_from_this<QzSsdpServer> {
public:
    QzSsdpServer();

    // Takes the local record (text fields cut to their widths, product_id
    // left out), empties the table and asks the thread to reopen its socket.
    void initwithCookie(const _COOKIE& cookie);

    // Said by the owner before it starts the thread, so that a wait for the
    // socket cannot miss a thread that has not begun yet.
    void willStartReciver();
    // The thread's body: runs until stopReciver().
    void startSsdpServerReciver();
    void stopReciver();
    // Returns once the thread has reopened its socket as the control mark
    // asked, or at once when no thread runs.
    void awaitSocketReady();
    // Why the socket the thread opened last is not bound to the discovery
    // port ("port 2012: Address already in use"); empty when it is, or
    // before the thread first opened one.
    std::string portFailure() const;

    // Acts on one received text from the source address: the table, the
    // listener's events, and the search reply to send, if any.
    std::optional<SsdpSearchReply> handleDatagram(const char* text, const std::string& sourceIp);
    // Sends one search reply; runs on the main thread.
    void sendSsdpInfoRequest(const SsdpSearchReply& reply);

    // A new peer record from a parsed host record.
    std::shared_ptr<TpPeer> makeTpPeerByCookie(const _COOKIE& cookie) const;
    void releaseTpPeerByCookie(std::shared_ptr<TpPeer>& peer) { peer.reset(); }

    // Writes the text into the local record's device_name and the writer's.
    void upDataDevName(const char* name);
    // A copy of the table.
    std::map<std::string, std::shared_ptr<TpPeer>> getDeviceList() const;
    // The peer's host information arrived: it outlasts peers that never
    // answered when the table is full.
    void markAnswered(const std::string& peerId);
    // Whether another device was heard from the address and port after the
    // peer was last heard from there: two hosts do not hold one address on
    // one link, so the peer is no longer there. Only a text whose datagram
    // came from the address counts (a text may name any address); false
    // when the table does not place the peer there.
    bool heardAnotherAt(const std::string& peerId, const std::string& ip,
                        const std::string& port) const;

    _COOKIE cookie() const;
    void setCookie(const _COOKIE& cookie);
    int controlMark() const { return mControlMark.load(); }
    void setControlMark(int mark);
    std::map<std::string, std::shared_ptr<TpPeer>> dictionary() const { return getDeviceList(); }
    void setDictionary(std::map<std::string, std::shared_ptr<TpPeer>> dictionary);
    std::shared_ptr<ITpDiscoveraDelegate> mListener() const;
    // None clears it; no event reaches a listener once it is cleared. Events
    // come on the receiver thread under the table's lock: a listener hands
    // them on without waiting (the main thread may be waiting for the
    // receiver's socket).
    void setMListener(std::shared_ptr<ITpDiscoveraDelegate> listener);

private:
    enum class Event { Meet, Update };

    UdpSocket openSocket();
    std::optional<SsdpSearchReply> searchReply(const SsdpPacketInfo& info,
                                               const std::string& sourceIp, const _COOKIE& own);
    void report(Event event, const _COOKIE& parsed, const std::string& sourceIp);
    // A goodbye from the address: when it is where the peer in the table was
    // last heard from, the goodbye is told (kPeerGoodbyeNotification) and the
    // peer missed; else nothing.
    void reportMissed(const _COOKIE& parsed, const std::string& sourceIp);
    // Under the table's lock: gives up peers until the id fits, each
    // reported missed.
    void makeRoomFor(const std::string& peerId);

    mutable std::mutex mRecordMutex;  // mCookie, mPtf, mPortFailure
    _COOKIE mCookie;
    PacketTransfor mPtf;
    std::string mPortFailure;
    SsdpSearchGate mGate;

    std::atomic<int> mControlMark{0};

    // The table's lock also orders the listener: events are sent under it,
    // and setting or clearing the listener takes it.
    mutable std::mutex mTableMutex;
    std::map<std::string, std::shared_ptr<TpPeer>> mDictionary;
    // The same ids as the table, with where and when each was heard.
    PeerQuota mQuota{0};
    std::weak_ptr<ITpDiscoveraDelegate> mListenerRef;

    std::atomic<bool> mStopped{false};
    std::atomic<bool> mRunning{false};
    WakeEvent mWake;
    std::mutex mReadyMutex;
    std::condition_variable mReady;
};
