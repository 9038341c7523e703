// The cloud drive: listing, folders, moves, copies, deletes, downloads and
// thumbnails.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpThumbManager.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/FileUtil.h"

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

// The drive's refusals of one action, by the status the action comes back
// with.
struct ActionText {
    int status;
    CliExit exit;
    const char* words;
};

constexpr ActionText kActionTexts[] = {
    {2, CliExit::NotFound, "no such entry"},
    {3, CliExit::Failed, "an entry of that name exists already"},
    {4, CliExit::NotFound, "no such folder to hold it"},
    {5, CliExit::Failed, "a folder cannot go into itself"},
    {6, CliExit::Failed, "the folder is not empty"},
    {7, CliExit::Failed, "the service refused the path"},
};

// Action statuses are small numbers; every other code is the request's.
constexpr int kFirstRequestCode = 100;

CliOutcome actionOutcome(int status, const std::string& what) {
    if (status <= 0 || status >= kFirstRequestCode) {
        return CloudCli::fromCode(status, what);
    }
    for (const ActionText& known : kActionTexts) {
        if (known.status == status) {
            return CliOutcome::fail(
                known.exit, what + ": " + known.words + " (code " + std::to_string(status) + ")");
        }
    }
    return CloudCli::fromCode(status, what);
}

// Starts a command and waits for its answer; an action's status, when
// isAction, says in the drive's words what it refused.
CliOutcome ask(const std::function<std::uint32_t(std::shared_ptr<FileAnswer>)>& start,
               std::shared_ptr<FileAnswer>* answer, const std::string& what,
               bool isAction = false) {
    *answer = std::make_shared<FileAnswer>();
    std::uint32_t id = start(*answer);
    if (id == BpRefusedTaskId) {
        return CliOutcome::fail(CliExit::Usage, what + ": refused");
    }
    if (!CloudCli::waitFor([&] { return (*answer)->heard; }, CloudCli::commandWait())) {
        BpFeedBox::instance().cancel(id);
        return CliOutcome::fail(CliExit::Network, what + ": no answer in time");
    }
    return isAction ? actionOutcome((*answer)->result, what)
                    : CloudCli::fromCode((*answer)->result, what);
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
    auto page = args.size() > 1 ? CloudCli::pageNumber(args[1]) : 1;
    if (!page) {
        return CliOutcome::fail(CliExit::Usage, "the page is a number from 1");
    }
    std::shared_ptr<FileAnswer> answer;
    auto outcome =
        ask([&](auto l) { return BpFeedBox::instance().getUserFileList({}, path, *page, {}, l); },
            &answer, "listing of " + path);
    if (!outcome.ok()) {
        return outcome;
    }
    if (!answer->list) {
        return CliOutcome::fail(CliExit::NotFound, "no listing of " + path);
    }
    // An empty folder still has its first page.
    int pages = std::max(answer->list->mPageNum, 1);
    if (*page > pages) {
        return CliOutcome::fail(CliExit::NotFound, "listing of " + path + ": no page " +
                                                       std::to_string(*page) + " (it has " +
                                                       std::to_string(pages) + ")");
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
               "mkdir " + args[0], true);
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
        &answer, "rm " + args[0], true);
}

// A move or copy; TO names the new entry itself, never a folder to put it
// in, which is what a refusal says when TO is one.
CliOutcome moveOrCopy(const std::vector<std::string>& args, bool copy) {
    const std::string what = (copy ? "cp " : "mv ") + args[0];
    std::shared_ptr<FileAnswer> answer;
    auto outcome = ask(
        [&](auto l) {
            auto& box = BpFeedBox::instance();
            return copy ? box.copyFile({}, args[0], args[1], false, {}, l)
                        : box.moveFile({}, args[0], args[1], false, {}, l);
        },
        &answer, what, true);
    bool refusedAction = answer->result > 0 && answer->result < kFirstRequestCode;
    if (outcome.exit == CliExit::Failed && refusedAction) {
        std::shared_ptr<BpFile> to;
        if (property(args[1], &to).ok() && to->mType == 2) {
            return CliOutcome::fail(
                CliExit::Failed, what + ": " + args[1] +
                                     " is a folder; TO is the whole path of the new entry (code " +
                                     std::to_string(answer->result) + ")");
        }
    }
    return outcome;
}

CliOutcome mv(CloudCli&, const std::vector<std::string>& args) {
    return moveOrCopy(args, false);
}

CliOutcome cp(CloudCli&, const std::vector<std::string>& args) {
    return moveOrCopy(args, true);
}

CliOutcome copyOut(const std::string& from, const std::string& to) {
    std::error_code failed;
    if (std::filesystem::is_directory(to, failed)) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot write " + to +
                                    ": it is a folder; LOCALFILE is the whole path of the new file");
    }
    auto copied = platform::copyFileWhole(from, to, true);
    if (copied.reading) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot read the cached copy " + from + ": " +
                                                        std::strerror(copied.error));
    }
    if (!copied.ok()) {
        return CliOutcome::fail(CliExit::LocalFile,
                                "cannot write " + to + ": " + std::strerror(copied.error));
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
    outcome = cli_transfer::current(*file, args[0], &cached);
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
