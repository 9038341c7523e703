/*
 * Makes a file system image beside the folder and mounts it there with shell commands: by the
 * kernel, by fusefat, or by exfat-fuse on a loop device. A step that fails leaves its output in
 * mError and mMounted false. The destructor goes backwards through what was set up: mount, loop
 * device, image.
 */
#include "support/FatDisk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/TempDir.h"

namespace testing_support {

namespace {

// Single quotes keep the shell from reading anything inside them; a quote in the text closes them,
// adds an escaped quote and opens them again, so it's becomes 'it'\''s'.
std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Whether the kernel mounts the file system itself.
bool kernelHas(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    std::string all(std::istreambuf_iterator<char>(in), {});
    // The tab and the line feed make the whole name match, so "fat" is not found in "vfat".
    return all.find("\t" + type + "\n") != std::string::npos;
}

}  // namespace

FatDisk::FatDisk(const std::filesystem::path& folder, Kind kind)
    : mFolder(folder), mImage(folder.string() + ".img") {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string type = name(kind);
    const std::string image = shellWord(mImage.string());
    const std::string at = shellWord(mFolder.string());
    int status = -1;
    // The order of the redirections matters: errors go to the captured output first, then the
    // normal output is dropped, so mError holds the error text alone.
    mError = runCommand("truncate -s 16M " + image + " && " +
                            (kind == Kind::Vfat ? "mkfs.vfat " : "mkfs.exfat ") + image +
                            " 2>&1 >/dev/null",
                        &status);
    if (status != 0) {
        mError = "cannot make the " + type + " image: " + mError;
        return;
    }
    std::string mount;
    if (kernelHas(type)) {
        mount = "mount -t " + type + " -o loop " + image + " " + at;
    } else if (kind == Kind::Vfat) {
        mount = "fusefat -o rw+ " + image + " " + at;
    } else {
        // Here the normal output is wanted, as it names the loop device. On failure the same
        // string holds the error text and is cleared below, so that the destructor does not try to
        // detach it.
        mLoop = runCommand("losetup -f --show " + image + " 2>&1", &status);
        while (!mLoop.empty() && mLoop.back() == '\n') {
            mLoop.pop_back();
        }
        if (status != 0) {
            mError = "cannot attach the exfat image: " + mLoop;
            mLoop.clear();
            return;
        }
        mount = "mount.exfat-fuse " + shellWord(mLoop) + " " + at;
    }
    mError = runCommand(mount + " 2>&1 >/dev/null", &status);
    mMounted = status == 0;
    if (!mMounted) {
        mError = "cannot mount the " + type + " image (" + mount + "): " + mError;
    }
}

bool FatDisk::available() {
    return ::geteuid() == 0;
}

FatDisk::~FatDisk() {
    // A plain unmount fails while something in the file system is in use; the detaching one takes
    // it out of the tree at once and completes when the last use ends.
    if (mMounted) {
        // A FUSE daemon ends once its file system is unmounted.
        if (::umount2(mFolder.c_str(), 0) != 0) {
            ::umount2(mFolder.c_str(), MNT_DETACH);
        }
    }
    if (!mLoop.empty()) {
        runCommand("losetup -d " + shellWord(mLoop) + " 2>/dev/null");
    }
    std::error_code ignored;
    std::filesystem::remove(mImage, ignored);
}

}  // namespace testing_support
