// The cloud drive: listing, folders, moves, copies, deletes, downloads and
// thumbnails.
#include <cstdio>
#include <filesystem>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpThumbManager.h"
#include "kestrova-cloud/CliTransfer.h"

namespace {

struct FileAnswer : FileListener, IBpIconListenner {
    bool heard = false;
    int result = 0;
    std::shared_ptr<BpFile> file;
    std::shared_ptr<BpFileList> list;

    void deleteFileRet(const std::optional<std::string>&, int r, const std::any&,
                       std::uint32_t) override {
        hear(r);
    }
    void moveFileRet(const std::optional<std::string>&, int r, const std::any&,
                     std::uint32_t) override {
        hear(r);
    }
    void copyFileRet(const std::optional<std::string>&, int r, const std::any&,
                     std::uint32_t) override {
        hear(r);
    }
    void makeDirRet(const std::optional<std::string>&, int r, const std::any&,
                    std::uint32_t) override {
        hear(r);
    }
    void getFilePropertyRet(const std::shared_ptr<BpFile>& f, int r, const std::any&,
                            std::uint32_t) override {
        file = f;
        hear(r);
    }
    void getUserFileListRet(const std::shared_ptr<BpFileList>& l, int r, const std::any&,
                            std::uint32_t) override {
        list = l;
        hear(r);
    }
    void onThumbCompleted(const std::shared_ptr<BpToken>&, std::int32_t code) override {
        hear(code);
    }
    void hear(int r) {
        heard = true;
        result = r;
    }
};

CliOutcome ask(const std::function<std::uint32_t(std::shared_ptr<FileAnswer>)>& start,
               std::shared_ptr<FileAnswer>* answer, const std::string& what) {
    *answer = std::make_shared<FileAnswer>();
    std::uint32_t id = start(*answer);
    if (id == BpRefusedTaskId) {
        return CliOutcome::fail(CliExit::Usage, what + ": refused");
    }
    if (!CloudCli::waitFor([&] { return (*answer)->heard; }, CloudCli::commandWait())) {
        BpFeedBox::instance().cancel(id);
        return CliOutcome::fail(CliExit::Network, what + ": no answer in time");
    }
    return CloudCli::fromCode((*answer)->result, what);
}

// The node of a cloud path.
CliOutcome property(const std::string& path, std::shared_ptr<BpFile>* file) {
    std::shared_ptr<FileAnswer> answer;
    auto outcome =
        ask([&](auto l) { return BpFeedBox::instance().getFileProperty({}, path, {}, l); }, &answer,
            path);
    if (answer->result == 404 || (outcome.ok() && !answer->file)) {
        return CliOutcome::fail(CliExit::NotFound, "no such entry: " + path);
    }
    *file = answer->file;
    return outcome;
}

CliOutcome ls(CloudCli&, const std::vector<std::string>& args) {
    std::string path = args.empty() ? "/" : args[0];
    int page = 1;
    if (args.size() > 1) {
        try {
            page = std::stoi(args[1]);
        } catch (const std::exception&) {
            page = 0;
        }
        if (page < 1) {
            return CliOutcome::fail(CliExit::Usage, "the page is a number from 1");
        }
    }
    std::shared_ptr<FileAnswer> answer;
    auto outcome =
        ask([&](auto l) { return BpFeedBox::instance().getUserFileList({}, path, page, {}, l); },
            &answer, "listing of " + path);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!answer->list) {
        return CliOutcome::fail(CliExit::NotFound, "no listing of " + path);
    }
    std::printf("entries\t%d\tpages\t%d\n", answer->list->mTotalNum, answer->list->mPageNum);
    for (const auto& file : answer->list->mFileList) {
        std::printf("%s\t%llu\t%s\n", file->mType == 2 ? "dir" : "file",
                    static_cast<unsigned long long>(file->mFileSize),
                    CloudCli::escaped(file->mFileName.value_or("")).c_str());
    }
    return outcome;
}

