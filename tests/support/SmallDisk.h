#pragma once

#include <cstddef>
#include <filesystem>

namespace testing_support {

// A tmpfs of a few bytes mounted on a folder (made when missing) for the
// life of the scope, so that writes into it run out of room: detached when
// the scope ends, whatever the test left in it or still holds open. With
// `inodes`, it holds at most that many files and folders (its own folder
// counted): making one more runs out of room too.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes, std::size_t inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mMounted; }
    // Mounting needs root; a test that needs a small disk skips without.
    static bool available();

private:
    std::filesystem::path mFolder;
    bool mMounted = false;
};

}  // namespace testing_support
