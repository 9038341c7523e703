// Uploads into the drive and the same-account relay of files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "cloud/BpFile.h"
#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpCachedCopy.h"
#include "cloud/relay/BpKeptNotices.h"
#include "cloud/transfer/BpDownloadTask.h"
#include "cloud/transfer/BpRunFolder.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/BpUploader.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "kestrova-cloud/CliProgress.h"
#include "kestrova-cloud/CliRelay.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/FileName.h"
#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/Settings.h"
#include "platform/SourceStamp.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"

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

// Done when the local file is a plain file that can be read.
CliOutcome readable(const std::string& localFile) {
    if (platform::PlainFile file = platform::PlainFile::open(localFile); !file) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot read " + localFile + ": " + file.why());
    }
    return CliOutcome::done();
}

CliOutcome lockForTheRun(const char* lockFile, const std::string& command);

// Held by a put from before its look-up to its end: the upload's commit
// always asks the service to overwrite, so that two puts of one name at
// once would both find it free and the later replace the earlier.
constexpr const char* kPutLockFile = "cloud-put.lock";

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
    if (auto locked = lockForTheRun(kPutLockFile, "put"); !locked.ok()) {
        return locked;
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
        // What is there stays unless it is asked to go: also an upload the
        // service keeps unsettled, which may be another's still under way.
        if (there && !replace && there->isUnsettled()) {
            return CliOutcome::fail(CliExit::Failed,
                                    target + " is held by an upload that has not finished (one "
                                             "cut short, or another still under way); put "
                                             "--replace replaces it");
        }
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
    platform::StandardOutput::line(platform::lineEscaped(cloudPath));
    outcome = cli_relay::commitAddedFile(cloudPath, cli_relay::batchId());
    if (!outcome.ok()) {
        outcome.reason = cloudPath + " is in the drive, but " + outcome.reason;
    }
    return outcome;
}

CliOutcome relaySend(CloudCli&, const std::vector<std::string>& args) {
    // Every file can go before the first goes.
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto outcome = cli_transfer::uploadable(args[i]);
        if (!outcome.ok()) {
            return outcome;
        }
        auto problem = Util::cloudNameProblem(std::filesystem::path(args[i]).filename().string());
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
    // Each file is tried whatever became of those before it, and each
    // failure is said; the first is the exit. A session the service ended
    // ends the sending: no later file could go.
    CliOutcome first = CliOutcome::done();
    bool sessionEnded = false;
    std::size_t i = 1;
    auto said = [&](CliOutcome failure) {
        if (failure.exit == CliExit::SessionExpired || failure.exit == CliExit::NotSignedIn) {
            sessionEnded = true;
            if (const std::size_t rest = args.size() - 1 - i; rest > 0) {
                failure.reason += "; the " +
                                  (rest == 1 ? std::string("file") : std::to_string(rest) + " files") +
                                  " after it " + (rest == 1 ? "was" : "were") + " not sent";
            }
        }
        std::fprintf(stderr, "kestrova-cloud: relay-send: %s\n",
                     platform::lineEscaped(failure.reason).c_str());
        failure.told = true;
        if (first.ok()) {
            first = failure;
        }
    };
    for (; i < args.size() && !sessionEnded; ++i) {
        // A relayed file never replaces another that the other device may
        // not have fetched yet.
        std::string cloudPath;
        outcome = cli_relay::freeTransportPath(std::filesystem::path(args[i]).filename().string(),
                                               chosen, &cloudPath);
        if (!outcome.ok()) {
            outcome.reason = "cannot send " + args[i] + ": " + outcome.reason;
            said(outcome);
            continue;
        }
        chosen.insert(cloudPath);
        outcome = cli_transfer::uploadTo(args[i], cloudPath);
        if (!outcome.ok()) {
            outcome.reason = "cannot send " + args[i] + ": " + outcome.reason;
            said(outcome);
            continue;
        }
        BpSupFile notice;
        notice.mSourUser = self;
        notice.mDestUser = target;
        notice.mFilePath = cloudPath;
        outcome = cli_relay::leaveNotice(notice);
        if (!outcome.ok()) {
            outcome.reason = args[i] + " is in the drive at " + cloudPath +
                             (outcome.mayHaveActed ? ", but the other device may not have been told: "
                                                   : ", but the other device was not told: ") +
                             outcome.reason;
            said(outcome);
            continue;
        }
        platform::StandardOutput::lineNow("sent\t" + platform::lineEscaped(args[i]) + "\t" +
                                          platform::lineEscaped(cloudPath));
        outcome = cli_relay::commitAddedFile(cloudPath, batch);
        if (!outcome.ok()) {
            outcome.reason = args[i] + " was sent as " + cloudPath + ", but " + outcome.reason;
            said(outcome);
        }
    }
    return first;
}

