// The cloud drive: listing, folders, moves, copies, deletes, downloads and
// thumbnails.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/scheduler/BpRunnerManager.h"
#include "cloud/transfer/BpDownloader.h"
#include "cloud/transfer/BpThumbManager.h"
#include "common/BpFileManager.h"
#include "kestrova-cloud/CliTransfer.h"
#include "platform/FileKind.h"
#include "platform/FileUtil.h"
#include "platform/StandardOutput.h"
#include "platform/TextUtil.h"
#include "platform/UrlConnection.h"

namespace {

struct FileAnswer : FileListener, IBpIconListenner {
    bool heard = false;
    int result = 0;
    // The status of a refused action as it came.
    std::optional<std::string> refusal;
    std::shared_ptr<BpFile> file;
    std::shared_ptr<BpFileList> list;

    void actionRefused(const std::string& status, std::uint32_t) override { refusal = status; }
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

// What an action's status other than 0 means the service does not say: it
// is named as it came (whatever its number, -1 or one beyond an int too),
// and what the client can learn for itself (what is at the paths) is asked
// for before or after. Every other code is the request's.
CliOutcome actionOutcome(const FileAnswer& answer, const std::string& what) {
    if (!answer.refusal) {
        return CloudCli::fromCode(answer.result, what);
    }
    return CliOutcome::fail(CliExit::Failed,
                            what + ": the service refused (code " + *answer.refusal + ")");
}

// Starts a command and waits for its answer; an action's status, when
// isAction, is a refusal whose meaning the service does not give.
CliOutcome ask(const std::function<std::uint32_t(std::shared_ptr<FileAnswer>)>& start,
               std::shared_ptr<FileAnswer>* answer, const std::string& what,
               bool isAction = false) {
    *answer = std::make_shared<FileAnswer>();
    std::uint32_t id = start(*answer);
    if (id == BpRefusedTaskId) {
        return CliOutcome::fail(CliExit::Usage, what + ": refused before it was sent");
    }
    if (!CloudCli::waitFor([&] { return (*answer)->heard; }, CloudCli::commandWait())) {
        BpFeedBox::instance().cancel(id);
        return CliOutcome::fail(CliExit::Network, what + ": no answer in time");
    }
    return isAction ? actionOutcome(**answer, what)
                    : CloudCli::fromCode((*answer)->result, what);
}

}  // namespace

CliOutcome cli_drive::lookUp(const std::string& path, std::shared_ptr<BpFile>* file) {
    file->reset();
    std::shared_ptr<FileAnswer> answer;
    auto outcome =
        ask([&](auto l) { return BpFeedBox::instance().getFileProperty({}, path, {}, l); }, &answer,
            path);
    if (answer->result == 404 || (outcome.ok() && !answer->file)) {
        return CliOutcome::done();
    }
    *file = answer->file;
    return outcome;
}

namespace {

using cli_drive::lookUp;

// The node of a cloud path, which must be there.
CliOutcome property(const std::string& path, std::shared_ptr<BpFile>* file) {
    auto outcome = lookUp(path, file);
    if (outcome.ok() && !*file) {
        return CliOutcome::fail(CliExit::NotFound, "no such entry: " + path);
    }
    return outcome;
}

// The folder a cloud path is in ("/" for one at the top).
std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : trimmed.substr(0, slash);
}

bool isFolder(const std::shared_ptr<BpFile>& file) {
    return file && file->mType == 2;
}

// After a refused action that made or put an entry at path: what the
// drive shows about why, when it shows anything; else the refusal.
CliOutcome explainRefusal(const std::string& path, CliOutcome refused) {
    std::shared_ptr<BpFile> there;
    if (lookUp(path, &there).ok() && there) {
        return CliOutcome::fail(CliExit::Failed, path + " is there already (a " +
                                                     (isFolder(there) ? "folder" : "file") + ")");
    }
    std::shared_ptr<BpFile> holder;
    std::string folder = parentOf(path);
    if (folder != path && lookUp(folder, &holder).ok()) {
        if (!holder) {
            return CliOutcome::fail(CliExit::NotFound,
                                    "no such folder " + folder + " to hold " + path);
        }
        if (!isFolder(holder)) {
            return CliOutcome::fail(CliExit::Failed,
                                    folder + " is a file, not a folder");
        }
    }
    return refused;
}

CliOutcome ls(CloudCli&, const std::vector<std::string>& args) {
    std::string path = args.empty() ? "/" : args[0];
    if (auto refused = CloudCli::carriable(path); !refused.ok()) {
        return refused;
    }
    // The whole folder in one listing unless a page is asked for: pages
    // asked one by one while the folder changes repeat or miss entries.
    const bool whole = args.size() < 2;
    auto page = whole ? 1 : CloudCli::pageNumber(args[1]);
    if (!page) {
        return CloudCli::pageRefused();
    }
    std::shared_ptr<FileAnswer> answer;
    auto outcome = ask(
        [&](auto l) {
            auto& box = BpFeedBox::instance();
            return whole ? box.getUserFileListFromOffset({}, path, 0, {}, l)
                         : box.getUserFileList({}, path, *page, {}, l);
        },
        &answer, "listing of " + path);
    // A listing longer than a reply may be comes as one too large, or, once
    // inflated past the document's bound, as one that cannot be read.
    if (whole && (answer->result == platform::UrlError::DataLengthExceedsMaximum ||
                  answer->result == BpXmlLoader::kUnreadableCode)) {
        outcome.reason += "; a folder too large to list whole is listed 16 entries at a time: ls " +
                          path + " PAGE";
    }
    if (!outcome.ok() && outcome.exit != CliExit::Network && outcome.exit != CliExit::NotSignedIn &&
        outcome.exit != CliExit::SessionExpired) {
        // Not a folder, perhaps: a file is listed as itself. When the
        // service cannot say what the path names, a listing it did not
        // find says why, never that nothing is there.
        std::shared_ptr<BpFile> file;
        auto looked = lookUp(path, &file);
        if (!looked.ok() && outcome.exit == CliExit::NotFound) {
            return looked;
        }
        if (looked.ok() && file && !isFolder(file)) {
            if (*page > 1) {
                return CliOutcome::fail(CliExit::NotFound, "listing of " + path + ": no page " +
                                                               std::to_string(*page) +
                                                               " (it has 1)");
            }
            platform::StandardOutput::line("entries\t1\tpages\t1");
            // An upload that has not finished is left out, as its folder's
            // listing leaves it out.
            if (file->isUnsettled()) {
                std::fprintf(stderr, "kestrova-cloud: ls: 1 unfinished upload not shown\n");
            } else {
                platform::StandardOutput::line("file\t" + std::to_string(file->mFileSize) + "\t" +
                                               platform::lineEscaped(file->mFileName.value_or("")));
            }
            return CliOutcome::done();
        }
    }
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
    platform::StandardOutput::line("entries\t" + std::to_string(answer->list->mTotalNum) +
                                   "\tpages\t" + std::to_string(answer->list->mPageNum));
    for (const auto& file : answer->list->mFileList) {
        platform::StandardOutput::line(std::string(file->mType == 2 ? "dir" : "file") + "\t" +
                                       std::to_string(file->mFileSize) + "\t" +
                                       platform::lineEscaped(file->mFileName.value_or("")));
    }
    // The header counts them as the service does; said, so that a page
    // shorter than its count is not taken for entries lost.
    if (const int hidden = answer->list->mUnsettledNum; hidden > 0) {
        std::fprintf(stderr, "kestrova-cloud: ls: %d unfinished upload%s not shown\n", hidden,
                     hidden == 1 ? "" : "s");
    }
    return outcome;
}

CliOutcome mkdir(CloudCli&, const std::vector<std::string>& args) {
    const std::string& path = args[0];
    if (auto refused = CloudCli::carriable(path); !refused.ok()) {
        return refused;
    }
    std::shared_ptr<BpFile> there;
    if (auto looked = lookUp(path, &there); !looked.ok()) {
        return looked;
    }
    if (there) {
        return CliOutcome::fail(CliExit::Failed, path + " is there already (a " +
                                                     (isFolder(there) ? "folder" : "file") + ")");
    }
    std::shared_ptr<FileAnswer> answer;
    auto outcome = ask([&](auto l) { return BpFeedBox::instance().makeDir({}, path, {}, l); },
                       &answer, path, true);
    if (answer->refusal) {
        return explainRefusal(path, outcome);
    }
    return outcome;
}

CliOutcome rm(CloudCli&, const std::vector<std::string>& args) {
    if (auto refused = CloudCli::carriable(args[0]); !refused.ok()) {
        return refused;
    }
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    std::shared_ptr<FileAnswer> answer;
    return ask(
        [&](auto l) { return BpFeedBox::instance().deleteFile({}, args[0], file->mType, {}, l); },
        &answer, args[0], true);
}

// A move or copy; TO names the new entry itself, never a folder to put it
// in, which is what a refusal says when TO is one.
CliOutcome moveOrCopy(const std::vector<std::string>& args, bool copy) {
    const std::string what = args[0] + " to " + args[1];
    for (const auto& path : args) {
        if (auto refused = CloudCli::carriable(path); !refused.ok()) {
            return refused;
        }
    }
    std::shared_ptr<FileAnswer> answer;
    auto outcome = ask(
        [&](auto l) {
            auto& box = BpFeedBox::instance();
            return copy ? box.copyFile({}, args[0], args[1], false, {}, l)
                        : box.moveFile({}, args[0], args[1], false, {}, l);
        },
        &answer, what, true);
    if (!answer->refusal) {
        return outcome;
    }
    std::shared_ptr<BpFile> from;
    if (lookUp(args[0], &from).ok() && !from) {
        return CliOutcome::fail(CliExit::NotFound, "no such entry: " + args[0]);
    }
    std::string within = args[0];
    while (within.size() > 1 && within.back() == '/') {
        within.pop_back();
    }
    if (args[1] == within || args[1].rfind(within + "/", 0) == 0) {
        return CliOutcome::fail(CliExit::Failed, args[1] + " is " + args[0] + " or inside it");
    }
    std::shared_ptr<BpFile> to;
    if (lookUp(args[1], &to).ok() && isFolder(to)) {
        return CliOutcome::fail(
            CliExit::Failed, args[1] +
                                 " is a folder; TO is the whole path of the new entry (code " +
                                 *answer->refusal + ")");
    }
    return explainRefusal(args[1], outcome);
}

CliOutcome mv(CloudCli&, const std::vector<std::string>& args) {
    return moveOrCopy(args, false);
}

CliOutcome cp(CloudCli&, const std::vector<std::string>& args) {
    return moveOrCopy(args, true);
}

// Puts a copy of the file at `to`: a new file, or one that replaces the
// regular file there, or the one a link there leads to (the link stays, as
// cp does). Anything else there, and a link that leads nowhere, is said and
// left as it is.
CliOutcome copyOut(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    auto refused = [&](const std::string& why) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot write " + to + ": " + why);
    };
    std::string target = to;
    std::error_code failed;
    fs::file_status there = fs::symlink_status(to, failed);
    if (there.type() == fs::file_type::symlink) {
        there = fs::status(to, failed);
        if (there.type() == fs::file_type::not_found) {
            return refused("it is a link to what is not there");
        }
        if (failed) {
            return refused("it is a link: " + failed.message());
        }
        target = fs::canonical(to, failed).string();
        if (failed) {
            return refused("it is a link: " + failed.message());
        }
    } else if (failed && there.type() != fs::file_type::not_found) {
        return refused(failed.message());
    }
    if (there.type() == fs::file_type::directory) {
        return refused("it is a folder; LOCALFILE is the whole path of the new file");
    }
    if (there.type() != fs::file_type::not_found && there.type() != fs::file_type::regular) {
        return refused(std::string("it is ") + platform::fileKindInWordsAt(target) +
                       ", which is not replaced");
    }
    auto copied = platform::copyFileWhole(from, target, true);
    if (copied.reading) {
        return CliOutcome::fail(CliExit::LocalFile, "cannot read the cached copy " + from + ": " +
                                                        std::strerror(copied.error));
    }
    if (copied.owner) {
        return refused("a copy cannot keep the owner and group of the file there: " +
                       std::string(std::strerror(copied.error)));
    }
    if (!copied.ok()) {
        return refused(std::strerror(copied.error));
    }
    return CliOutcome::done();
}

