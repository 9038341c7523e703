#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What a file to send was when it was offered: the file system's and the
// file's own number, its size, and when its bytes and its record last
// changed. A file whose stamp differs later is no longer the one offered
// (written, cut, replaced, moved or removed meanwhile) and is not sent as
// it, for the receiver would keep a mix of old and new bytes under the name.
struct SourceStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const SourceStamp&) const = default;

    // The stamp of the file at the path (links followed); none with the
    // errno value in `error` when it cannot be looked at.
    static std::optional<SourceStamp> ofPath(const std::string& path, int* error = nullptr);
    static std::optional<SourceStamp> ofDescriptor(int fd);
};

// What a sender says of a file that is no longer the one it offered.
inline constexpr const char* kSourceChangedText = "changed while it was sent";

// Why the file at the path is not the one offered under the stamp: the
// system's reason when it cannot be looked at ("No such file or
// directory"), kSourceChangedText when it changed; empty when it is the
// same file.
std::string sourceFault(const std::string& path, const SourceStamp& offered);

}  // namespace platform
