/*
 * Mounts a tmpfs on a folder and remembers whether that worked, so that the destructor detaches
 * only a mount this object made.
 */
#include "support/SmallDisk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace testing_support {

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes, std::size_t inodes)
    : mFolder(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string options = "size=" + std::to_string(bytes);
    // With 0 the option is left out and the kernel's own default holds; 4096 bytes and 3 inodes
    // give "size=4096,nr_inodes=3".
    if (inodes != 0) {
        options += ",nr_inodes=" + std::to_string(inodes);
    }
    mMounted =
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool SmallDisk::available() {
    return ::geteuid() == 0;
}

SmallDisk::~SmallDisk() {
    if (mMounted) {
        ::umount2(mFolder.c_str(), MNT_DETACH);
    }
}

}  // namespace testing_support
