// Uploads into the drive and the same-account relay of files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "cloud/BpFile.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/transfer/BpDownloadTask.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "kestrova-cloud/CliRelay.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/FileName.h"
#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "services/MiddleTransferManager.h"
#include "services/PendingNotice.h"
#include "services/TransferLocalBoxInterface.h"

namespace {

// Longest a transfer may take before the command gives up on it.
constexpr std::chrono::minutes kTransferWait{30};

struct TransferAnswer : IBpUploadListenner, IBpDownloadListenner {
    bool heard = false;
    std::int32_t code = 0;
    void onUploadCompleted(std::uint32_t, std::int32_t errCode) override { hear(errCode); }
    void onDownloadCompleted(std::uint32_t, std::int32_t errCode) override { hear(errCode); }
    void hear(std::int32_t errCode) {
        heard = true;
        code = errCode;
    }
};

std::string joinCloud(std::string folder, const std::string& name) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder + name;
}

CliOutcome transferOutcome(const std::shared_ptr<TransferAnswer>& answer, const std::string& what,
                           bool download = false) {
    if (!CloudCli::waitFor([&] { return answer->heard; }, kTransferWait)) {
        return CliOutcome::fail(CliExit::Network, what + ": did not end in time");
    }
    return download ? CloudCli::fromDownloadCode(answer->code, what)
                    : CloudCli::fromCode(answer->code, what);
}

// A device of the account by its peer id.
std::shared_ptr<BpSupUserPeer> findDevice(
    const std::vector<std::shared_ptr<BpSupLiveUserPeer>>& peers, const std::string& peerId) {
    for (const auto& live : peers) {
        if (live->mSupUserPeer && live->mSupUserPeer->mPeerId == peerId) {
            return live->mSupUserPeer;
        }
    }
    return nullptr;
}

// Done when the local file is a file that can be read.
CliOutcome readable(const std::string& localFile) {
    // Opened without waiting: a FIFO would hold the open until a writer
    // came.
    int fd = ::open(localFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot read " + localFile + ": " + std::strerror(error));
    }
    ::close(fd);
    if (!S_ISREG(st.st_mode)) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot read " + localFile +
                                    (S_ISDIR(st.st_mode) ? ": it is a folder" : ": not a file"));
    }
    return CliOutcome::done();
}

CliOutcome put(CloudCli&, const std::vector<std::string>& given) {
    // put [--replace] LOCALFILE CLOUDFOLDER
    const bool replace = given.size() == 3;
    if (replace && given[0] != "--replace") {
        return CliOutcome::fail(CliExit::Usage, "usage: put " + CloudCli::commands().at("put").synopsis);
    }
    const std::vector<std::string> args(given.end() - 2, given.end());
    const std::string& folder = args[1];
    if (auto refused = CloudCli::carriable(folder); !refused.ok()) {
        return refused;
    }
    if (auto unreadable = readable(args[0]); !unreadable.ok()) {
        return unreadable;
    }
    std::string name = std::filesystem::path(args[0]).filename().string();
    if (auto refused = CloudCli::carriable(name); !refused.ok()) {
        return refused;
    }
    // The service may make a missing folder, but a file where the folder
    // or the new file should be is refused here: what a service does with
    // it is its own.
    std::shared_ptr<BpFile> there;
    if (auto looked = cli_drive::lookUp(folder, &there); !looked.ok()) {
        return looked;
    }
    if (there && there->mType != 2) {
        return CliOutcome::fail(CliExit::Failed, folder + " is a file, not a folder");
    }
    if (there) {
        std::string target = joinCloud(folder, name);
        if (auto looked = cli_drive::lookUp(target, &there); !looked.ok()) {
            return looked;
        }
        if (there && there->mType == 2) {
            return CliOutcome::fail(CliExit::Failed,
                                    target + " is a folder; a file does not take its place");
        }
        // What is there stays unless it is asked to go.
        if (there && !replace) {
            return CliOutcome::fail(CliExit::Failed,
                                    target + " is there already (a file); put --replace "
                                             "replaces it");
        }
    }
    std::string cloudPath;
    auto outcome = cli_transfer::upload(args[0], args[1], &cloudPath);
    if (!outcome.ok()) {
        return outcome;
    }
    std::printf("%s\n", platform::lineEscaped(cloudPath).c_str());
    return cli_relay::commitAddedFile(cloudPath, cli_relay::batchId());
}