// The service lists each notice once: every listed notice is kept in the
// home until its file is stored, so that a run cut short or a file that
// could not be stored leaves it for the next relay-receive.
constexpr const char* kPendingFile = "cloud-relay-pending.json";
// Held by a relay-receive for its whole run.
constexpr const char* kPendingLockFile = "cloud-relay-pending.lock";
// Kept beside a notice: the copy a try fetched into the cache and the
// sha256 of its bytes, for a try that could not store it (the next takes
// it from there), and where in the received folder its file is being
// stored (a run cut short after storing it leaves it there whole, and the
// next run finds it so).
constexpr const char* kCachedKey = "cached";
constexpr const char* kCachedShaKey = "cachedSha256";
constexpr const char* kStoringKey = "storingAt";

std::string textIn(const nlohmann::json& more, const char* key) {
    auto it = more.find(key);
    return it != more.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// For the tests that cut a run short at each of its steps: with
// KESTROVA_CLOUD_TEST_SIGNAL="STEP N SIGNAL" in the environment the run
// sends itself the signal (by its number) the N-th time it reaches the
// step.
void reached(const char* step) {
    static const char* hook = std::getenv("KESTROVA_CLOUD_TEST_SIGNAL");
    if (hook == nullptr) {
        return;
    }
    static std::map<std::string, int> counts;
    std::istringstream words(hook);
    std::string wanted;
    int nth = 0;
    int signal = 0;
    if (words >> wanted >> nth >> signal && wanted == step && ++counts[wanted] == nth) {
        platform::StandardOutput::flush();
        ::kill(::getpid(), signal);
    }
}

// Done when the kept notices can be read, or there are none, or what is
// at the name is not a plain file (set aside when they are loaded); else
// why not (a folder at the name, no leave to read it). A device is never
// read: it may not end.
CliOutcome pendingReadable(const std::filesystem::path& file) {
    std::string why;
    errno = 0;
    if (platform::readPlainFile(file, std::string().max_size(), &why) || errno == ENOENT ||
        errno == EINVAL) {
        return CliOutcome::done();
    }
    return CliOutcome::fail(CliExit::LocalFile,
                            "cannot read the kept notices in " + file.string() + ": " + why);
}

// The notices of one relay-receive, and what the home holds of them.
class PendingNotices {
public:
    PendingNotices() : mStore(platform::Paths::home() / kPendingFile) {}

    // Takes the kept notices; a file that cannot be read is said (and set
    // aside).
    std::string load() {
        std::string problem;
        mItems = mStore.load(&problem, &mUnkeptListing);
        mOnDisk = mItems;
        if (!problem.empty()) {
            mOnDisk.clear();
        }
        return problem;
    }
    // The listing that the home notes as asked for and not kept: an
    // earlier run ended between the two.
    const std::optional<BpKeptNotices::Listing>& unkeptListing() const { return mUnkeptListing; }
    // Notes, beside the notices, that the service is asked for its
    // listing: a run that ends before it keeps what the service listed
    // leaves it for the next run to say. False when the home cannot.
    bool noteListing(const std::string& userId, const std::string& since) {
        if (!mStore.save(mItems, BpKeptNotices::Listing{userId, since})) {
            return false;
        }
        mOnDisk = mItems;
        mListingNoted = true;
        return true;
    }
    bool listingNoted() const { return mListingNoted; }
    // The keeping of the notices made ready, to be put in place at once.
    std::optional<BpKeptNotices::Prepared> prepareKeep() { return mStore.prepare(mItems); }
    bool putInPlace(BpKeptNotices::Prepared& prepared) {
        if (!prepared.putInPlace()) {
            return false;
        }
        mOnDisk = mItems;
        mListingNoted = false;
        return true;
    }
    // Writes them whole, the listing no longer under way; false (errno
    // says why) when the home cannot.
    bool keep() {
        if (!mStore.save(mItems)) {
            return false;
        }
        mOnDisk = mItems;
        mListingNoted = false;
        return true;
    }
    // Whether the home holds the notice as the next run would read it.
    bool onDisk(const BpKeptNotices::Item& item) const { return triesOnDisk(item).has_value(); }
    // The tries the home holds for the notice, when it holds the notice.
    std::optional<int> triesOnDisk(const BpKeptNotices::Item& item) const {
        for (const auto& kept : mOnDisk) {
            if (kept.userId == item.userId && BpKeptNotices::same(*kept.notice, *item.notice)) {
                return kept.tries;
            }
        }
        return std::nullopt;
    }
    std::vector<BpKeptNotices::Item>& items() { return mItems; }
    const BpKeptNotices& store() const { return mStore; }

private:
    BpKeptNotices mStore;
    std::vector<BpKeptNotices::Item> mItems;
    std::vector<BpKeptNotices::Item> mOnDisk;
    std::optional<BpKeptNotices::Listing> mUnkeptListing;
    bool mListingNoted = false;
};

// What became of a notice's try.
enum class Try {
    Received,
    Failed,     // counts as a try: the next takes it again, up to the most
    Kept,       // kept for the next run without counting (a signal, a home without room)
    Unfetched,  // the notice names nothing to fetch: dropped
};

bool isWholeCopy(const std::string& path, const std::string& sha256) {
    struct stat st {};
    return !sha256.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           CloudCli::sha256OfFile(path) == sha256;
}

// Fetches a notice's file into the cache, unless a try before left it
// there whole: the copy goes to the cache's place for the notice's path
// where no file is, else it stays in this run's folder.
CliOutcome fetchNotice(BpKeptNotices::Item& item, Try* result) {
    const BpSupFile& notice = *item.notice;
    std::string cached = textIn(item.more, kCachedKey);
    if (isWholeCopy(cached, textIn(item.more, kCachedShaKey))) {
        return CliOutcome::done();
    }
    std::string fresh;
    auto fetched =
        cli_transfer::fetch(*notice.mShareUrl, *notice.mFilePath, *notice.mFilePath, &fresh);
    if (!fetched.ok()) {
        *result = CloudCli::stopSignal() != 0 ? Try::Kept : Try::Failed;
        return fetched;
    }
    cached = fresh;
    auto user = BpFeedBox::instance().getUserId();
    if (auto place = BpFileManager().getUserFilePath(user, *notice.mFilePath)) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(*place).parent_path(), ignored);
        if (BpFileManager::moveFile(fresh, *place)) {
            cached = *place;
        }
    }
    item.more[kCachedKey] = cached;
    item.more[kCachedShaKey] = CloudCli::sha256OfFile(cached);
    return CliOutcome::done();
}

