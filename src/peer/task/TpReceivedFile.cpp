#include "peer/task/TpReceivedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "peer/PeerFileName.h"
#include "peer/TpFileManager.h"
#include "platform/Log.h"

namespace {

constexpr mode_t kFileMode = 0600;

}  // namespace

std::unique_ptr<TpReceivedFile> TpReceivedFile::create(const std::string& localPath,
                                                       std::uint64_t size) {
    std::filesystem::path path(localPath);
    std::string folder = path.parent_path().string();
    std::string name = path.filename().string();
    if (folder.empty() || !isSafeFileName(name)) {
        platform::logf("TpReceivedFile: no safe file name in \"%s\"", localPath.c_str());
        return nullptr;
    }
    // The folder is opened without following a link, and the file inside it
    // through that descriptor: a link put in the place of either cannot
    // send the bytes elsewhere. The folder is made only when it is missing.
    auto openFolder = [&folder] {
        return HttpFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    HttpFd dir = openFolder();
    if (!dir.valid() && errno == ENOENT) {
        TpFileManager::mkDir(folder);
        dir = openFolder();
    }
    if (!dir.valid()) {
        platform::logf("TpReceivedFile: cannot open the folder of \"%s\" (%d)", localPath.c_str(),
                       errno);
        return nullptr;
    }
    // Non-blocking so that a FIFO in the file's place cannot hold the
    // thread; it is then refused as not a regular file. An older regular
    // file of the name is emptied as it opens (a FIFO or a terminal ignores
    // the truncation), and the flag, which writes to a regular file do not
    // heed, stays.
    HttpFd file(::openat(dir.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         kFileMode));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        platform::logf("TpReceivedFile: cannot create \"%s\" (%d)", localPath.c_str(), errno);
        return nullptr;
    }
    return std::make_unique<TpReceivedFile>(Passkey{}, std::move(file), size);
}

bool TpReceivedFile::write(std::string_view data) {
    if (mFailed) {
        return false;
    }
    std::uint64_t room = mSize - mWritten;
    if (data.size() > room) {
        data = data.substr(0, static_cast<std::size_t>(room));
        mFailed = true;  // more than was announced: the file cannot be whole
    }
    while (!data.empty()) {
        ssize_t n = ::write(mFd.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            platform::logf("TpReceivedFile: write failed (%d)", errno);
            mFailed = true;
            return false;
        }
        mWritten += static_cast<std::uint64_t>(n);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return !mFailed;
}
