#pragma once

#include <optional>
#include <string>

#include "platform/SourceStamp.h"

// Whether the file at a path can be sent as it is now: a plain file that
// can be read. It is looked at without waiting on it (a FIFO with no writer
// would hold an ordinary open for as long as none comes), and judged by what
// was opened rather than by the path, which may change in between.
struct SendableFile {
    enum class Fault {
        None,
        NotAFile,    // missing, or something else than a plain file
        Unreadable,  // a plain file that cannot be opened for reading
    };

    Fault fault = Fault::None;
    // Why it cannot be sent: the system's reason where it has one ("No such
    // file or directory", "Permission denied"), else what the path is ("it
    // is a folder").
    std::string why;
    // What was opened, when it can be sent.
    std::optional<platform::SourceStamp> stamp;

    explicit operator bool() const { return fault == Fault::None; }

    static SendableFile check(const std::string& path);
};