CliOutcome relaySend(CloudCli&, const std::vector<std::string>& args) {
    // Every file can go before the first goes.
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto outcome = cli_transfer::uploadable(args[i]);
        if (!outcome.ok()) {
            return outcome;
        }
        auto problem = MiddleTransferManager::cloudNameProblem(
            std::filesystem::path(args[i]).filename().string());
        if (!problem.empty()) {
            return CliOutcome::fail(CliExit::Usage, "cannot send " + args[i] + ": " + problem);
        }
    }
    std::vector<std::shared_ptr<BpSupLiveUserPeer>> peers;
    auto outcome = cli_relay::registerAndList(&peers);
    if (!outcome.ok()) {
        return outcome;
    }
    auto target = findDevice(peers, args[0]);
    if (!target) {
        return CliOutcome::fail(CliExit::NotFound,
                                "no device " + args[0] + " is registered with the account");
    }
    auto self = std::make_shared<BpSupUserPeer>(
        BpFeedBox::instance().getUserId(), Util::getPeerId(), BpSameUserPipeImpl::deviceNickname(),
        BpSameUserPipeImpl::kComputerName);
    std::string batch = cli_relay::batchId();
    // The paths this run chose, counted as taken before their uploads end.
    std::set<std::string> chosen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A relayed file never replaces another that the other device may
        // not have fetched yet.
        std::string cloudPath;
        outcome = cli_relay::freeTransportPath(std::filesystem::path(args[i]).filename().string(),
                                               chosen, &cloudPath);
        if (!outcome.ok()) {
            return outcome;
        }
        chosen.insert(cloudPath);
        outcome = cli_transfer::uploadTo(args[i], cloudPath);
        if (!outcome.ok()) {
            return outcome;
        }
        BpSupFile notice;
        notice.mSourUser = self;
        notice.mDestUser = target;
        notice.mFilePath = cloudPath;
        outcome = cli_relay::leaveNotice(notice);
        if (!outcome.ok()) {
            return outcome;
        }
        std::printf("sent\t%s\t%s\n", platform::lineEscaped(args[i]).c_str(),
                    platform::lineEscaped(cloudPath).c_str());
        outcome = cli_relay::commitAddedFile(cloudPath, batch);
        if (!outcome.ok()) {
            return outcome;
        }
    }
    return outcome;
}

// The service lists each notice once: every listed notice is kept in the
// home until its file is stored, so that a run cut short or a file that
// could not be stored leaves it for the next relay-receive.
constexpr const char* kPendingFile = "cloud-relay-pending.json";
// Held by a relay-receive for its whole run.
constexpr const char* kPendingLockFile = "cloud-relay-pending.lock";

struct PendingNotice {
    std::string userId;  // the member it was listed for
    std::shared_ptr<BpSupFile> notice;
    int tries = 0;  // the downloads that failed
    // The copy a try stored in the cache and the sha256 of its bytes, for
    // a try that could not place it: the next takes it from there.
    std::string cached;
    std::string cachedSha256;
};

std::filesystem::path pendingPath() {
    return platform::Paths::home() / kPendingFile;
}

// Done when the kept notices can be read, or there are none; else why not
// (a folder at the name, no leave to read it).
CliOutcome pendingReadable() {
    errno = 0;
    if (platform::readFile(pendingPath()) || errno == ENOENT) {
        return CliOutcome::done();
    }
    return CliOutcome::fail(CliExit::LocalFile, "cannot read the kept notices in " +
                                                    pendingPath().string() + ": " +
                                                    std::strerror(errno != 0 ? errno : EIO));
}