CliOutcome mkdir(CloudCli&, const std::vector<std::string>& args) {
    std::shared_ptr<FileAnswer> answer;
    return ask([&](auto l) { return BpFeedBox::instance().makeDir({}, args[0], {}, l); }, &answer,
               "mkdir " + args[0]);
}

CliOutcome rm(CloudCli&, const std::vector<std::string>& args) {
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    std::shared_ptr<FileAnswer> answer;
    return ask(
        [&](auto l) { return BpFeedBox::instance().deleteFile({}, args[0], file->mType, {}, l); },
        &answer, "rm " + args[0]);
}

CliOutcome mv(CloudCli&, const std::vector<std::string>& args) {
    std::shared_ptr<FileAnswer> answer;
    return ask(
        [&](auto l) { return BpFeedBox::instance().moveFile({}, args[0], args[1], false, {}, l); },
        &answer, "mv " + args[0]);
}

CliOutcome cp(CloudCli&, const std::vector<std::string>& args) {
    std::shared_ptr<FileAnswer> answer;
    return ask(
        [&](auto l) { return BpFeedBox::instance().copyFile({}, args[0], args[1], false, {}, l); },
        &answer, "cp " + args[0]);
}

CliOutcome copyOut(const std::string& from, const std::string& to) {
    std::error_code failed;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failed);
    if (failed) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot write " + to + ": " + failed.message());
    }
    return CliOutcome::done();
}

CliOutcome get(CloudCli&, const std::vector<std::string>& args) {
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!file->mDownloadUrl || file->mType == 2) {
        return CliOutcome::fail(CliExit::NotFound, args[0] + " has no download address");
    }
    std::string cached;
    outcome = cli_transfer::download(*file->mDownloadUrl, args[0], &cached);
    if (!outcome.ok()) {
        return outcome;
    }
    return copyOut(cached, args[1]);
}

CliOutcome thumb(CloudCli&, const std::vector<std::string>& args) {
    int type = 0;
    try {
        type = std::stoi(args[1]);
    } catch (const std::exception&) {
        type = 0;
    }
    if (type < BpFileManager::kFirstThumbType ||
        type >= BpFileManager::kFirstThumbType +
                    static_cast<int>(BpFileManager::kThumbSuffixes.size())) {
        return CliOutcome::fail(CliExit::Usage, "the size type is a number from 100 to 107");
    }
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    auto answer = std::make_shared<FileAnswer>();
    auto token = BpThumbManager::defaultManager()->loadIcon(file->mThumbUrl, type, {}, answer);
    if (!token) {
        return CliOutcome::fail(CliExit::NotFound, args[0] + " has no thumbnail");
    }
    if (!CloudCli::waitFor([&] { return answer->heard; }, CloudCli::commandWait())) {
        BpThumbManager::defaultManager()->cancelLoadIcon(token);
        return CliOutcome::fail(CliExit::Network, "thumbnail: did not come in time");
    }
    outcome = CloudCli::fromCode(answer->result, "thumbnail");
    if (!outcome.ok()) {
        return outcome;
    }
    if (!token->getPath()) {
        return CliOutcome::fail(CliExit::LocalFile, "the thumbnail has no place in the cache");
    }
    return copyOut(*token->getPath(), args[2]);
}

}  // namespace

KESTROVA_CLI_COMMAND(ls, "ls", "[CLOUDPATH] [PAGE]", 0, 2, true, &ls);
KESTROVA_CLI_COMMAND(mkdir, "mkdir", "CLOUDPATH", 1, 1, true, &mkdir);
KESTROVA_CLI_COMMAND(rm, "rm", "CLOUDPATH", 1, 1, true, &rm);
KESTROVA_CLI_COMMAND(mv, "mv", "FROM TO", 2, 2, true, &mv);
KESTROVA_CLI_COMMAND(cp, "cp", "FROM TO", 2, 2, true, &cp);
KESTROVA_CLI_COMMAND(get, "get", "CLOUDPATH LOCALFILE", 2, 2, true, &get);
KESTROVA_CLI_COMMAND(thumb, "thumb", "CLOUDPATH SIZETYPE LOCALFILE", 3, 3, true, &thumb);
