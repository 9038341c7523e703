/*
 * Turns pairing commands into packets for the relay and applies the relay's own commands to the
 * shared device and file lists. On the way out, a send method builds an XML document, and
 * queueDocument wraps it with its packet kind and puts it on the queue that the connection thread
 * empties. On the way in, ActionParsePacket unwraps and parses a packet, and the handle overload
 * for its type updates the lists, queues a reply where one is due and tells the delegate. mMutex
 * guards the pointers and strings and is released before the queue, lists, provider or delegate
 * are used, so a callback may call back in.
 */
#include "peer/wlan/TpSTFPAction.h"

#include <ctime>

#include "peer/ssdp/QzSsdpInterface.h"
#include "peer/wlan/TpShakePackets.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace {

// Makes the test and the creation of gDefault one step, so two first callers get the same action.
std::mutex gDefaultMutex;
std::shared_ptr<TpSTFPAction> gDefault;

// No-match status of "match_pair_resq".
constexpr int kNoMatch = 604;

}  // namespace

TpShakeLocation shakeSettingsLocation() {
    auto settings = platform::settings();
    const auto& coordinate = settings->shake.lastKnownLocation;
    // A list of any other length counts as no coordinate: {121.5, 31.2} gives longitude 121.5 and
    // latitude 31.2, while {121.5} gives none.
    if (coordinate.size() != 2) {
        return std::nullopt;
    }
    return std::make_pair(coordinate[0], coordinate[1]);
}

std::shared_ptr<TpSTFPAction> TpSTFPAction::defaultTpSTFPAction() {
    std::scoped_lock lock(gDefaultMutex);
    // A null from create is kept as null, so the next call tries again once there is a current
    // peer. The lock is held throughout, so nothing called here may ask for the default action
    // again.
    if (!gDefault) {
        gDefault = create(QzSsdpInterface::instance()->getCurrentPeer());
    }
    return gDefault;
}

void TpSTFPAction::setDefaultTpSTFPAction(std::shared_ptr<TpSTFPAction> action) {
    // Holders of the former action keep it; only later lookups see the new one.
    std::scoped_lock lock(gDefaultMutex);
    gDefault = std::move(action);
}

std::shared_ptr<TpSTFPAction> TpSTFPAction::create(const std::shared_ptr<TpPeer>& currentPeer) {
    if (!currentPeer) {
        platform::logLine("shake: no current device; the pairing action is not made");
        return nullptr;
    }
    return std::make_shared<TpSTFPAction>(*currentPeer);
}

// The three lists start empty rather than null, so the handlers work before any setter has run.
// The device's details are read once here; the class does not read them again if the peer changes.
TpSTFPAction::TpSTFPAction(const TpPeer& currentPeer)
    : mDevices(std::make_shared<TpDeviceCellManager>()),
      mSendFiles(std::make_shared<TpFileCellManager>()),
      mReceiveFiles(std::make_shared<TpFileCellManager>()),
      mLocation(shakeSettingsLocation) {
    mBuilder.initWithInfo(currentPeer.getPeerId().value_or(""),
                          currentPeer.getDeviceName().value_or(""), currentPeer.getProductType(),
                          currentPeer.getOsVersion().value_or(""), 3);
}