std::vector<PendingNotice> loadPending() {
    std::vector<PendingNotice> pending;
    auto text = platform::readFile(pendingPath());
    if (!text) {
        return pending;
    }
    auto saved = nlohmann::json::parse(*text, nullptr, false);
    if (!saved.is_array()) {
        return pending;
    }
    for (const auto& item : saved) {
        int tries = 0;
        auto userId = platform::stringMember(item, "userId");
        auto notice = pendingNoticeFromJson(item, "userId", &tries);
        if (!userId || !notice) {
            continue;
        }
        pending.push_back({*userId, notice, tries,
                           platform::stringMember(item, "cached").value_or(""),
                           platform::stringMember(item, "cachedSha256").value_or("")});
    }
    return pending;
}

bool savePending(const std::vector<PendingNotice>& pending) {
    std::error_code ignored;
    if (pending.empty()) {
        std::filesystem::remove(pendingPath(), ignored);
        return !std::filesystem::exists(pendingPath(), ignored);
    }
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& [userId, notice, tries, cached, cachedSha256] : pending) {
        auto item = pendingNoticeJson(*notice, "userId", userId, tries);
        item["cached"] = cached;
        item["cachedSha256"] = cachedSha256;
        saved.push_back(std::move(item));
    }
    return platform::writeFileAtomically(pendingPath(), saved.dump() + "\n", 0600);
}

// Puts a copy of the cached file into the folder under the name, or the
// first numbered name that no file has, each cut to what the file system
// holds; a file there is never replaced, and a copy that fails leaves
// nothing.
CliOutcome storeReceived(const std::string& cached, const std::filesystem::path& folder,
                         const std::string& name, std::filesystem::path* local) {
    for (int n = 0;; ++n) {
        *local =
            folder / (n == 0 ? platform::cutFileName(name) : platform::numberedFileName(name, n));
        auto copied = platform::copyFileWhole(cached, *local, false);
        if (copied.ok()) {
            return CliOutcome::done();
        }
        if (copied.error == EEXIST && !copied.reading) {
            continue;
        }
        return CliOutcome::fail(CliExit::LocalFile,
                                (copied.reading ? "cannot read " + cached
                                                : "cannot write " + local->string()) +
                                    ": " + std::strerror(copied.error));
    }
}

// Downloads a notice's file into the cache's transport folder, under a name
// of its own, and puts a copy into the received folder; a copy that an
// earlier try stored is taken from the cache again. retry: a failure that
// another try may mend (not a notice that names nothing).
CliOutcome receiveOne(PendingNotice& pending, const std::filesystem::path& folder, bool* retry) {
    const BpSupFile& notice = *pending.notice;
    *retry = false;
    if (!notice.mShareUrl || !notice.mFilePath) {
        return CliOutcome::fail(CliExit::Failed, "a notice names no file or address");
    }
    std::string name = std::filesystem::path(*notice.mFilePath).filename().string();
    if (name.empty() || name == "." || name == "..") {
        return CliOutcome::fail(CliExit::Failed,
                                "the notice of " + *notice.mFilePath + " names no file");
    }
    *retry = true;
    std::string cached = pending.cached;
    if (cached.empty() || CloudCli::sha256OfFile(cached) != pending.cachedSha256) {
        // A file of the same name relayed before keeps its place in the
        // cache.
        std::string cloudPath = TransferLocalBoxInterface::freeTransportPath(
            BpFeedBox::instance().getUserId().value_or(""), name);
        auto fetched =
            cli_transfer::download(*notice.mShareUrl, cloudPath, *notice.mFilePath, &cached);
        if (!fetched.ok()) {
            return fetched;
        }
        pending.cached = cached;
        pending.cachedSha256 = CloudCli::sha256OfFile(cached);
    }
    std::filesystem::path local;
    auto stored = storeReceived(cached, folder, name, &local);
    if (!stored.ok()) {
        return stored;
    }
    std::string from = notice.mSourUser ? notice.mSourUser->mPeerId.value_or("") : "";
    std::printf("received\t%s\t%s\t%s\t%s\n", platform::lineEscaped(from).c_str(),
                platform::lineEscaped(*notice.mFilePath).c_str(),
                platform::lineEscaped(local.string()).c_str(),
                CloudCli::sha256OfFile(local.string()).c_str());
    std::fflush(stdout);
    return CliOutcome::done();
}

