#pragma once

#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>

#include "peer/ITpDiscovera.h"
#include "peer/TpPeer.h"
#include "peer/ssdp/QzSsdpClient.h"
#include "peer/ssdp/QzSsdpServer.h"

// The discovery service of the Wi-Fi transport: owns the sender, the
// receiver with its thread, and the local device as peers see it. Start,
// stop, state updates and searches run on the main thread.
class QzSsdpInterface : public ITpDiscovera {
public:
    // The process's front, made and started on first use.
    static std::shared_ptr<QzSsdpInterface> instance();

    QzSsdpInterface();
    ~QzSsdpInterface() override;
    QzSsdpInterface(const QzSsdpInterface&) = delete;
    QzSsdpInterface& operator=(const QzSsdpInterface&) = delete;

    // Builds the parts and starts the receiver thread.
    void initSsdpBlock();

    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate> delegate) override;
    void stopDiscover() override;
    // The local device as peers see it: its name as when the front was
    // made, its peer id and address as discovery last announced them.
    std::shared_ptr<TpPeer> getCurrentPeer() override;

    // One alive notice, then one search request.
    void sendRequsetPacket();
    // Announces a change of the local device (three state-update notices).
    void sendUpdatePacket();
    // Puts the name into the records and announces it; the next rebuild of
    // the record takes the stored nickname again.
    void setDevName(const char* name);

    // The receiver thread's entry.
    void svrThread();
    void cleThread2() {}
    // Ends the receiver thread and waits for it (the process's front keeps
    // it for life).
    void stopReceiverThread();
    // Why the receiver does not listen on the discovery port ("port 2012:
    // Address already in use"), as of its last (re)opening of its socket;
    // empty when it does. A failure stops nothing: the receiver goes on
    // with the socket it has.
    std::string portFailure() const;

    std::shared_ptr<QzSsdpClient> cle() const { return mCle; }
    void setCle(std::shared_ptr<QzSsdpClient> cle) { mCle = std::move(cle); }
    std::shared_ptr<QzSsdpServer> svr() const { return mSvr; }
    void setSvr(std::shared_ptr<QzSsdpServer> svr) { mSvr = std::move(svr); }
    std::shared_ptr<TpPeer> tpcurPeer() const;
    void setTpcurPeer(std::shared_ptr<TpPeer> peer);

private:
    // The local device takes the rebuilt record's peer id and address: the
    // replies and requests it sends name it as discovery announces it. A new
    // record takes the old one's place whole, so that a reader on another
    // thread sees one id and one address, never one of each.
    void followRecord(const _COOKIE& record);

    std::shared_ptr<QzSsdpClient> mCle;
    std::shared_ptr<QzSsdpServer> mSvr;
    mutable std::mutex mPeerMutex;  // mTpcurPeer
    std::shared_ptr<TpPeer> mTpcurPeer;

    std::mutex mThreadMutex;
    pthread_t mThread{};
    bool mThreadStarted = false;
};
