/*
 * Runs device discovery and keeps the table of nearby devices, one entry per peer id. Meet, update
 * and miss events fill or empty the transport slots of an entry, and an entry left without a
 * context is dropped. A newly listed peer without an icon record is asked for its host
 * information, within a quota, and sends look peers up in the same table. mFacadeMutex guards the
 * discovery state and mTableMutex the table, icon records and quota; where both are held, the
 * facade's is taken first. Task and file calls go on to the processor or the task manager.
 */
#include "peer/TpRerave.h"

#include <algorithm>

#include "peer/TpDeviceContext.h"
#include "peer/TpFileManager.h"
#include "peer/TpIconInfo.h"
#include "peer/TpPeer.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpReraveDiscoveraProxy.h"
#include "peer/http/TpRequestGate.h"
#include "peer/processor/ITpDeviceInfoListener.h"
#include "peer/processor/TpClientProcessor.h"
#include "peer/processor/TpProcessor.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpFileInfo.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "platform/FreeMemory.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

constexpr int kContextTypes[] = {0, 1};
constexpr std::size_t kListenersCapacity = 2;

// Type 0 gives 1 and type 1 gives 2, so a mask of 3 selects both transports and a mask of 2 only
// type 1.
std::uint32_t bitOf(int type) {
    return 1u << static_cast<unsigned>(type);
}

// Tells the facade which peers gave their host information, so that their
// entries outlast those of peers that never answered.
class HostInfoWatch : public ITpDeviceInfoListener {
public:
    // The facade is held weakly, as a request may outlive it; an answer that comes after its end
    // is dropped. A nonzero code never reaches the facade, so it does not mark the peer as having
    // answered.
    HostInfoWatch(std::string peerId, std::weak_ptr<TpRerave> facade)
        : mPeerId(std::move(peerId)), mFacade(std::move(facade)) {}

    void onGetInfoForDeviceRet(std::shared_ptr<TpDevice> /*device*/, int retCode) override {
        if (retCode != 0) {
            return;
        }
        if (auto facade = mFacade.lock()) {
            facade->onHostInfoArrived(mPeerId);
        }
    }

private:
    const std::string mPeerId;
    const std::weak_ptr<TpRerave> mFacade;
};

}  // namespace

// The facade has to be owned by a shared_ptr, since weak_from_this() gives the proxy and the
// request listeners their way back to it.
std::shared_ptr<TpRerave> TpRerave::defaultRerave() {
    static std::mutex mutex;
    static std::shared_ptr<TpRerave> facade;
    std::scoped_lock lock(mutex);
    if (!facade) {
        facade = std::make_shared<TpRerave>(TpTaskManager::taskManager());
    }
    return facade;
}

// The processor is built from mTaskManagerValue, so that member has to be declared before
// mProcessorValue: members are initialized in declaration order, whatever the order written here.
TpRerave::TpRerave(std::shared_ptr<TpTaskManager> taskManager)
    : mTaskManagerValue(std::move(taskManager)),
      mProcessorValue(std::make_shared<TpProcessor>(mTaskManagerValue)) {
    mProcessorValue->setDataFlowDelegate(mTaskManagerValue);
    // Sends go by the table: to a peer it lists, at the address it gives.
    // The processor may outlive the facade (a request still running holds
    // it): the facade takes the lookup back as it goes.
    mProcessorValue->mClient()->setNearbyLookup(
        [this](const std::string& peerId) { return nearbyDevice(peerId); });
    mAppListenersValue.reserve(kListenersCapacity);
    mAppListenersValue.push_back(mTaskManagerValue);
    mIconQuota.setAskedInVain([](const std::string& peerId) {
        return TpRequestGate::shared().hostInformationAskedInVain(peerId);
    });
}

TpRerave::~TpRerave() {
    // Only its own things: at the process's end the transports may be gone
    // already. A transport that still holds the proxy hears it is detached.
    if (mProxyValue) {
        mProxyValue->detach();
    }
    // With the table gone, no peer is nearby.
    mProcessorValue->mClient()->setNearbyLookup(
        [](const std::string&) { return std::shared_ptr<TpDevice>(); });
}