// The name with each character that FAT and exFAT refuse in a name shown
// by a visible stand-in: a control character and a backslash by the marks
// a file received from a device nearby has for them (withVisibleMarks),
// each of " * : < > ? | by "_", which every FAT holds (FUSE's takes
// printable ASCII only).
std::string fatSafeName(const std::string& name) {
    constexpr std::string_view kRefused = "\"*:<>?|";
    std::string safe = platform::withVisibleMarks(name);
    for (char& c : safe) {
        if (kRefused.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return safe;
}

// Whether a write failed for the name alone, as the file systems that
// refuse some characters in a name say it: the kernel's vfat EINVAL, FUSE's
// FAT EPERM, exFAT's FUSE driver ENOENT.
bool nameRefused(int error) {
    return error == EINVAL || error == EPERM || error == ENOENT || error == EILSEQ;
}

// Fetches a notice's file and stores a copy in the received folder, under
// its name or the first numbered name that no file has, each cut to what
// the file system holds; a folder whose file system refuses the name for
// the characters in it takes its safe form (fatSafeName) instead. A file
// there is never replaced, and a copy that fails leaves nothing. Where it
// is being stored is kept with the notice before, so that a run cut short
// after storing it stores it once. The line that says where it went (under
// which name), when it is received.
CliOutcome receiveOne(PendingNotices& run, BpKeptNotices::Item& item,
                      const std::filesystem::path& folder, Try* result, std::string* line) {
    const BpSupFile& notice = *item.notice;
    *result = Try::Unfetched;
    if (!notice.mShareUrl || !notice.mFilePath) {
        return CliOutcome::fail(CliExit::Failed, "a notice names no file or address");
    }
    std::string name = std::filesystem::path(*notice.mFilePath).filename().string();
    if (name.empty() || name == "." || name == "..") {
        return CliOutcome::fail(CliExit::Failed,
                                "the notice of " + *notice.mFilePath + " names no file");
    }
    *result = Try::Failed;
    std::filesystem::path local = textIn(item.more, kStoringKey);
    const bool stored = !local.empty() && local.parent_path() == folder &&
                        isWholeCopy(local.string(), textIn(item.more, kCachedShaKey));
    if (!stored) {
        auto fetched = fetchNotice(item, result);
        if (!fetched.ok()) {
            return fetched;
        }
        reached("fetched");
        const std::string cached = textIn(item.more, kCachedKey);
        std::string wanted = name;
        for (int tries = 0;; ++tries) {
            auto free = platform::firstFreeName(
                wanted,
                [&](const std::string& candidate) {
                    struct stat st {};
                    return ::lstat((folder / candidate).c_str(), &st) == 0;
                },
                INT_MAX);
            local = folder / free.value_or(wanted);
            item.more[kStoringKey] = local.string();
            if (!run.keep() && run.onDisk(item)) {
                // The next run would not know that it is stored.
                *result = Try::Kept;
                return CliOutcome::fail(
                    CliExit::LocalFile,
                    "cannot note in " + run.store().file().string() + " where the file of " +
                        *notice.mFilePath + " goes: " + std::strerror(errno) +
                        "; it is stored at the next relay-receive");
            }
            reached("placing");
            auto copied = platform::copyFileWhole(cached, local, false);
            if (copied.ok()) {
                break;
            }
            // Taken since it was looked at: the next free name.
            if (copied.error == EEXIST && !copied.reading && tries < 100) {
                continue;
            }
            // The name came from another device: no one here could give
            // it another, so it is stored under the form this folder holds.
            if (!copied.reading && nameRefused(copied.error) && wanted == name &&
                fatSafeName(name) != name) {
                wanted = fatSafeName(name);
                continue;
            }
            return CliOutcome::fail(CliExit::LocalFile,
                                    (copied.reading ? "cannot read " + cached
                                                    : "cannot write " + local.string()) +
                                        ": " + std::strerror(copied.error));
        }
        reached("placed");
    }
    std::string from = notice.mSourUser ? notice.mSourUser->mPeerId.value_or("") : "";
    *line = "received\t" + platform::lineEscaped(from) + "\t" +
            platform::lineEscaped(*notice.mFilePath) + "\t" + platform::lineEscaped(local.string()) +
            "\t" + CloudCli::sha256OfFile(local.string());
    *result = Try::Received;
    return CliOutcome::done();
}

// Takes a lock of the home (a file in it) for the rest of the run (its
// descriptor is never closed: the kernel lets the lock go when the process
// ends, however it ends). Another run holding it is waited for, and that
// is said.
CliOutcome lockForTheRun(const char* lockFile, const std::string& command) {
    const auto path = platform::Paths::home() / lockFile;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return CliOutcome::done();
    }
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "kestrova-cloud: %s: waiting for another %s on this home to end\n",
                     command.c_str(), command.c_str());
        std::fflush(stderr);
        // Asked again and again, so that a SIGINT or SIGTERM ends the wait.
        int locked = -1;
        do {
            CloudCli::waitFor([] { return CloudCli::stopSignal() != 0; },
                              std::chrono::milliseconds(100));
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
                 CloudCli::stopSignal() == 0);
        if (locked == 0) {
            return CliOutcome::done();
        }
    }
    auto failed = CliOutcome::fail(CliExit::LocalFile,
                                   "cannot lock " + path.string() + ": " + std::strerror(errno));
    ::close(fd);
    return failed;
}

