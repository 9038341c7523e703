#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer/TpPeer.h"
#include "peer/wlan/NSQueue.h"
#include "peer/wlan/TpShakeCells.h"
#include "peer/wlan/TpShakeDocuments.h"

// Told of what the relay said. Calls come on the relay connection's thread.
class TpSTFPActionDelegate {
public:
    virtual ~TpSTFPActionDelegate() = default;
    // devices: the matched devices, or none (status 604: no match).
    virtual void ShowDeviceList(
        const std::optional<std::vector<std::shared_ptr<TpDeviceCell>>>& devices, int status) = 0;
    virtual void ShowWantPairPlayDevice(const std::string& devId, const std::string& seq) = 0;
    virtual void CompleteReceiveShake(const std::string& sessionId, int status) = 0;
    virtual void CompleteSendShake(const std::string& sessionId, const std::string& uploadUrl,
                                   int status) = 0;
};

// The device's last known coordinate, longitude then latitude.
using TpShakeLocation = std::optional<std::pair<double, double>>;
using TpShakeLocationProvider = std::function<TpShakeLocation()>;
// The coordinate in the shake settings, none when none is set.
TpShakeLocation shakeSettingsLocation();

// Sends every pairing command through the queue and reacts to those the
// relay sends. One per process.
class TpSTFPAction {
public:
    // The process's action, made on first use from the discovery front's
    // current peer; none while there is no current peer.
    static std::shared_ptr<TpSTFPAction> defaultTpSTFPAction();
    // Puts an action in place of the process's own (none: made again on
    // next use).
    static void setDefaultTpSTFPAction(std::shared_ptr<TpSTFPAction> action);
    // An action describing the device; none without a device.
    static std::shared_ptr<TpSTFPAction> create(const std::shared_ptr<TpPeer>& currentPeer);

    explicit TpSTFPAction(const TpPeer& currentPeer);

    // The local time "HH:mm:ss": the seq of every command this device
    // starts.
    static std::string getNowTimeSeq();
    float getlongitude() const;
    float getlatitude() const;
    float getaccuracy() const { return 0; }
    void setLocationProvider(TpShakeLocationProvider provider);

    // NO without a queue.
    bool enqueuePacket(const std::string& packet);

    bool sendMPReqPacket();
    bool sendSRFReqPacket(const std::string& recvDevId);
    bool sendPDLResqPacket(const std::string& seq, int status, const std::string& message);
    bool sendPFLRResqPacket(const std::string& seq, int status, const std::string& message,
                            const std::string& sendDevId);
    bool sendRSSResqPacket(const std::string& seq, int status, const std::string& message);
    bool sendRSRResqPacket(const std::string& seq, int status, const std::string& message);

    // NO for anything but a command packet; YES after acting on it.
    bool ActionParsePacket(std::string_view packet);

    const TpXMLBuilder& mxmlbuilder() const { return mBuilder; }
    void setPacketQueue(const std::shared_ptr<NSQueue>& queue);
    void setDelegate(const std::shared_ptr<TpSTFPActionDelegate>& delegate);
    void setDeviceArray(std::shared_ptr<TpDeviceCellManager> devices);
    void setSendFilesArray(std::shared_ptr<TpFileCellManager> files);
    void setReceiveFilesArray(std::shared_ptr<TpFileCellManager> files);
    std::shared_ptr<TpDeviceCellManager> DeviceArray() const;
    std::shared_ptr<TpFileCellManager> SendFilesArray() const;
    std::shared_ptr<TpFileCellManager> ReceiveFilesArray() const;
    std::string mdev_id() const;
    std::string msession_id() const;
    std::string mupload_url() const;

private:
    // A built document wrapped as a packet of the kind and queued.
    bool queueDocument(const std::string& xml, int kind);
    void handle(const MAResqInfo& info);
    void handle(const PDLReqInfo& info);
    void handle(const SRFResqInfo& info);
    void handle(const PFLRReqInfo& info);
    void handle(const RSSReqInfo& info);
    void handle(const RSRReqInfo& info);
    void storeSession(const std::string& sessionId);
    std::shared_ptr<TpSTFPActionDelegate> currentDelegate() const;
    TpShakeLocation location() const;

    TpXMLBuilder mBuilder;
    mutable std::mutex mMutex;
    std::weak_ptr<NSQueue> mQueue;
    std::weak_ptr<TpSTFPActionDelegate> mDelegate;
    std::shared_ptr<TpDeviceCellManager> mDevices;
    std::shared_ptr<TpFileCellManager> mSendFiles;
    std::shared_ptr<TpFileCellManager> mReceiveFiles;
    std::string mDevId;
    std::string mSessionId;
    std::string mUploadUrl;
    TpShakeLocationProvider mLocation;
};
