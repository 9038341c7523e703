/*
 * Gives each file to be relayed a cloud name that nothing else holds, uploads it and then sends a
 * notice to the receiving device. uploadFile() builds the records of one call and queues them in
 * mNaming; nameNext() and checked() then take turns, one service question at a time, until the
 * front call is named and goes to the upload queue. When an upload ends, the queue calls back and
 * the notice carried in the record is sent. mCheckTask is set while a question is open and is what
 * keeps a second one from starting.
 */
#include "services/MiddleTransferManager.h"

#include "cloud/Util.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/relay/BpSameUserPipeImpl.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "platform/FileName.h"
#include "platform/Log.h"
#include "platform/TextUtil.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"

namespace {

// "/a/b.jpg" gives "b.jpg"; a path without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stands for the task id of a check while it is being started: its answer
// may come before the id does.
constexpr std::uint32_t kCheckStarting = 0;

}  // namespace

// Hears the service's answer about a name while the sender lives (the
// sender is never destroyed before the process ends).
class MiddleTransferManager::NameCheck : public FileListener {
public:
    explicit NameCheck(MiddleTransferManager* sender) : mSender(sender) {}
    void getFilePropertyRet(const std::shared_ptr<BpFile>&, int code, const std::any&,
                            std::uint32_t taskId) override {
        mSender->checked(taskId, code);
    }

private:
    MiddleTransferManager* mSender;
};

MiddleTransferManager::MiddleTransferManager() : mCheck(std::make_shared<NameCheck>(this)) {}

MiddleTransferManager& MiddleTransferManager::instance() {
    static MiddleTransferManager manager;
    return manager;
}

void MiddleTransferManager::sendMiddleFiles(const std::vector<std::string>& paths,
                                            const BpSupFile& supfile) {
    uploadFile(paths, std::string(BpSameUserPipeImpl::kTransportFolder), supfile);
}

int MiddleTransferManager::uploadFile(const std::vector<std::string>& paths,
                                      const std::optional<std::string>& folder,
                                      const BpSupFile& supfile) {
    if (paths.empty() || !folder) {
        return -1;
    }
    const std::string batch = UploadManager::makeBatchId();
    Naming naming;
    naming.folder = *folder;
    for (const auto& path : paths) {
        if (path.empty()) {
            continue;
        }
        // Checked before a record is made, so a name the drive cannot take drops just this file
        // and the rest of the call goes on.
        if (auto problem = Util::cloudNameProblem(lastComponent(path)); !problem.empty()) {
            platform::logf("relay: %s is not sent: %s", path.c_str(), problem.c_str());
            continue;
        }
        // Each file gets a notice of its own, because checked() later writes that file's path into
        // it. The users are shared with the caller's notice.
        auto notice = std::make_shared<BpSupFile>();
        notice->mSourUser = supfile.mSourUser;
        notice->mDestUser = supfile.mDestUser;
        auto info = std::make_shared<UploadInfo>();
        info->mUserID = BPSystem::getUserId();
        info->mLocalPath = path;
        info->mFileSize = 0;
        info->mBatchID = batch;
        info->mParam = notice;
        info->uploadFinishdelegate = this;
        // Records and names grow together: naming.next indexes both, so neither may be filled or
        // shortened alone.
        naming.records.push_back(info);
        naming.names.push_back(lastComponent(path));
    }
    if (naming.records.empty()) {
        return -1;
    }
    mNaming.push_back(std::move(naming));
    // With a question open, this call just waits in line: the answer leads back to nameNext(),
    // which reaches it after the calls before it.
    if (!mCheckTask) {
        nameNext();
    }
    return 0;
}

// Covers names the service cannot know of yet: files still in the upload queue, and files of the
// front call that have a name but are not queued.
bool MiddleTransferManager::takenHere(const std::string& cloudPath) const {
    for (const auto& info : UploadManager::getUPloadList()) {
        if (info->mCloudPath == cloudPath) {
            return true;
        }
    }
    // Only the first call has named records yet.
    if (!mNaming.empty()) {
        const Naming& naming = mNaming.front();
        // Records from naming.next on have no cloud path yet, and a dropped one is null, hence the
        // test before it is read.
        for (std::size_t i = 0; i < naming.next; ++i) {
            if (naming.records[i] && naming.records[i]->mCloudPath == cloudPath) {
                return true;
            }
        }
    }
    return false;
}

