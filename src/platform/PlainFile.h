#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// A file opened only when it is a plain file, without waiting on it: a FIFO
// with no writer would hold an ordinary open for as long as none comes, and
// a device may do something of its own when opened. What is no plain file
// is told from its name before anything is opened, and again from what was
// opened (the name may have changed in between). The descriptor is closed
// with the object unless it was released.
class PlainFile {
public:
    enum class Fault {
        None,
        NotThere,     // nothing can be looked at under the name
        NotAFile,     // something else than a plain file
        Unreadable,   // a plain file that cannot be opened as asked
    };

    enum class Access { Read, Write, ReadWrite };

    // How the name is opened. A link at the name is followed to what it
    // names, or else refused as no plain file (so is a link put there after
    // the look: the open does not follow it either).
    struct Opening {
        Access access = Access::Read;
        // A file missing at the name is made, for its owner alone.
        bool create = false;
        bool followLink = true;
    };

    // For reading, a link followed.
    static PlainFile open(const std::string& path);
    static PlainFile open(const std::string& path, const Opening& how);

    PlainFile() = default;
    ~PlainFile();
    PlainFile(PlainFile&& other) noexcept;
    PlainFile& operator=(PlainFile&& other) noexcept;
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    explicit operator bool() const { return mFd >= 0; }
    Fault fault() const { return mFault; }
    // Why it was not opened: the system's reason where it has one ("No such
    // file or directory", "Permission denied", "Too many levels of symbolic
    // links" for a link refused), else what stands at the name ("it is a
    // folder", fileKindInWords).
    const std::string& why() const { return mWhy; }
    // The same as an errno: the system's own where it has one, else EISDIR
    // for a folder and EINVAL for the rest that is no plain file; 0 when
    // opened.
    int error() const { return mError; }
    int fd() const { return mFd; }
    // What was opened (or, for a fault of the kind, what stands at the name).
    const struct stat& status() const { return mStatus; }
    // The descriptor, now the caller's to close.
    int release();

private:
    int mFd = -1;
    Fault mFault = Fault::None;
    std::string mWhy;
    int mError = 0;
    struct stat mStatus {};
};

}  // namespace platform