// Works on a copy so that the table lock is released before the context is called. An entry
// lacking an ip or a port skips the address check and counts as nearby as long as it has a
// context.
std::shared_ptr<TpDevice> TpRerave::nearbyDevice(const std::string& peerId) const {
    std::shared_ptr<TpProxyDevice> entry;
    {
        std::scoped_lock lock(mTableMutex);
        auto found = mPeersValue.find(peerId);
        if (found == mPeersValue.end()) {
            return nullptr;
        }
        entry = found->second->copy();
    }
    auto context = entry->getContext();
    if (!context) {
        return nullptr;
    }
    // A device that ended without its goodbye stays listed; once another
    // device was heard from its address since, whoever answers there is not
    // it, and it is not nearby.
    Text ip = entry->getIp();
    Text port = entry->getPort();
    if (ip && port && context->heardAnotherAt(peerId, *ip, *port)) {
        platform::traceLine("TpRerave: " + platform::lineEscaped(peerId) + " is not at " +
                            platform::lineEscaped(*ip + ":" + *port) +
                            ": another device was heard from there since");
        return nullptr;
    }
    return entry;
}

std::shared_ptr<TpPeer> TpRerave::getMyDevice() const {
    auto context = TpDeviceContext::getContextByType(1);
    return context ? context->getCurrentPeer() : nullptr;
}

// ---- lifecycle

void TpRerave::addAppListener(const std::shared_ptr<ITpReraveApp>& listener) {
    if (!listener) {
        return;
    }
    std::scoped_lock lock(mListenersMutex);
    // restartDiscover runs startSteps again without removing the contexts first; this check keeps
    // each listener registered, and called, once.
    if (std::find(mAppListenersValue.begin(), mAppListenersValue.end(), listener) ==
        mAppListenersValue.end()) {
        mAppListenersValue.push_back(listener);
    }
}

void TpRerave::removeAppListener(const std::shared_ptr<ITpReraveApp>& listener) {
    if (!listener) {
        return;
    }
    std::scoped_lock lock(mListenersMutex);
    std::erase(mAppListenersValue, listener);
}

std::vector<std::shared_ptr<ITpReraveApp>> TpRerave::mAppListeners() const {
    std::scoped_lock lock(mListenersMutex);
    return mAppListenersValue;
}

// Discovery starts first, so the contexts it registers as listeners hear this same event.
void TpRerave::onAppWillEnterForeground() {
    startDiscover();
    std::scoped_lock lock(mListenersMutex);
    // The loop runs over a copy, so a callback that adds or removes listeners does not invalidate
    // it; one removed during the loop is still called. The lock stays held meanwhile, so changes
    // from other threads wait until the loop ends.
    for (const auto& listener : std::vector(mAppListenersValue)) {
        listener->onAppWillEnterForeground();
    }
}

void TpRerave::onAppDidEnterBackground() {
    // Stopping a running discovery first unregisters the contexts of the selected types, so they
    // are not told of the background event.
    stopDiscover();
    std::scoped_lock lock(mListenersMutex);
    for (const auto& listener : std::vector(mAppListenersValue)) {
        listener->onAppDidEnterBackground();
    }
}

void TpRerave::onAppWillTerminate() {
    platform::traceLine("onAppWillTerminate");
    std::scoped_lock lock(mListenersMutex);
    for (const auto& listener : std::vector(mAppListenersValue)) {
        listener->onAppWillTerminate();
    }
}

// ---- discovery

void TpRerave::startSteps() {
    // Callers hold mFacadeMutex. A restart finds the proxy already there and keeps it; after
    // stopDiscover a new one is made.
    if (!mProxyValue) {
        mProxyValue = std::make_shared<TpReraveDiscoveraProxy>(weak_from_this());
    }
    std::uint32_t mask = mReraveTypeValue;
    for (int type : kContextTypes) {
        if ((mask & bitOf(type)) == 0) {
            continue;
        }
        if (auto context = TpDeviceContext::getContextByType(type)) {
            context->startDiscoverWithDelegate(mProxyValue);
            // Desktop clients met by the HTTP server reach the table too.
            context->setDiscoverDelegate(mProxyValue);
            addAppListener(context);
        }
    }
    mReraveStatusValue = 1;
}

// Icon records and the quota are left alone, so a peer met again after a restart is not asked
// again for its host information while its record lasts.
void TpRerave::emptyTable() {
    std::scoped_lock lock(mTableMutex);
    mPeersValue.clear();
}

void TpRerave::startDiscover() {
    std::scoped_lock lock(mFacadeMutex);
    if (mReraveStatusValue == 0) {
        startSteps();
    }
}

void TpRerave::restartDiscover() {
    std::scoped_lock lock(mFacadeMutex);
    if (mReraveStatusValue == 1) {
        emptyTable();
        startSteps();
    }
}