// The slot is emptied rather than erased, so the later records keep the same index as their names.
// The number returns to 0 for the next file.
void MiddleTransferManager::dropNext(const char* why, int code) {
    Naming& naming = mNaming.front();
    platform::logf("relay: %s is not sent: %s (%d)",
                   naming.records[naming.next]->mLocalPath.c_str(), why, code);
    naming.records[naming.next].reset();
    ++naming.next;
    naming.number = 0;
}

// Loops over everything that can be settled at once and returns as soon as a question is with the
// service; checked() calls it again with the answer. For "a.jpg", number 0 tries the plain name;
// if that is taken, number 1 tries "a (1).jpg".
void MiddleTransferManager::nameNext() {
    while (!mNaming.empty()) {
        Naming& naming = mNaming.front();
        if (naming.next == naming.records.size()) {
            UploadManager::List named;
            for (auto& info : naming.records) {
                if (info) {
                    named.push_back(std::move(info));
                }
            }
            // The call leaves the line before its records are handed over, so anything that
            // re-enters during the hand-over finds the next call in front. The reference "naming"
            // is dead from here on.
            mNaming.pop_front();
            if (!named.empty()) {
                UploadManager::globalManager()->uploadFileWithInfo(named);
            }
            continue;
        }
        // The number kMostNumbered itself is still tried; the file is dropped when the count goes
        // past it.
        if (naming.number > BpSameUserPipeImpl::kMostNumbered) {
            dropNext("no free name in the transport folder", naming.number);
            continue;
        }
        std::string path =
            naming.folder + platform::candidateFileName(naming.names[naming.next], naming.number);
        if (takenHere(path)) {
            ++naming.number;
            continue;
        }
        // Kept because the answer brings a task id and a code here, and checked() must know which
        // path they concern.
        mCheckPath = path;
        // Set before the call, so that checked() accepts an answer arriving during it, when the
        // real id is not known here.
        mCheckTask = kCheckStarting;
        std::uint32_t task = BpFeedBox::instance().getFileProperty({}, path, {}, mCheck);
        // A refused question gets no answer to wait for, so the file is dropped and the loop goes
        // on by itself.
        if (task == BpRefusedTaskId) {
            mCheckTask.reset();
            dropNext("the service cannot be asked whether its name is taken", 0);
            continue;
        }
        if (mCheckTask) {
            mCheckTask = task;
        }
        return;
    }
}

// Takes the answer to the open question and ignores one with another id. A missing entry means the
// name is free, code 0 means it is taken and the next number is tried, and other codes drop the
// file, since its name might cover an existing one.
void MiddleTransferManager::checked(std::uint32_t taskId, int code) {
    if (!mCheckTask || (*mCheckTask != taskId && *mCheckTask != kCheckStarting) ||
        mNaming.empty()) {
        return;
    }
    mCheckTask.reset();
    Naming& naming = mNaming.front();
    auto& info = naming.records[naming.next];
    if (code == kFileNoEntryStatus) {
        info->mCloudPath = mCheckPath;
        // The cast copies the pointer, not the notice, so the path set here is the one
        // uploadFinishWithUploadInfo() later sends.
        auto notice = std::any_cast<std::shared_ptr<BpSupFile>>(info->mParam);
        notice->mFilePath =
            std::string(BpSameUserPipeImpl::kTransportFolder) + lastComponent(mCheckPath);
        ++naming.next;
        naming.number = 0;
    } else if (code == 0) {
        ++naming.number;  // an entry is there
    } else {
        dropNext("the service did not say whether its name is taken", code);
    }
    nameNext();
}

void MiddleTransferManager::uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& info) {
    if (!info) {
        return;
    }
    // The pointer form of any_cast gives null for a parameter of another type, where the value
    // form would throw.
    auto notice = std::any_cast<std::shared_ptr<BpSupFile>>(&info->mParam);
    if (notice == nullptr || !*notice) {
        return;
    }
    // A notice for a file that did not reach the drive would send the
    // other device to whatever an earlier upload left under that name.
    if (info->mUploadStatus != UploadStatusDone) {
        platform::logf("relay upload of %s failed (%d): no notice is left",
                       info->mCloudPath.c_str(), info->mfailedReason);
        return;
    }
    // The member may have signed out while the upload ran; in that case no notice is sent.
    if (BPSystem::isLoged()) {
        BpFeedBox::instance().addSupFile(**notice, nullptr, {});
    }
}