std::string TpSTFPAction::getNowTimeSeq() {
    std::time_t now = std::chrono::system_clock::to_time_t(platform::wallNow());
    std::tm local{};
    // localtime_r fills a local struct, where localtime would share one between threads. The
    // result has one-second steps: two commands started at 09:05:07 both carry "09:05:07".
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

TpShakeLocation TpSTFPAction::location() const {
    TpShakeLocationProvider provider;
    {
        // The provider is copied and then called without the lock, so it may be slow or call back
        // into this object.
        std::scoped_lock lock(mMutex);
        provider = mLocation;
    }
    return provider ? provider() : std::nullopt;
}

float TpSTFPAction::getlongitude() const {
    auto known = location();
    // An unknown position is sent as 0. Longitude and latitude each ask the provider anew, so one
    // request can combine two readings.
    return known ? static_cast<float>(known->first) : 0.0f;
}

float TpSTFPAction::getlatitude() const {
    auto known = location();
    return known ? static_cast<float>(known->second) : 0.0f;
}

void TpSTFPAction::setLocationProvider(TpShakeLocationProvider provider) {
    std::scoped_lock lock(mMutex);
    mLocation = std::move(provider);
}

bool TpSTFPAction::enqueuePacket(const std::string& packet) {
    // The strong reference keeps the queue alive through the enqueue even if its owner lets go
    // meanwhile. Without a queue the packet is dropped, not kept for later.
    auto queue = [this] {
        std::scoped_lock lock(mMutex);
        return mQueue.lock();
    }();
    if (!queue) {
        return false;
    }
    queue->enqueue(MessageCell::text(packet));
    return true;
}

bool TpSTFPAction::queueDocument(const std::string& xml, int kind) {
    std::string packet;
    PacketTransforSTF::muxSTFPacket(&packet, &xml, kind);
    // The result of the enqueue is not passed on: true here says that the packet was built, not
    // that a queue took it.
    enqueuePacket(packet);
    return true;
}

bool TpSTFPAction::sendMPReqPacket() {
    std::string xml;
    // The device id is empty until a match reply has been handled; later requests carry the id
    // from the latest reply.
    mBuilder.BuildMAReqXml(&xml, getNowTimeSeq(), getlongitude(), getlatitude(), getaccuracy(),
                           mdev_id());
    return queueDocument(xml, kShakeRequest);
}

bool TpSTFPAction::sendSRFReqPacket(const std::string& recvDevId) {
    // The count and the list come from this one copy, so they agree even if another thread changes
    // the files.
    auto files = SendFilesArray()->getFiles();
    std::string xml;
    mBuilder.BuildSRFReqXml(&xml, getNowTimeSeq(), recvDevId, static_cast<int>(files.size()),
                            files);
    return queueDocument(xml, kShakeRequest);
}

// Replies take the seq of the request they answer and go out as kShakeReply, whereas the requests
// started here take the current time as seq.
bool TpSTFPAction::sendPDLResqPacket(const std::string& seq, int status,
                                     const std::string& message) {
    std::string xml;
    mBuilder.BuildPDLResqXml(&xml, seq, status, message);
    return queueDocument(xml, kShakeReply);
}

bool TpSTFPAction::sendPFLRResqPacket(const std::string& seq, int status,
                                      const std::string& message, const std::string& sendDevId) {
    std::string xml;
    mBuilder.BuildPFLRResqXml(&xml, seq, status, message, sendDevId);
    return queueDocument(xml, kShakeReply);
}

bool TpSTFPAction::sendRSSResqPacket(const std::string& seq, int status,
                                     const std::string& message) {
    std::string xml;
    mBuilder.BuildRSSResqXml(&xml, seq, status, message);
    return queueDocument(xml, kShakeReply);
}

bool TpSTFPAction::sendRSRResqPacket(const std::string& seq, int status,
                                     const std::string& message) {
    std::string xml;
    mBuilder.BuildRSRResqXml(&xml, seq, status, message);
    return queueDocument(xml, kShakeReply);
}

bool TpSTFPAction::ActionParsePacket(std::string_view packet) {
    std::string xml;
    int kind = PacketTransforSTF::demuxSTFPacket(packet, &xml);
    if (kind != kShakeRequest && kind != kShakeReply) {
        return false;
    }
    TpShakeRecord record;
    TpXMLParser::ParseXml(xml, &record);
    std::visit(
        [this](const auto& info) {
            // There is no handle overload for monostate, so the branch must be dropped at compile
            // time. Such a record is passed over and the packet still counts as handled.
            if constexpr (!std::is_same_v<std::decay_t<decltype(info)>, std::monostate>) {
                handle(info);
            }
        },
        record);
    return true;
}

void TpSTFPAction::setPacketQueue(const std::shared_ptr<NSQueue>& queue) {
    std::scoped_lock lock(mMutex);
    // Held weakly, as is the delegate: the front owns both its queue and a reference to this
    // action, and a strong delegate pointer would make a cycle that never frees.
    mQueue = queue;
}

void TpSTFPAction::setDelegate(const std::shared_ptr<TpSTFPActionDelegate>& delegate) {
    std::scoped_lock lock(mMutex);
    mDelegate = delegate;
}

void TpSTFPAction::setDeviceArray(std::shared_ptr<TpDeviceCellManager> devices) {
    std::scoped_lock lock(mMutex);
    // A null argument becomes a new empty list, which lets the handlers use the list without a
    // check.
    mDevices = devices ? std::move(devices) : std::make_shared<TpDeviceCellManager>();
}

void TpSTFPAction::setSendFilesArray(std::shared_ptr<TpFileCellManager> files) {
    std::scoped_lock lock(mMutex);
    mSendFiles = files ? std::move(files) : std::make_shared<TpFileCellManager>();
}

void TpSTFPAction::setReceiveFilesArray(std::shared_ptr<TpFileCellManager> files) {
    std::scoped_lock lock(mMutex);
    mReceiveFiles = files ? std::move(files) : std::make_shared<TpFileCellManager>();
}

std::shared_ptr<TpDeviceCellManager> TpSTFPAction::DeviceArray() const {
    std::scoped_lock lock(mMutex);
    return mDevices;
}

std::shared_ptr<TpFileCellManager> TpSTFPAction::SendFilesArray() const {
    std::scoped_lock lock(mMutex);
    return mSendFiles;
}

std::shared_ptr<TpFileCellManager> TpSTFPAction::ReceiveFilesArray() const {
    std::scoped_lock lock(mMutex);
    return mReceiveFiles;
}

std::string TpSTFPAction::mdev_id() const {
    std::scoped_lock lock(mMutex);
    return mDevId;
}

std::string TpSTFPAction::msession_id() const {
    std::scoped_lock lock(mMutex);
    return mSessionId;
}

std::string TpSTFPAction::mupload_url() const {
    std::scoped_lock lock(mMutex);
    return mUploadUrl;
}

// The caller gets a strong reference, so the delegate lives through the call made on it; null
// means it is gone or was never set.
std::shared_ptr<TpSTFPActionDelegate> TpSTFPAction::currentDelegate() const {
    std::scoped_lock lock(mMutex);
    return mDelegate.lock();
}

// The id is registered for masking before it is stored, so a thread that reads it here and logs it
// finds it already masked.
void TpSTFPAction::storeSession(const std::string& sessionId) {
    // Session ids are masked in every later log line.
    platform::addLogSecret(sessionId);
    std::scoped_lock lock(mMutex);
    mSessionId = sessionId;
}

void TpSTFPAction::handle(const MAResqInfo& info) {
    {
        std::scoped_lock lock(mMutex);
        mDevId = info.dev_id;
    }
    auto delegate = currentDelegate();
    auto devices = DeviceArray();
    // The count is tested before the status. A reply with count 0 and status 604 reports the
    // present list with status 1; one with count 2 and status 604 reports no list and 604.
    if (info.pair_dev_num <= 0) {
        if (delegate) {
            delegate->ShowDeviceList(devices->getDevices(), 1);
        }
        return;
    }
    if (info.status == kNoMatch) {
        if (delegate) {
            delegate->ShowDeviceList(std::nullopt, kNoMatch);
        }
        return;
    }
    // Any other failure leaves the list as it was and the delegate untold.
    if (info.status != 0) {
        return;
    }
    // A match reply replaces the list, while a list pushed by the relay (PDLReqInfo) is added to
    // it. The delegate tells them apart by status: 0 for a match, 2 for a push.
    devices->cleanDevice();
    for (const auto& device : info.devices) {
        devices->addDevice(device);
    }
    if (delegate) {
        delegate->ShowDeviceList(devices->getDevices(), 0);
    }
}

void TpSTFPAction::handle(const PDLReqInfo& info) {
    if (info.pair_dev_num <= 0) {
        return;
    }
    auto devices = DeviceArray();
    for (const auto& device : info.devices) {
        devices->addDevice(device);
    }
    // Queued before the delegate is called, so the reply goes out without a delegate too and comes
    // ahead of anything the delegate queues.
    sendPDLResqPacket(info.seq, 0, "");
    if (auto delegate = currentDelegate()) {
        delegate->ShowDeviceList(devices->getDevices(), 2);
    }
}

void TpSTFPAction::handle(const SRFResqInfo& info) {
    if (info.file_id_num < 1 || info.status != 0) {
        return;
    }
    // Ids are given by position, so the send list must keep the order it had when the request was
    // built. With 3 files and a count of 2 nothing changes; with a count of 3 but 2 entries, the
    // first two files get ids.
    SendFilesArray()->withFiles([&](std::vector<std::shared_ptr<TpFileCell>>& files) {
        if (static_cast<std::size_t>(info.file_id_num) != files.size()) {
            return;
        }
        // A document that names fewer ids than it counts leaves the rest.
        std::size_t given = std::min(files.size(), info.files.size());
        for (std::size_t i = 0; i < given; ++i) {
            files[i]->file_id = info.files[i]->file_id;
        }
    });
}

void TpSTFPAction::handle(const PFLRReqInfo& info) {
    if (info.file_elem_num <= 0) {
        return;
    }
    auto files = ReceiveFilesArray();
    // The new offer replaces the receive list. The later RSRReqInfo finds its files here by
    // file_id to fill in their urls, so this list must be in place first.
    files->cleanFile();
    for (const auto& file : info.files) {
        files->addFile(file);
    }
    auto delegate = currentDelegate();
    if (delegate) {
        // No reply is sent here: the delegate gets the seq because it is the one to answer,
        // through sendPFLRResqPacket.
        delegate->ShowWantPairPlayDevice(info.send_dev_id, info.seq);
    }
}

void TpSTFPAction::handle(const RSSReqInfo& info) {
    storeSession(info.session_id);
    {
        std::scoped_lock lock(mMutex);
        mUploadUrl = info.upload_url;
    }
    sendRSSResqPacket(info.seq, 0, "");
    // Must follow the reply, since the connection thread ends when it takes this word and sends
    // nothing queued behind it. The word goes in bare, without the packet wrapping, and is not
    // sent to the relay.
    enqueuePacket("quit");
    auto delegate = currentDelegate();
    if (delegate) {
        delegate->CompleteSendShake(info.session_id, info.upload_url, 1);
    }
}

void TpSTFPAction::handle(const RSRReqInfo& info) {
    storeSession(info.session_id);
    int status;
    // A nonzero result gives the delegate status 1, and a zero result with urls gives 0. A zero
    // result without urls stops here with the session stored, but no reply, no "quit" and no call
    // to the delegate.
    if (info.pair_result != 0) {
        status = 1;
    } else if (info.download_url_num > 0) {
        ReceiveFilesArray()->withFiles([&](std::vector<std::shared_ptr<TpFileCell>>& files) {
            for (const auto& given : info.files) {
                for (const auto& file : files) {
                    // Matched by id, so the relay may list the urls in another order: with files 7
                    // and 9, a url for 9 goes to the second. An unknown id is ignored, and if two
                    // files share an id the first takes the url.
                    if (file->file_id == given->file_id) {
                        file->url = given->url;
                        break;
                    }
                }
            }
        });
        status = 0;
    } else {
        return;
    }
    // The reply carries 0 for both outcomes; only the delegate is given the status worked out
    // above.
    sendRSRResqPacket(info.seq, 0, "");
    enqueuePacket("quit");
    auto delegate = currentDelegate();
    if (delegate) {
        delegate->CompleteReceiveShake(info.session_id, status);
    }
}