// Why what `get` or `thumb` fetches of the entry at `path` cannot be
// fetched: a folder, or a file whose upload has not finished, of which the
// service gives no bytes and may never.
CliOutcome fetchable(const std::string& path, const std::shared_ptr<BpFile>& file) {
    if (isFolder(file)) {
        return CliOutcome::fail(CliExit::Failed, path + " is a folder, not a file");
    }
    if (file->isUnsettled()) {
        return CliOutcome::fail(CliExit::Failed,
                                path + " is not finished uploading (an upload cut short, or "
                                       "one still under way); nothing is fetched");
    }
    return CliOutcome::done();
}

CliOutcome get(CloudCli&, const std::vector<std::string>& args) {
    if (auto refused = CloudCli::carriable(args[0]); !refused.ok()) {
        return refused;
    }
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    if (auto refused = fetchable(args[0], file); !refused.ok()) {
        return refused;
    }
    if (!file->mDownloadUrl) {
        return CliOutcome::fail(CliExit::NotFound, args[0] + " has no download address");
    }
    return cli_transfer::current(
        *file, args[0], [&](const std::string& cached) { return copyOut(cached, args[1]); });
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
    if (auto refused = CloudCli::carriable(args[0]); !refused.ok()) {
        return refused;
    }
    std::shared_ptr<BpFile> file;
    auto outcome = property(args[0], &file);
    if (!outcome.ok()) {
        return outcome;
    }
    if (auto refused = fetchable(args[0], file); !refused.ok()) {
        return refused;
    }
    // A thumbnail in the cache is taken as it is: the download of one there
    // would fail.
    BpFileManager layout;
    if (layout.isThumbFileExist(file->mThumbUrl, type)) {
        return copyOut(*layout.getThumbFilePath(file->mThumbUrl, type), args[2]);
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
    outcome = CloudCli::fromDownloadCode(answer->result, "thumbnail");
    if (!outcome.ok() && token->getSystemError() != 0) {
        outcome = CliOutcome::fail(CliExit::LocalFile,
                                   "thumbnail: cannot write into the cache: " +
                                       std::string(std::strerror(token->getSystemError())) +
                                       " (code " + std::to_string(answer->result) + ")");
    }
    // Another run put the same thumbnail in place first: that one serves.
    if (answer->result == BpDownloader::kMoveCode &&
        layout.isThumbFileExist(file->mThumbUrl, type)) {
        outcome = CliOutcome::done();
    }
    if (!outcome.ok()) {
        return outcome;
    }
    if (!token->getPath()) {
        return CliOutcome::fail(CliExit::LocalFile, "the thumbnail has no place in the cache");
    }
    return copyOut(*token->getPath(), args[2]);
}

}  // namespace

KESTROVA_CLI_COMMAND(ls, "ls", "[CLOUDPATH] [PAGE]   (the whole folder; with PAGE, its 16 entries)", 0,
                     2, true, &ls);
KESTROVA_CLI_COMMAND(mkdir, "mkdir", "CLOUDPATH", 1, 1, true, &mkdir);
KESTROVA_CLI_COMMAND(rm, "rm", "CLOUDPATH", 1, 1, true, &rm);
KESTROVA_CLI_COMMAND(mv, "mv", "FROM TO", 2, 2, true, &mv);
KESTROVA_CLI_COMMAND(cp, "cp", "FROM TO", 2, 2, true, &cp);
KESTROVA_CLI_COMMAND(get, "get", "CLOUDPATH LOCALFILE", 2, 2, true, &get);
KESTROVA_CLI_COMMAND(thumb, "thumb", "CLOUDPATH SIZETYPE LOCALFILE", 3, 3, true, &thumb);