void TpRerave::stopDiscover() {
    std::scoped_lock lock(mFacadeMutex);
    if (mReraveStatusValue == 0) {
        return;
    }
    // The mask still names the types that were started: while discovery runs,
    // setDiscoverDeviceType starts and stops types itself before it stores a new mask.
    std::uint32_t mask = mReraveTypeValue;
    for (int type : kContextTypes) {
        if ((mask & bitOf(type)) == 0) {
            continue;
        }
        if (auto context = TpDeviceContext::getContextByType(type)) {
            context->stopDiscover();
            // The HTTP server keeps running and must not hold on to the
            // proxy that is let go here.
            context->setDiscoverDelegate(nullptr);
            removeAppListener(context);
        }
    }
    mReraveStatusValue = 0;
    if (mProxyValue) {
        mProxyValue->detach();
        mProxyValue.reset();
    }
    // Emptied last, because device events take only mTableMutex and may have added entries while
    // the transports were stopping.
    emptyTable();
}

void TpRerave::setDeviceUpdateDelegate(std::shared_ptr<ITpDeviceUpdateDelegate> delegate) {
    std::scoped_lock lock(mFacadeMutex);
    mUpdateDelegateValue = std::move(delegate);
}

std::shared_ptr<ITpDeviceUpdateDelegate> TpRerave::mUpdateDelegate() const {
    std::scoped_lock lock(mFacadeMutex);
    return mUpdateDelegateValue;
}

std::shared_ptr<TpReraveDiscoveraProxy> TpRerave::mProxy() const {
    std::scoped_lock lock(mFacadeMutex);
    return mProxyValue;
}

// Copies let a caller read the list while events change the entries, although the peer records
// inside are shared. mPeers() copies only the map and hands out the live entries.
std::vector<std::shared_ptr<TpProxyDevice>> TpRerave::getDeviceList() const {
    std::vector<std::shared_ptr<TpProxyDevice>> copies;
    std::scoped_lock lock(mTableMutex);
    copies.reserve(mPeersValue.size());
    for (const auto& [peerId, device] : mPeersValue) {
        copies.push_back(device->copy());
    }
    return copies;
}

std::map<std::string, std::shared_ptr<TpProxyDevice>> TpRerave::mPeers() const {
    std::scoped_lock lock(mTableMutex);
    return mPeersValue;
}

std::map<std::string, std::shared_ptr<TpIconInfo>> TpRerave::mIconTokens() const {
    std::scoped_lock lock(mTableMutex);
    return mIconTokensValue;
}

void TpRerave::setDiscoverDeviceType(std::uint32_t mask) {
    std::uint32_t current = mReraveTypeValue;
    if (mask == current) {
        return;
    }
    std::scoped_lock lock(mFacadeMutex);
    // Only types whose bit differs are touched. Going from mask 1 to mask 2 while running, type 0
    // has its slots cleared and is stopped, and type 1 is started. While stopped, the mask is only
    // stored, for the next startSteps.
    if (mReraveStatusValue == 1) {
        for (int type : kContextTypes) {
            std::uint32_t bit = bitOf(type);
            if ((current & bit) == (mask & bit)) {
                continue;
            }
            auto context = TpDeviceContext::getContextByType(type);
            if (mask & bit) {
                if (context) {
                    context->startDiscoverWithDelegate(mProxyValue);
                    addAppListener(context);
                }
            } else {
                clearDeviceByType(type);
                if (context) {
                    context->stopDiscover();
                    removeAppListener(context);
                }
            }
        }
    }
    mReraveTypeValue = mask;
}

std::uint32_t TpRerave::getDiscoverDeviceType() const {
    return mReraveTypeValue;
}

void TpRerave::clearDeviceByType(int type) {
    std::scoped_lock lock(mTableMutex);
    for (const auto& [peerId, device] : mPeersValue) {
        device->setPeer(nullptr, type);
    }
}

// ---- device events