// Ends the run where a SIGINT or SIGTERM lets it: the notices not yet
// received stay kept.
CliOutcome stopped() {
    auto outcome = CliOutcome::fail(CliExit::Failed,
                                    std::string("ended by ") +
                                        (CloudCli::stopSignal() == SIGINT ? "SIGINT" : "SIGTERM") +
                                        "; the notices not yet received are kept for the next "
                                        "relay-receive");
    return outcome;
}

CliOutcome relayReceive(CloudCli&, const std::vector<std::string>&) {
    // A signal ends the run between two files: never between storing a
    // file and noting that it is stored, nor while the service's listing,
    // which marks its notices read, is on its way.
    CloudCli::deferStopSignals();
    auto outcome = lockForTheRun(kPendingLockFile, "relay-receive");
    if (CloudCli::stopSignal() != 0) {
        return stopped();
    }
    if (!outcome.ok()) {
        return outcome;
    }
    PendingNotices run;
    run.store().removeCutWrites();
    // Before the service is asked, which marks the notices it lists read.
    outcome = pendingReadable(run.store().file());
    if (!outcome.ok()) {
        return outcome;
    }
    outcome = cli_relay::registerAndList(nullptr);
    if (!outcome.ok()) {
        return outcome;
    }
    if (CloudCli::stopSignal() != 0) {
        return stopped();
    }
    // A notice that cannot be fetched or stored is told and passed over;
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
    // The notices kept from before come first; another member's stay kept.
    if (std::string problem = run.load(); !problem.empty()) {
        refuse(CliOutcome::fail(CliExit::LocalFile, problem));
    }
    if (const auto& unkept = run.unkeptListing()) {
        // Nothing can bring them back: the service lists a notice once.
        std::fprintf(stderr,
                     "kestrova-cloud: relay-receive: the relay-receive that asked the service for "
                     "its notices at %s ended before it kept them: the notices listed then may be "
                     "lost (their files stay in %s, where get fetches them)\n",
                     platform::lineEscaped(unkept->since).c_str(),
                     BpSameUserPipeImpl::kTransportFolder);
    }
    auto& pending = run.items();
    std::string user = BpFeedBox::instance().getUserId().value_or("");
    // Every change is kept at once; a home that cannot keep them is said
    // once, and the run goes on with what it holds.
    bool told = false;
    auto keep = [&] {
        if (!run.keep() && !told) {
            told = true;
            refuse(CliOutcome::fail(CliExit::LocalFile,
                                    "cannot write the kept notices in " +
                                        run.store().file().string() + ": " +
                                        std::strerror(errno) + "; it keeps what it held before"));
        }
    };
    // The service marks the notices it lists read: from the moment it is
    // asked until they are kept, a run that ends loses them, and the next
    // one is to say so. A home without room to note it still receives.
    run.noteListing(user, cli_relay::utcText(std::chrono::system_clock::now()));
    std::vector<std::shared_ptr<BpSupFile>> notices;
    outcome = cli_relay::listNotices(&notices);
    reached("listed");
    for (const auto& notice : notices) {
        if (notice && std::none_of(pending.begin(), pending.end(), [&](const auto& kept) {
                return kept.userId == user && BpKeptNotices::same(*kept.notice, *notice);
            })) {
            pending.push_back({user, notice, 0, nlohmann::json::object()});
        }
    }
    // A listing whose answer was lost after it went out may have marked
    // notices read: its note stays for the next run to say.
    if (!notices.empty() || (run.listingNoted() && !outcome.mayHaveActed)) {
        keep();
    }
    if (!outcome.ok()) {
        if (first.ok()) {
            return outcome;
        }
        refuse(outcome);
        return first;
    }
    reached("kept");
    std::filesystem::path folder = CloudCli::receivedFolder();
    const int most = platform::settings()->relay.maxDownloadAttempts;
    for (std::size_t i = 0; i < pending.size();) {
        if (CloudCli::stopSignal() != 0) {
            break;
        }
        if (pending[i].userId != user) {
            ++i;
            continue;
        }
        Try result = Try::Failed;
        std::string line;
        auto received = receiveOne(run, pending[i], folder, &result, &line);
        if (result == Try::Received) {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            // The notices without it are on disk before its line is said,
            // and put in place right after: a run that ends between the two
            // leaves the line to be said again by the next.
            auto dropped = run.prepareKeep();
            platform::StandardOutput::lineNow(line);
            reached("told");
            if (!dropped || !run.putInPlace(*dropped)) {
                keep();
            }
            reached("dropped");
            continue;
        }
        if (result == Try::Kept) {
            if (CloudCli::stopSignal() != 0) {
                break;
            }
            ++i;
        } else if (result == Try::Failed && ++pending[i].tries < most) {
            // Said as the home holds it: one that could not be kept counts
            // the tries of its last keeping, or is not kept at all.
            keep();
            if (auto tries = run.triesOnDisk(pending[i])) {
                received.reason += "; kept to try again at the next relay-receive (" +
                                   std::to_string(*tries) + " of " + std::to_string(most) +
                                   " tries)";
            } else {
                received.reason += "; not kept to try again";
            }
            refuse(received);
            ++i;
            continue;
        } else {
            if (result == Try::Failed) {
                received.reason += "; given up after " + std::to_string(pending[i].tries) +
                                   (pending[i].tries == 1 ? " try" : " tries");
            }
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        keep();
        refuse(received);
    }
    if (CloudCli::stopSignal() != 0) {
        keep();
        return stopped();
    }
    return first;
}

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
    // Taken before the content id is read, so that a file written meanwhile
    // is not sent under it.
    int error = 0;
    auto offered = platform::SourceStamp::ofPath(localFile, &error);
    if (!offered) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot read " + localFile + ": " + std::strerror(error));
    }
    auto cid = ks_common::getCidWithFilePath(localFile);
    std::uint32_t id = BpTaskManager::startUploadTaskByFile(
        localFile, cloudPath, BpFeedBox::instance().getUserId(), cid, answer, offered);
    auto task = BpTaskManager::uploadManager()->getTaskByTaskId(id);
    std::shared_ptr<BpTaskInfo> sent = task ? task->getTaskInfo() : nullptr;
    CliProgress progress(CloudCli::commandName() + " " + cloudPath, [sent] {
        return sent ? std::make_pair(sent->mAllCompletedSize.load(), sent->mFileSize.load())
                    : std::make_pair(std::uint64_t{0}, std::uint64_t{0});
    });
    auto outcome = transferOutcome(answer, "upload of " + localFile);
    progress.end();
    const int reason = task ? task->getTaskInfo()->mSystemError.load() : 0;
    if (!outcome.ok() && answer->code == BpUploader::kUnreadableFileCode && reason != 0) {
        outcome = CliOutcome::fail(CliExit::LocalFile,
                                   "upload of " + localFile + ": cannot read it: " +
                                       std::strerror(reason) + " (code " +
                                       std::to_string(answer->code) + ")");
    }
    return outcome;
}

