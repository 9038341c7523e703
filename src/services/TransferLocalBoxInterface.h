#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/file/FileListener.h"
#include "cloud/relay/BpKeptNotices.h"
#include "cloud/relay/IBpSameUserPipeListener.h"
#include "cloud/transfer/IBpDownloadListenner.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "services/TransferLocalBoxInterfaceDelegate.h"

// The receiving end of the relay between the account's own devices. While
// a member is signed in it asks the cloud service, every poll period, for
// the file notices addressed to this device, downloads each noticed file
// into the user's folder of relayed files (one download at a time) and
// records it in the history as a file received through the relay (task
// type 6, a pseudo device of product type 28).
//
// A notice is keyed on its sending device, its path and its address. The
// same notice listed again while it waits or downloads is ignored; listed
// again once it was received, it is taken again only when the file at its
// path changed: before each download the receiver asks the service for the
// path's entry (size, content id, gcid, revision) and keeps what it said for
// the received file, and a notice whose entry is as it was then is dropped
// (a service may keep a path's address when the file there is replaced).
// A notice's file name (the one component after "/.transport/") must make
// a path of its own; any other notice is refused and logged. The file goes
// to the folder of relayed files ({cache root}Relayed/{user id}/, apart
// from the cache's copies of the drive's files, so that a received file is
// never taken for, nor replaced by, the copy of a drive file of its name)
// under its name as the cache can hold it (cacheFileName), or when that is
// taken under the first numbered one that is free ("a (1).jpg"). A
// download that fails leaves nothing behind and records nothing; it is
// tried again at the next poll answer, up to relay.maxDownloadAttempts
// times in all, or without limit while it fails for want of room; one
// given up is told to the delegate with the drive path where the file is.
// The service lists a notice once: those taken and not yet received nor
// given up are kept in the home (relay-receiver-pending.json, see
// BpKeptNotices) from when they are taken, and a receiver made later (the
// next start, after a quit or a crash) tries them again at its first poll
// answer.
//
// Made with create(), kept by the root controller; main thread only.
class BpDownloadTask;

class TransferLocalBoxInterface : public IBpSameUserPipeListener,
                                  public IBpDownloadListenner,
                                  public FileListener,
                                  public std::enable_shared_from_this<TransferLocalBoxInterface> {
public:
    // Observes kUserWillLogoutNotification and starts the poll timer;
    // the first poll comes one period later.
    static std::shared_ptr<TransferLocalBoxInterface> create();
    ~TransferLocalBoxInterface() override;
    TransferLocalBoxInterface(const TransferLocalBoxInterface&) = delete;
    TransferLocalBoxInterface& operator=(const TransferLocalBoxInterface&) = delete;

    void setDelegate(TransferLocalBoxInterfaceDelegate* delegate) { mDelegate = delegate; }
    TransferLocalBoxInterfaceDelegate* delegate() const { return mDelegate; }

    // (Re)starts the repeating poll timer with the current period.
    void beginTimer();
    // One poll: asks for this device's unread notices when signed in.
    void handleTimer();
    // Sign-out is coming: tells the relay service that this device leaves.
    void notifylogout();

    void onLoginSupRet(int, const std::any&, std::uint32_t) override {}
    void onLogoutSupRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupPeerListRet(int, const std::vector<std::shared_ptr<BpSupLiveUserPeer>>&,
                             const std::any&, std::uint32_t) override {}
    void onAddSupFileRet(int, const std::any&, std::uint32_t) override {}
    void onGetSupFileListRet(int result, const std::vector<std::shared_ptr<BpSupFile>>& files,
                             const std::any& userData, std::uint32_t taskId, int interval) override;
    void onDownloadCompleted(std::uint32_t taskId, std::int32_t errCode) override;
    void getFilePropertyRet(const std::shared_ptr<BpFile>& file, int retCode,
                            const std::any& userData, std::uint32_t taskId) override;

    // The file name of a notice's path when it is a name directly below
    // the transport folder: not empty, not "." or "..", without "/" or NUL.
    static std::optional<std::string> transportFileName(const std::optional<std::string>& path);
    // The name a relayed file of that name has in the cache: the whole
    // name, each character a cached file's name may not hold shown by a
    // visible mark of its own (a control character by its control picture,
    // "\" by "＼", "/" by "／", a byte that is not UTF-8 by "�"), cut
    // between characters to at most 255 bytes, keeping a short extension.
    static std::string cacheFileName(const std::string& name);
    // Where a relayed file of that name is received: in the user's folder
    // of relayed files, its cache name, or while a file is there, the
    // first of "name (1).ext", "name (2).ext", ... that is free; empty for
    // a user without such a folder.
    static std::string relayedPath(const std::string& userId, const std::string& name);

    // The poll period in seconds.
    double mtimeInterval = 15.0;
    int mCount = 0;
    // The notice being (or last) downloaded, and those waiting, in order.
    std::shared_ptr<BpSupFile> mFile;
    std::deque<std::shared_ptr<BpSupFile>> mFileList;

    // Whether a download (or the check before it) is running now, and the
    // poll answers heard.
    bool isDownloading() const { return mDownloadTask.has_value() || mCheckTask.has_value(); }
    int pollAnswers() const { return mPollAnswers; }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    // What the service said of a notice's path: what its entry carries
    // that changes with the file's bytes, or that there is none.
    struct PathEntry {
        bool there = false;
        std::uint64_t size = 0;
        std::optional<std::string> cid;
        std::optional<std::string> gcid;
        std::int32_t revision = 0;
        bool operator==(const PathEntry&) const = default;
    };

    // The notices taken and not yet received nor given up, kept in the home
    // across runs (the service lists each notice once).
    static constexpr const char* kPendingFile = "relay-receiver-pending.json";

    TransferLocalBoxInterface() = default;
    static std::filesystem::path pendingPath();
    // Takes the notices a run before left, to be tried at the next poll
    // answer with the tries they had.
    void loadPending();
    // Writes them whole (beside the file, then renamed) after each change.
    void savePending();
    static Key keyOf(const BpSupFile& file);
    void takeNotice(const std::shared_ptr<BpSupFile>& file);
    void downloadNextFile();
    void startDownload();
    // The next download, or the delegate told that the queue ran empty.
    void nextOrTell();
    bool isWaiting(const Key& key) const;
    // A failure for want of room is tried again at each poll answer
    // without counting.
    void downloadFailed(const std::string& why, bool noRoom);
    void storeThisFile(const std::string& localPath);

    // The file of the notices kept across runs.
    BpKeptNotices mKeptNotices{pendingPath()};
    TransferLocalBoxInterfaceDelegate* mDelegate = nullptr;
    platform::RunLoop::Id mTimer = 0;
    std::shared_ptr<platform::RunLoop> mLoop;
    platform::NotificationCenter::Id mLogoutObserver = 0;
    // The running download: its task id, the task, and the file it writes.
    std::optional<std::uint32_t> mDownloadTask;
    std::weak_ptr<BpDownloadTask> mDownloading;
    std::string mDownloadPath;
    // The check of the path's entry before the download: its task id, and
    // what it found (nothing when the service did not say).
    std::optional<std::uint32_t> mCheckTask;
    std::optional<PathEntry> mCheckedEntry;
    // Every notice taken, the downloads tried per notice, and the path's
    // entry when a notice's file was received.
    std::set<Key> mTaken;
    std::map<Key, int> mAttempts;
    std::map<Key, std::optional<PathEntry>> mReceivedEntry;
    // Failed notices that wait for the next poll answer.
    std::vector<std::shared_ptr<BpSupFile>> mRetryList;
    int mPollAnswers = 0;
};