// The same notice: from one device, for one path, at one address.
bool sameNotice(const PendingNotice& a, const PendingNotice& b) {
    auto peer = [](const BpSupFile& n) {
        return n.mSourUser ? n.mSourUser->mPeerId.value_or("") : std::string();
    };
    return a.userId == b.userId && peer(*a.notice) == peer(*b.notice) &&
           a.notice->mFilePath == b.notice->mFilePath && a.notice->mShareUrl == b.notice->mShareUrl;
}

// Takes the home's relay lock for the rest of the run (its descriptor is
// never closed: the kernel lets the lock go when the process ends, however
// it ends). Another run holding it is waited for, and that is said.
CliOutcome lockPending() {
    const auto path = platform::Paths::home() / kPendingLockFile;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return CliOutcome::done();
    }
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr,
                     "kestrova-cloud: relay-receive: waiting for another relay-receive on this "
                     "home to end\n");
        std::fflush(stderr);
        int locked = -1;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            return CliOutcome::done();
        }
    }
    auto failed = CliOutcome::fail(CliExit::LocalFile,
                                   "cannot lock " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
    return failed;
}

// Removes what a run ended while it wrote the kept notices left beside
// them (the new copy, "." and the file's name and six characters); only a
// run that holds the relay lock writes them.
void removeCutPendingCopies() {
    const std::string prefix = std::string(".") + kPendingFile + ".";
    std::error_code failed;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(platform::Paths::home(), failed)) {
        std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    for (const auto& path : found) {
        std::filesystem::remove(path, failed);
    }
}

CliOutcome relayReceive(CloudCli&, const std::vector<std::string>&) {
    auto outcome = lockPending();
    if (!outcome.ok()) {
        return outcome;
    }
    removeCutPendingCopies();
    // Before the service is asked, which marks the notices it lists read.
    outcome = pendingReadable();
    if (!outcome.ok()) {
        return outcome;
    }
    outcome = cli_relay::registerAndList(nullptr);
    if (!outcome.ok()) {
        return outcome;
    }
    std::vector<std::shared_ptr<BpSupFile>> notices;
    outcome = cli_relay::listNotices(&notices);
    if (!outcome.ok()) {
        return outcome;
    }
    // The notices kept from before come first; another member's stay kept.
    std::string user = BpFeedBox::instance().getUserId().value_or("");
    std::vector<PendingNotice> pending = loadPending();
    for (const auto& notice : notices) {
        PendingNotice listed{user, notice, 0, {}, {}};
        if (notice && std::none_of(pending.begin(), pending.end(),
                                   [&](const auto& kept) { return sameNotice(kept, listed); })) {
            pending.push_back(std::move(listed));
        }
    }
    std::filesystem::path folder = CloudCli::receivedFolder();
    const int most = platform::settings()->relay.maxDownloadAttempts;
    // A notice that cannot be fetched or placed is told and passed over;
    // the others are still received, and the first failure is the exit.
    CliOutcome first = CliOutcome::done();
    auto refuse = [&](CliOutcome failure) {
        std::fprintf(stderr, "kestrova-cloud: relay-receive: %s\n",
                     platform::lineEscaped(failure.reason).c_str());
        failure.told = true;
        if (first.ok()) {
            first = failure;
        }
    };
    // Every change is kept at once; a home that cannot keep them is said
    // once, and the run goes on with what it holds.
    bool told = false;
    auto keep = [&] {
        if (!savePending(pending) && !told) {
            told = true;
            refuse(CliOutcome::fail(CliExit::LocalFile, "cannot keep the notices to try again in " +
                                                            pendingPath().string()));
        }
    };
    if (!notices.empty()) {
        keep();
    }
    for (std::size_t i = 0; i < pending.size();) {
        if (pending[i].userId != user) {
            ++i;
            continue;
        }
        bool retry = false;
        auto received = receiveOne(pending[i], folder, &retry);
        if (received.ok()) {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            keep();
            continue;
        }
        if (retry && ++pending[i].tries < most) {
            received.reason += "; kept to try again at the next relay-receive (" +
                               std::to_string(pending[i].tries) + " of " + std::to_string(most) +
                               " tries)";
            ++i;
        } else {
            if (retry) {
                received.reason += "; given up after " + std::to_string(pending[i].tries) +
                                   (pending[i].tries == 1 ? " try" : " tries");
            }
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        keep();
        refuse(received);
    }
    return first;
}

}  // namespace

