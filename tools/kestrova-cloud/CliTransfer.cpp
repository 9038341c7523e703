// Uploads into the drive and the same-account relay of files.
#include <cstdio>
#include <filesystem>

#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "common/BpFileManager.h"
#include "common/ks_common.h"
#include "kestrova-cloud/CliRelay.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/Settings.h"

namespace {

// The folder of the drive that relayed files pass through.
constexpr const char* kTransportFolder = "/.transport/";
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

CliOutcome transferOutcome(const std::shared_ptr<TransferAnswer>& answer, const std::string& what) {
    if (!CloudCli::waitFor([&] { return answer->heard; }, kTransferWait)) {
        return CliOutcome::fail(CliExit::Network, what + ": did not end in time");
    }
    return CloudCli::fromCode(answer->code, what);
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

CliOutcome put(CloudCli&, const std::vector<std::string>& args) {
    std::string cloudPath;
    auto outcome = cli_transfer::upload(args[0], args[1], &cloudPath);
    if (!outcome.ok()) {
        return outcome;
    }
    std::printf("%s\n", CloudCli::escaped(cloudPath).c_str());
    return cli_relay::commitAddedFile(cloudPath, cli_relay::batchId());
}

CliOutcome relaySend(CloudCli&, const std::vector<std::string>& args) {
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
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string cloudPath;
        outcome = cli_transfer::upload(args[i], kTransportFolder, &cloudPath);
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
        std::printf("sent\t%s\t%s\n", CloudCli::escaped(args[i]).c_str(),
                    CloudCli::escaped(cloudPath).c_str());
        outcome = cli_relay::commitAddedFile(cloudPath, batch);
        if (!outcome.ok()) {
            return outcome;
        }
    }
    return outcome;
}

CliOutcome relayReceive(CloudCli&, const std::vector<std::string>&) {
    auto outcome = cli_relay::registerAndList(nullptr);
    if (!outcome.ok()) {
        return outcome;
    }
    std::vector<std::shared_ptr<BpSupFile>> notices;
    outcome = cli_relay::listNotices(&notices);
    if (!outcome.ok()) {
        return outcome;
    }
    std::filesystem::path folder = CloudCli::receivedFolder();
    // A notice that cannot be fetched or placed is told and passed over;
    // the others are still received, and the first failure is the exit.
    CliOutcome first = CliOutcome::done();
    auto refuse = [&](const CliOutcome& failure) {
        std::fprintf(stderr, "kestrova-cloud: relay-receive: %s\n",
                     CloudCli::escaped(failure.reason).c_str());
        if (first.ok()) {
            first = failure;
        }
    };
    for (const auto& notice : notices) {
        if (!notice->mShareUrl || !notice->mFilePath) {
            refuse(CliOutcome::fail(CliExit::Failed, "a notice names no file or address"));
            continue;
        }
        std::string name = std::filesystem::path(*notice->mFilePath).filename().string();
        if (name.empty() || name == "." || name == "..") {
            refuse(CliOutcome::fail(CliExit::Failed,
                                    "the notice of " + *notice->mFilePath + " names no file"));
            continue;
        }
        std::string cached;
        auto fetched = cli_transfer::download(*notice->mShareUrl, *notice->mFilePath, &cached);
        if (!fetched.ok()) {
            refuse(fetched);
            continue;
        }
        std::filesystem::path local = folder / name;
        for (int n = 1; std::filesystem::exists(local); ++n) {
            local =
                folder / (std::filesystem::path(name).stem().string() + " (" + std::to_string(n) +
                          ")" + std::filesystem::path(name).extension().string());
        }
        std::error_code copied;
        std::filesystem::copy_file(cached, local, copied);
        if (copied) {
            refuse(CliOutcome::fail(CliExit::LocalFile,
                                    "cannot write " + local.string() + ": " + copied.message()));
            continue;
        }
        std::string from = notice->mSourUser ? notice->mSourUser->mPeerId.value_or("") : "";
        std::printf("received\t%s\t%s\t%s\t%s\n", CloudCli::escaped(from).c_str(),
                    CloudCli::escaped(*notice->mFilePath).c_str(),
                    CloudCli::escaped(local.string()).c_str(),
                    CloudCli::sha256OfFile(local.string()).c_str());
    }
    return first;
}

}  // namespace

namespace cli_transfer {

CliOutcome upload(const std::string& localFile, const std::string& cloudFolder,
                  std::string* cloudPath) {
    std::error_code failed;
    if (!std::filesystem::is_regular_file(localFile, failed)) {
        return CliOutcome::fail(CliExit::LocalFile, localFile + " is not a readable file");
    }
    std::string name = std::filesystem::path(localFile).filename().string();
    *cloudPath = joinCloud(cloudFolder, name);
    auto answer = std::make_shared<TransferAnswer>();
    auto cid = ks_common::getCidWithFilePath(localFile);
    BpTaskManager::startUploadTaskByFile(localFile, *cloudPath, BpFeedBox::instance().getUserId(),
                                         cid, answer);
    return transferOutcome(answer, "upload of " + localFile);
}

CliOutcome download(const std::string& url, const std::string& cloudPath, std::string* cached) {
    auto user = BpFeedBox::instance().getUserId();
    auto local = BpFileManager().getUserFilePath(user, cloudPath);
    if (!local) {
        return CliOutcome::fail(CliExit::LocalFile, "no cache place for " + cloudPath);
    }
    auto answer = std::make_shared<TransferAnswer>();
    BpTaskManager::startDownloadTaskByUrl(url, cloudPath, user, answer);
    auto outcome = transferOutcome(answer, "download of " + cloudPath);
    *cached = *local;
    return outcome;
}

}  // namespace cli_transfer

KESTROVA_CLI_COMMAND(put, "put", "LOCALFILE CLOUDFOLDER", 2, 2, true, &put);
KESTROVA_CLI_COMMAND(relaySend, "relay-send", "PEERID LOCALFILE...", 2, SIZE_MAX, true, &relaySend);
KESTROVA_CLI_COMMAND(relayReceive, "relay-receive", "", 0, 0, true, &relayReceive);