void TpRerave::deviceEvent(const std::shared_ptr<TpPeer>& peer, Event event) {
    Text peerId = peer ? peer->getPeerId() : std::nullopt;
    if (!peerId) {
        return;
    }
    std::scoped_lock lock(mTableMutex);
    auto& entry = mPeersValue[*peerId];
    // An update starts from an empty entry, so records of other transports are dropped until they
    // report again: a peer held in slots 0 and 1 and updated through type 1 keeps slot 1 alone. An
    // existing icon record prevents a second request.
    if (!entry || event == Event::Update) {
        entry = std::make_shared<TpProxyDevice>();
        if (mIconTokensValue.count(*peerId) == 0) {
            makeIconRoomFor(*peerId);
            auto token = mProcessorValue->getInfoForDevice(
                peer, std::make_shared<HostInfoWatch>(*peerId, weak_from_this()));
            mIconTokensValue[*peerId] = std::make_shared<TpIconInfo>(
                *peerId, peer->getIconPathModifyTime(), token, weak_from_this());
        }
    }
    if (mIconTokensValue.count(*peerId) != 0) {
        mIconQuota.heard(*peerId, textOrNull(peer->getIp()));
    }
    // entry refers into the map and would dangle once checkDevice erases it; this copy keeps the
    // device alive. A device type that setPeer ignores leaves a new entry empty, and checkDevice
    // then erases it.
    auto device = entry;
    device->setPeer(peer, peer->getDeviceType());
    checkDevice(device, *peerId);
}

void TpRerave::onMeetDevice(const std::shared_ptr<TpPeer>& peer) {
    deviceEvent(peer, Event::Meet);
}

void TpRerave::onUpdateDevice(const std::shared_ptr<TpPeer>& peer) {
    deviceEvent(peer, Event::Update);
}

// Only the slot of the reporting transport is emptied. With slots 0 and 1 filled, missing type 0
// leaves the entry on slot 1; missing type 1 as well leaves no context, and checkDevice erases the
// entry.
void TpRerave::onMissDevice(const std::shared_ptr<TpPeer>& peer) {
    Text peerId = peer ? peer->getPeerId() : std::nullopt;
    if (!peerId) {
        return;
    }
    std::scoped_lock lock(mTableMutex);
    auto found = mPeersValue.find(*peerId);
    if (found == mPeersValue.end()) {
        return;
    }
    auto device = found->second;
    device->setPeer(nullptr, peer->getDeviceType());
    checkDevice(device, *peerId);
}

// Locks mTableMutex while deviceEvent and onMissDevice already hold it, so the mutex has to be
// recursive. The pointer comparison spares an entry that has replaced this one under the same id.
void TpRerave::checkDevice(const std::shared_ptr<TpProxyDevice>& device,
                           const std::string& peerId) {
    if (device && device->getContext()) {
        return;
    }
    std::scoped_lock lock(mTableMutex);
    auto found = mPeersValue.find(peerId);
    if (found != mPeersValue.end() && found->second == device) {
        mPeersValue.erase(found);
    }
}

// Requests already running are not cancelled here. A peer still in the table is asked again only
// by an update, or once it has left and is met again.
void TpRerave::clearAllIcon() {
    std::scoped_lock lock(mTableMutex);
    mIconTokensValue.clear();
    mIconQuota.clear();
}

void TpRerave::makeIconRoomFor(const std::string& peerId) {
    auto discovery = platform::settings()->discovery;
    // The quota picks the ids to give up and the loop below drops their records, which keeps the
    // two in step. The caller holds mTableMutex.
    std::vector<std::string> givenUp = mIconQuota.makeRoomFor(peerId, discovery.maxHostInfoRecords);
    // Records given up mean a flood of new peers: its requests come and go
    // in bursts, whose memory the allocator would keep resident.
    if (!givenUp.empty()) {
        platform::releaseFreeMemoryAfter(std::chrono::milliseconds(discovery.memoryReleaseDelayMs));
    }
    for (const std::string& gone : givenUp) {
        auto found = mIconTokensValue.find(gone);
        if (found == mIconTokensValue.end()) {
            continue;
        }
        // Its request, running or finished, goes with it.
        mProcessorValue->removeByToken(found->second->mToken, nullptr);
        mIconTokensValue.erase(found);
    }
}

void TpRerave::onHostInfoArrived(const std::string& peerId) {
    keepPeer(peerId);
}

void TpRerave::keepPeer(const std::string& peerId) {
    {
        std::scoped_lock lock(mTableMutex);
        mIconQuota.answered(peerId);
    }
    for (int type : kContextTypes) {
        if (auto context = TpDeviceContext::getContextByType(type)) {
            context->onPeerAnswered(peerId);
        }
    }
}

// ---- tasks and files

void TpRerave::setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor) {
    mProcessorValue->setReraveMonitor(std::move(monitor));
}

// Works from a snapshot of the table, so this method does not hold mTableMutex during the sending.
void TpRerave::sendChangeMyDeviceInfo() {
    auto list = getDeviceList();
    mProcessorValue->sendChangeMyDeviceInfo(
        std::vector<std::shared_ptr<TpDevice>>(list.begin(), list.end()));
}