CliOutcome fetch(const std::string& url, const std::string& cloudPath, const std::string& what,
                 std::string* fresh) {
    auto user = BpFeedBox::instance().getUserId();
    std::string why;
    auto place = BpRunFolder::freshPath("", &why);
    if (!place) {
        return CliOutcome::fail(CliExit::LocalFile, why);
    }
    auto info = std::make_shared<BpTaskInfo>();
    info->mUserId = user;
    info->mCloudPath = cloudPath;
    info->mLocalPath = *place;
    auto answer = std::make_shared<TransferAnswer>();
    auto task = std::make_shared<BpDownloadTask>(info, url, *place, answer);
    std::uint32_t id = BpTaskManager::downloadManager()->startTask(task);
    CliProgress progress(CloudCli::commandName() + " " + what, [info] {
        return std::make_pair(info->mAllCompletedSize.load(), info->mFileSize.load());
    });
    // A SIGINT or SIGTERM that the command waits for ends the download.
    bool ended = CloudCli::waitFor(
        [&] { return answer->heard || CloudCli::stopSignal() != 0; }, kTransferWait);
    progress.end();
    if (!answer->heard) {
        BpTaskManager::stopDownloadTask(id);
        return CliOutcome::fail(CliExit::Network, "download of " + what + ": " +
                                                      (ended ? "stopped" : "did not end in time"));
    }
    auto outcome = CloudCli::fromDownloadCode(answer->code, "download of " + what);
    if (!outcome.ok() && task->systemError() != 0) {
        outcome = CliOutcome::fail(CliExit::LocalFile,
                                   "download of " + what + ": cannot write into the cache: " +
                                       std::strerror(task->systemError()) + " (code " +
                                       std::to_string(answer->code) + ")");
    }
    *fresh = *place;
    return outcome;
}

