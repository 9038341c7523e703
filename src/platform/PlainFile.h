#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// A file opened for reading only when it is a plain file, without waiting
// on it: a FIFO with no writer would hold an ordinary open for as long as
// none comes, and a device may do something of its own when opened. What
// is no plain file is told from its name before anything is opened, and
// again from what was opened (the name may have changed in between). The
// descriptor is closed with the object unless it was released.
class PlainFile {
public:
    enum class Fault {
        None,
        NotThere,     // nothing can be looked at under the name
        NotAFile,     // something else than a plain file
        Unreadable,   // a plain file that cannot be opened for reading
    };

    static PlainFile open(const std::string& path);

    PlainFile() = default;
    ~PlainFile();
    PlainFile(PlainFile&& other) noexcept;
    PlainFile& operator=(PlainFile&& other) noexcept;
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    explicit operator bool() const { return mFd >= 0; }
    Fault fault() const { return mFault; }
    // Why it was not opened: the system's reason where it has one ("No such
    // file or directory", "Permission denied"), else what stands at the
    // name ("it is a folder", fileKindInWords).
    const std::string& why() const { return mWhy; }
    int fd() const { return mFd; }
    // What was opened (or, for a fault of the kind, what stands at the name).
    const struct stat& status() const { return mStatus; }
    // The descriptor, now the caller's to close.
    int release();

private:
    int mFd = -1;
    Fault mFault = Fault::None;
    std::string mWhy;
    struct stat mStatus {};
};

}  // namespace platform