std::shared_ptr<TpToken> TpRerave::sendFiles(const std::vector<std::string>& paths,
                                             std::shared_ptr<TpDevice> device) {
    // Strangers must not push a peer out of the tables while it is sent to.
    if (Text peerId = device ? device->getPeerId() : std::nullopt) {
        keepPeer(*peerId);
    }
    return mProcessorValue->sendFiles(paths, std::move(device));
}

std::shared_ptr<TpToken> TpRerave::shareFiles(
    const std::vector<std::shared_ptr<TpShakeFile>>& entries, std::shared_ptr<TpDevice> device) {
    return mProcessorValue->shareFiles(entries, std::move(device));
}

void TpRerave::removeByToken(const std::shared_ptr<TpToken>& token,
                             const std::shared_ptr<TpDevice>& device) {
    mProcessorValue->removeByToken(token, device);
    mTaskManagerValue->removeByToken(token, device);
}

void TpRerave::removeFile(const std::shared_ptr<TpFileInfo>& file,
                          const std::shared_ptr<TpToken>& token,
                          const std::shared_ptr<TpDevice>& device) {
    mTaskManagerValue->removeFile(file, token, device);
}

std::shared_ptr<TpToken> TpRerave::getTokenByFile(const std::shared_ptr<TpFileInfo>& file) const {
    return mTaskManagerValue->getTokenByFile(file);
}

TpRerave::TaskList TpRerave::getTaskList() const {
    return mTaskManagerValue->getTaskList();
}

std::optional<TpRerave::TaskList> TpRerave::getTaskListForDevice(
    const std::shared_ptr<TpDevice>& device) const {
    return mTaskManagerValue->getTaskListForDevice(device);
}

std::optional<TpRerave::FileList> TpRerave::getFileListForTask(
    const std::shared_ptr<TpToken>& token) const {
    return mTaskManagerValue->getFileListForTask(token);
}

bool TpRerave::removeLocalFile(const std::shared_ptr<TpFileInfo>& file) const {
    return mTaskManagerValue->removeLocalFile(file);
}

void TpRerave::stopAllTask() {
    mTaskManagerValue->stopAllTask();
}

// Gives one record per path, ordered by path. A file on disk gets a bare record, which a stored
// one of the same path replaces: a and b on disk with b and c stored give a bare, b and c as
// stored. With nothing on disk the stored list is returned as it is, in its own order.
TpRerave::FileList TpRerave::merged(std::vector<std::string> onDisk, FileList stored) const {
    if (onDisk.empty()) {
        return stored;
    }
    std::map<std::string, std::shared_ptr<TpFileInfo>> byPath;
    for (auto& path : onDisk) {
        auto bare = std::make_shared<TpFileInfo>();
        bare->setMLocalPath(path);
        byPath[std::move(path)] = std::move(bare);
    }
    for (auto& record : stored) {
        // std::move is only a cast here; the key is computed before the assignment empties record.
        byPath[textOrNull(record->mLocalPath())] = std::move(record);
    }
    FileList all;
    all.reserve(byPath.size());
    for (auto& [path, record] : byPath) {
        all.push_back(std::move(record));
    }
    return all;
}

TpRerave::FileList TpRerave::getFileListForType(int category) const {
    // A folder that cannot be read counts as empty, so only the stored records are returned.
    auto onDisk = TpFileManager::manager()->getReraveFileListForType(category);
    return merged(onDisk ? std::move(*onDisk) : std::vector<std::string>(),
                  mTaskManagerValue->getFileListForType(category));
}

TpRerave::FileList TpRerave::getAllFileList() const {
    return merged(TpFileManager::manager()->getReraveFileListForAllType(),
                  mTaskManagerValue->getAllFileList());
}

void TpRerave::retryFile(const std::shared_ptr<TpFileInfo>& file,
                         const std::shared_ptr<TpToken>& token,
                         const std::shared_ptr<TpDevice>& device) {
    if (!file || file->mStatus() != TpFileStatusFailed) {
        return;
    }
    // A failed share is removed and shared anew from its path, size and url, under a token that is
    // not returned to the caller. Other types go to the task manager with the token given.
    if (file->mType() == TpTaskTypeShare) {
        mTaskManagerValue->removeFile(file, token, device);
        auto entry = std::make_shared<TpShakeFile>(file->mLocalPath(), file->mSize(), file->mUrl());
        mProcessorValue->shareFiles({entry}, device);
        return;
    }
    mTaskManagerValue->retryFile(file, token, device);
}
