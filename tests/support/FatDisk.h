#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A FAT file system (vfat or exFAT: no hard links, no files without a
// name) on an image of a few MiB, mounted on a folder (made when missing)
// for the life of the scope: through the kernel where it has the file
// system, else through FUSE (fusefat, exfat-fuse). Unmounted, and the
// image removed, when the scope ends, whatever the test left there.
class FatDisk {
public:
    enum class Kind { Vfat, Exfat };

    FatDisk(const std::filesystem::path& folder, Kind kind);
    ~FatDisk();
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    bool mounted() const { return mMounted; }
    // Why it is not mounted: the commands' own words.
    const std::string& error() const { return mError; }
    // Mounting needs root; a test that needs a FAT disk skips without.
    static bool available();
    static const char* name(Kind kind) { return kind == Kind::Vfat ? "vfat" : "exfat"; }

private:
    std::filesystem::path mFolder;
    std::filesystem::path mImage;
    std::string mLoop;  // the loop device a FUSE exFAT needs
    bool mMounted = false;
    std::string mError;
};

}  // namespace testing_support
