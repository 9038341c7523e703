#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer/TpDeviceContext.h"
#include "peer/wlan/NSQueue.h"
#include "peer/wlan/TpSTFPAction.h"
#include "peer/wlan/TpSTFPThread.h"
#include "peer/wlan/TpShakeCells.h"

class TpProcessorParserResult;

// The front of shake-to-pair: starts a pairing with the relay and accepts
// every offer made to this device. Nothing in the system makes one.
class TpSTFPInterface : public TpSTFPActionDelegate,
                        public TpSTFPThreadDelegate,
                        public std::enable_shared_from_this<TpSTFPInterface> {
public:
    // A front wired to the process's action (none when there is no action:
    // the device has no current peer).
    static std::shared_ptr<TpSTFPInterface> create();
    // A front wired to the given action.
    static std::shared_ptr<TpSTFPInterface> create(std::shared_ptr<TpSTFPAction> action);
    // The same for a front of a derived class (one that also watches).
    template <typename Front>
    static std::shared_ptr<Front> createAs(std::shared_ptr<TpSTFPAction> action) {
        if (!action) {
            return nullptr;
        }
        auto front = std::make_shared<Front>(std::move(action));
        front->wire();
        return front;
    }

    explicit TpSTFPInterface(std::shared_ptr<TpSTFPAction> action);

    std::vector<std::shared_ptr<TpDeviceCell>> getDeviceList() const;
    // Starts one connection and asks for a match, when a pairing may start.
    bool sendPairPlayRequest();
    bool sendWantPlayDevRequest(const std::string& recvDevId);
    bool ResponsePairPlay(const std::string& sendDevId, int status);
    // Offers a test file and asks for a match.
    void test();

    void ShowDeviceList(const std::optional<std::vector<std::shared_ptr<TpDeviceCell>>>&,
                        int) override {}
    void ShowWantPairPlayDevice(const std::string& devId, const std::string& seq) override;
    void CompleteReceiveShake(const std::string&, int) override {}
    void CompleteSendShake(const std::string&, const std::string&, int) override {}
    void STFPThreadBroken() override;

    int enablePair() const { return mEnablePair; }
    std::string mseq() const;
    void setMseq(std::string seq);
    std::shared_ptr<NSQueue> mPacketQueue() const { return mQueue; }
    TpSTFPThread& mSTFPThread() { return *mThread; }
    std::shared_ptr<TpFileCellManager> mSendFilesArray() const { return mSendFiles; }
    std::shared_ptr<TpFileCellManager> mReceiveFilesArray() const { return mReceiveFiles; }

protected:
    void wire();

private:
    std::shared_ptr<TpSTFPAction> mAction;
    std::shared_ptr<NSQueue> mQueue = std::make_shared<NSQueue>();
    std::unique_ptr<TpSTFPThread> mThread = std::make_unique<TpSTFPThread>();
    std::shared_ptr<TpDeviceCellManager> mDevices = std::make_shared<TpDeviceCellManager>();
    std::shared_ptr<TpFileCellManager> mReceiveFiles = std::make_shared<TpFileCellManager>();
    std::shared_ptr<TpFileCellManager> mSendFiles = std::make_shared<TpFileCellManager>();
    mutable std::mutex mMutex;
    std::string mSeq;
    std::atomic<int> mEnablePair{1};
};

// A transport that nothing uses: it discovers nothing and sends nothing.
class TpWlanContext : public TpDeviceContext {
public:
    void sendFiles(std::shared_ptr<TpProcessorParserResult> /*files*/,
                   std::shared_ptr<TpDevice> /*device*/) {}
    void startDiscoverWithDelegate(std::shared_ptr<ITpDiscoveraDelegate>) override {}
    void stopDiscover() override {}
    void setServerDelegate(std::shared_ptr<ITpServerDelegate>) override {}
    std::shared_ptr<ITpConnection> sendRequest(
        std::shared_ptr<TpClientRequestInfo> request, std::shared_ptr<TpDevice> device,
        std::shared_ptr<ITpConnectionDelegate> delegate) override;
    // Reads the request's content as a reply document and, for a file offer
    // (type 2), passes it to sendFiles; none.
    std::shared_ptr<ITpConnection> handleClientRequest(
        const std::shared_ptr<TpClientRequestInfo>& request,
        const std::shared_ptr<TpDevice>& device,
        const std::shared_ptr<ITpConnectionDelegate>& delegate);
};
