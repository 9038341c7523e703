#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "peer/ITpReraveApp.h"
#include "peer/ITpReraveDiscovera.h"
#include "peer/PeerQuota.h"

class ITpDeviceUpdateDelegate;
class ITpServerMonitor;
class TpDevice;
class TpFileInfo;
class TpIconInfo;
class TpPeer;
class TpProcessor;
class TpProxyDevice;
class TpReraveDiscoveraProxy;
class TpShakeFile;
class TpTaskInfo;
class TpTaskManager;
class TpToken;

// The one entry point of the peer transfer engine: discovery control and
// the table of nearby devices, sends and shares, the tasks and received
// files, and the application's lifecycle. Called on the main thread;
// discovery events reach it there, posted by its proxy.
//
// Locks: the facade's own (discovery state), the device table (with the
// host-information records) and the lifecycle listeners; the facade's is
// taken before either of the others. Listeners run under the list's lock.
class TpRerave : public ITpReraveDiscovera,
                 public ITpReraveApp,
                 public std::enable_shared_from_this<TpRerave> {
public:
    using TaskList = std::vector<std::shared_ptr<TpTaskInfo>>;
    using FileList = std::vector<std::shared_ptr<TpFileInfo>>;

    // Discovery mask bit of the Wi-Fi transport (device type 1).
    static constexpr std::uint32_t kDefaultDiscoverType = 2;

    // The process's facade, made on first use with the process's task
    // manager.
    static std::shared_ptr<TpRerave> defaultRerave();

    // A facade on the given task manager; its processor becomes the
    // transports' server delegate.
    explicit TpRerave(std::shared_ptr<TpTaskManager> taskManager);
    ~TpRerave() override;
    TpRerave(const TpRerave&) = delete;
    TpRerave& operator=(const TpRerave&) = delete;

    // The local device as the Wi-Fi transport announces it.
    std::shared_ptr<TpPeer> getMyDevice() const;

    // Lifecycle listeners, in the order added, without duplicates.
    void addAppListener(const std::shared_ptr<ITpReraveApp>& listener);
    void removeAppListener(const std::shared_ptr<ITpReraveApp>& listener);
    // Starts discovery, then tells the listeners.
    void onAppWillEnterForeground() override;
    // Stops discovery (the transports leave the listeners, so the server
    // keeps running), then tells the listeners: unfinished files fail.
    void onAppDidEnterBackground() override;
    void onAppWillTerminate() override;

    void startDiscover() override;
    // Empties the device table and starts again, while discovering.
    void restartDiscover() override;
    void stopDiscover() override;
    void setDeviceUpdateDelegate(std::shared_ptr<ITpDeviceUpdateDelegate> delegate) override;
    std::vector<std::shared_ptr<TpProxyDevice>> getDeviceList() const override;
    void setDiscoverDeviceType(std::uint32_t mask) override;
    std::uint32_t getDiscoverDeviceType() const override;
    // Empties the slot of that device type in every entry.
    void clearDeviceByType(int type);

    // Device events, on the main thread.
    void onMeetDevice(const std::shared_ptr<TpPeer>& peer);
    void onUpdateDevice(const std::shared_ptr<TpPeer>& peer);
    void onMissDevice(const std::shared_ptr<TpPeer>& peer);
    // The entry of the peer as the table holds it now (a copy), or none
    // when no transport reaches it.
    std::shared_ptr<TpDevice> nearbyDevice(const std::string& peerId) const;
    // Drops the entry when no transport reaches it any more.
    void checkDevice(const std::shared_ptr<TpProxyDevice>& device, const std::string& peerId);
    // Forgets which peers were asked for their host information.
    void clearAllIcon();
    // The peer's host information arrived: its record, and its entries in
    // the transports' tables, outlast those of peers that never answered.
    void onHostInfoArrived(const std::string& peerId);
    // The peer stands with those that answered in the tables that give
    // peers up for room.
    void keepPeer(const std::string& peerId);

    void setReraveMonitor(std::shared_ptr<ITpServerMonitor> monitor);
    void sendChangeMyDeviceInfo();
    // The offer's command token; none when the device cannot be reached.
    // The offer goes where the table places the device's peer id when it
    // goes; a peer the table does not list then is not sent to: its send
    // fails at once, with nothing sent (so does a share).
    std::shared_ptr<TpToken> sendFiles(const std::vector<std::string>& paths,
                                       std::shared_ptr<TpDevice> device);
    std::shared_ptr<TpToken> shareFiles(const std::vector<std::shared_ptr<TpShakeFile>>& entries,
                                        std::shared_ptr<TpDevice> device);
    void removeByToken(const std::shared_ptr<TpToken>& token,
                       const std::shared_ptr<TpDevice>& device);
    void removeFile(const std::shared_ptr<TpFileInfo>& file, const std::shared_ptr<TpToken>& token,
                    const std::shared_ptr<TpDevice>& device);
    std::shared_ptr<TpToken> getTokenByFile(const std::shared_ptr<TpFileInfo>& file) const;
    TaskList getTaskList() const;
    std::optional<TaskList> getTaskListForDevice(const std::shared_ptr<TpDevice>& device) const;
    std::optional<FileList> getFileListForTask(const std::shared_ptr<TpToken>& token) const;
    bool removeLocalFile(const std::shared_ptr<TpFileInfo>& file) const;
    void stopAllTask();
    // The received files on disk of one category (0 music, 1 video, 2
    // image, 3 documents, 4 other) or of all, each as its stored record, or
    // as a bare record of its path when none is stored; stored records of
    // files no longer on disk are listed too.
    FileList getFileListForType(int category) const;
    FileList getAllFileList() const;
    // Retries one failed file: a share is offered anew, anything else goes
    // to its task.
    void retryFile(const std::shared_ptr<TpFileInfo>& file, const std::shared_ptr<TpToken>& token,
                   const std::shared_ptr<TpDevice>& device);

    const std::shared_ptr<TpProcessor>& mProcessor() const { return mProcessorValue; }
    const std::shared_ptr<TpTaskManager>& mTaskManager() const { return mTaskManagerValue; }
    std::uint8_t mReraveStatus() const { return mReraveStatusValue.load(); }
    void setMReraveStatus(std::uint8_t status) { mReraveStatusValue = status; }
    std::uint32_t mReraveType() const { return mReraveTypeValue.load(); }
    void setMReraveType(std::uint32_t mask) { mReraveTypeValue = mask; }
    std::shared_ptr<TpReraveDiscoveraProxy> mProxy() const;
    std::shared_ptr<ITpDeviceUpdateDelegate> mUpdateDelegate() const;
    std::vector<std::shared_ptr<ITpReraveApp>> mAppListeners() const;
    // Copies of the tables.
    std::map<std::string, std::shared_ptr<TpProxyDevice>> mPeers() const;
    std::map<std::string, std::shared_ptr<TpIconInfo>> mIconTokens() const;

private:
    enum class Event { Meet, Update };
    void deviceEvent(const std::shared_ptr<TpPeer>& peer, Event event);
    // Under the facade's lock.
    void startSteps();
    void emptyTable();
    FileList merged(std::vector<std::string> onDisk, FileList stored) const;
    // Under the table's lock: gives up host-information records (and their
    // requests) until the id's fits.
    void makeIconRoomFor(const std::string& peerId);

    const std::shared_ptr<TpTaskManager> mTaskManagerValue;
    const std::shared_ptr<TpProcessor> mProcessorValue;

    mutable std::recursive_mutex mFacadeMutex;
    std::shared_ptr<TpReraveDiscoveraProxy> mProxyValue;
    std::shared_ptr<ITpDeviceUpdateDelegate> mUpdateDelegateValue;
    std::atomic<std::uint8_t> mReraveStatusValue{0};
    std::atomic<std::uint32_t> mReraveTypeValue{kDefaultDiscoverType};

    mutable std::recursive_mutex mTableMutex;
    std::map<std::string, std::shared_ptr<TpProxyDevice>> mPeersValue;
    std::map<std::string, std::shared_ptr<TpIconInfo>> mIconTokensValue;
    // The same ids as the records, with where and when each was heard.
    PeerQuota mIconQuota{0};

    mutable std::recursive_mutex mListenersMutex;
    std::vector<std::shared_ptr<ITpReraveApp>> mAppListenersValue;
};