namespace {

// The folders that runs fetch into, in the cache's root.
constexpr const char* kRunFolderPrefix = ".kestrova-cloud-";

// A folder of one run's own in the cache's root, held under a lock for as
// long as it is there: a run that ended however it ended (a signal, a
// power cut) let go of its lock, so a folder whose lock can be taken is a
// leftover, whoever made it (a process id may be another's by now, or be
// one of another namespace).
class RunFolder {
public:
    // Makes and locks a fresh folder; none, with the reason, when it cannot
    // be made.
    static std::unique_ptr<RunFolder> make(const std::string& root, std::string* error) {
        std::error_code made;
        std::filesystem::create_directories(root, made);
        for (int tries = 0; tries < 16; ++tries) {
            std::string path = root + kRunFolderPrefix + "XXXXXX";
            if (::mkdtemp(path.data()) == nullptr) {
                // A cache that could not be made says why it is not there.
                *error = "cannot make a folder in the cache " + root + ": " +
                         (made && errno == ENOENT ? made.message() : std::strerror(errno));
                return nullptr;
            }
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat held {};
            struct stat named {};
            // Another run may have taken it for a leftover between its
            // making and its lock: then it is not this one's any more.
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev) {
                return std::unique_ptr<RunFolder>(new RunFolder(std::move(path), fd));
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        *error = "cannot make a folder of its own in the cache " + root;
        return nullptr;
    }

    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
        ::close(mFd);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return mPath; }

    // Removes the folders of runs that ended.
    static void removeLeftovers(const std::string& root) {
        std::error_code failed;
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root, failed)) {
            if (entry.path().filename().string().rfind(kRunFolderPrefix, 0) == 0) {
                found.push_back(entry.path());
            }
        }
        for (const auto& path : found) {
            std::error_code ignored;
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
                // A file of the kind older versions left, named by a
                // process id and never locked.
                std::filesystem::remove(path, ignored);
                continue;
            }
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                std::filesystem::remove_all(path, ignored);
            }
            ::close(fd);
        }
    }

private:
    RunFolder(std::string path, int fd) : mPath(std::move(path)), mFd(fd) {}

    std::string mPath;
    int mFd;
};

}  // namespace