CliOutcome current(const BpFile& file, const std::string& cloudPath,
                   const std::function<CliOutcome(const std::string&)>& use) {
    auto user = BpFeedBox::instance().getUserId();
    BpFileManager files;
    // A path the cache keeps no copy under is fetched all the same, and
    // goes when the run ends.
    auto local = files.getUserFilePath(user, cloudPath);
    if (local && BpFileManager::isFileExist(*local) &&
        BpCachedCopy::compare(file, user, cloudPath) == BpCachedCopy::Match::Same) {
        return use(*local);
    }
    // Fetched into the run's folder beside the cache's tree (where no
    // screen lists it), then put in place in one step: the copy there is
    // never half old and half new, and the downloader, which keeps a file
    // it finds, never meets one.
    std::string fresh;
    auto outcome = fetch(file.mDownloadUrl.value_or(""), cloudPath, cloudPath, &fresh);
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
    // The drive takes names and paths longer than this file system holds:
    // such a file is given from the run's folder, and the cache keeps none.
    bool notKept = failed && BpRunFolder::cacheCannotHold(failed.value(), cloudPath);
    if (!notKept) {
        std::filesystem::rename(fresh, *local, failed);
        notKept = failed && BpRunFolder::cacheCannotHold(failed.value(), cloudPath);
    }
    if (notKept) {
        return use(fresh);
    }
    if (failed) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot put the download in place at " +
                                                        *local + ": " + failed.message());
    }
    BpCachedCopy::remember(BpCachedCopy::Listing::of(file), user, cloudPath);
    return use(*local);
}

}  // namespace cli_transfer

KESTROVA_CLI_COMMAND(put, "put",
                     "[--replace] LOCALFILE CLOUDFOLDER   (a file of its name there is refused, "
                     "1, unless --replace)",
                     2, 3, true, &put);
KESTROVA_CLI_COMMAND(relaySend, "relay-send", "PEERID LOCALFILE...", 2, SIZE_MAX, true, &relaySend);
KESTROVA_CLI_COMMAND(relayReceive, "relay-receive", "", 0, 0, true, &relayReceive);