namespace cli_transfer {

CliOutcome uploadable(const std::string& localFile) {
    return readable(localFile);
}

CliOutcome upload(const std::string& localFile, const std::string& cloudFolder,
                  std::string* cloudPath) {
    std::string name = std::filesystem::path(localFile).filename().string();
    if (auto refused = CloudCli::carriable(name); !refused.ok()) {
        return refused;
    }
    *cloudPath = joinCloud(cloudFolder, name);
    return uploadTo(localFile, *cloudPath);
}

CliOutcome uploadTo(const std::string& localFile, const std::string& cloudPath) {
    if (auto local = uploadable(localFile); !local.ok()) {
        return local;
    }
    auto answer = std::make_shared<TransferAnswer>();
    auto cid = ks_common::getCidWithFilePath(localFile);
    BpTaskManager::startUploadTaskByFile(localFile, cloudPath, BpFeedBox::instance().getUserId(),
                                         cid, answer);
    return transferOutcome(answer, "upload of " + localFile);
}

void removeLeftovers() {
    RunFolder::removeLeftovers(BpFileManager().rootDir());
}

CliOutcome current(const BpFile& file, const std::string& cloudPath,
                   const std::function<CliOutcome(const std::string&)>& use) {
    auto user = BpFeedBox::instance().getUserId();
    BpFileManager files;
    // A path the cache keeps no copy under is fetched all the same, and
    // goes when it has been used.
    auto local = files.getUserFilePath(user, cloudPath);
    if (local && BpFileManager::isFileExist(*local) &&
        BpCachedCopy::compare(file, user, cloudPath) == BpCachedCopy::Match::Same) {
        return use(*local);
    }
    // Fetched into a folder of this run's own beside the cache's tree
    // (where no screen lists it), then put in place in one step: the copy
    // there is never half old and half new, and the downloader, which
    // keeps a file it finds, never meets one.
    std::string error;
    auto folder = RunFolder::make(files.rootDir(), &error);
    if (!folder) {
        return CliOutcome::fail(CliExit::LocalFile, error);
    }
    std::string fresh = folder->path() + "/copy";
    auto info = std::make_shared<BpTaskInfo>();
    info->mUserId = user;
    info->mCloudPath = cloudPath;
    info->mLocalPath = fresh;
    auto answer = std::make_shared<TransferAnswer>();
    auto task =
        std::make_shared<BpDownloadTask>(info, file.mDownloadUrl.value_or(""), fresh, answer);
    BpTaskManager::downloadManager()->startTask(task);
    auto outcome = transferOutcome(answer, "download of " + cloudPath, true);
    if (!outcome.ok() && task->systemError() != 0) {
        outcome = CliOutcome::fail(CliExit::LocalFile,
                                   "download of " + cloudPath + ": cannot write into the cache: " +
                                       std::strerror(task->systemError()) + " (code " +
                                       std::to_string(answer->code) + ")");
    }
    if (!outcome.ok()) {
        return outcome;
    }
    // An address may lead elsewhere (a redirect): what came is taken only
    // when it is as long as the drive lists the file.
    std::error_code sized;
    const auto length = std::filesystem::file_size(fresh, sized);
    if (sized) {
        return CliOutcome::fail(CliExit::LocalFile, "download of " + cloudPath +
                                                        ": cannot read it in the cache: " +
                                                        sized.message());
    }
    if (length != file.mFileSize) {
        return CliOutcome::fail(CliExit::Failed,
                                "download of " + cloudPath + ": " + std::to_string(length) +
                                    " bytes came where the drive lists " +
                                    std::to_string(file.mFileSize) + "; nothing is stored");
    }
    if (!local) {
        return use(fresh);
    }
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(*local).parent_path(), failed);
    std::filesystem::rename(fresh, *local, failed);
    if (failed) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot put the download in place at " +
                                                        *local + ": " + failed.message());
    }
    BpCachedCopy::remember(BpCachedCopy::Listing::of(file), user, cloudPath);
    return use(*local);
}

CliOutcome download(const std::string& url, const std::string& cloudPath, const std::string& what,
                    std::string* cached) {
    auto user = BpFeedBox::instance().getUserId();
    auto local = BpFileManager().getUserFilePath(user, cloudPath);
    if (!local) {
        return CliOutcome::fail(CliExit::LocalFile, "no cache place for " + cloudPath);
    }
    auto answer = std::make_shared<TransferAnswer>();
    BpTaskManager::startDownloadTaskByUrl(url, cloudPath, user, answer);
    auto outcome = transferOutcome(answer, "download of " + what);
    // The address is a link of its own, not the session's: its refusal is
    // that file's, and the session stays.
    if (outcome.exit == CliExit::SessionExpired) {
        outcome = CliOutcome::fail(
            CliExit::Failed, "download of " + what + ": the address refused the download (code " +
                                 std::to_string(answer->code) + ")");
    }
    *cached = *local;
    return outcome;
}

}  // namespace cli_transfer

KESTROVA_CLI_COMMAND(put, "put",
                     "[--replace] LOCALFILE CLOUDFOLDER   (a file of its name there is refused, "
                     "1, unless --replace)",
                     2, 3, true, &put);
KESTROVA_CLI_COMMAND(relaySend, "relay-send", "PEERID LOCALFILE...", 2, SIZE_MAX, true, &relaySend);
KESTROVA_CLI_COMMAND(relayReceive, "relay-receive", "", 0, 0, true, &relayReceive);
