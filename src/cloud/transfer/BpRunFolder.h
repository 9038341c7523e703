#pragma once

#include <string>
#include <string_view>

#include "common/Text.h"

// A folder of this process's own in the cache's root
// ("{root}.kestrova-cloud-XXXXXX"), where downloads write their bodies
// until they are whole and the command-line client fetches its copies. It
// lies beside the cache's mirror of the drive, so nothing in it ever takes
// the name of a cached copy, and it is held under a lock (of a file in it,
// "run.lock", open for reading and writing, which network file systems
// lock too) for as long as the process lives: a process that ended however
// it ended (a signal, a power cut) let go of its lock, so a folder whose
// lock can be taken is a leftover, whoever made it (a process id may be
// another's by now, or one of another namespace). Any thread.
class BpRunFolder {
public:
    BpRunFolder() = delete;

    static constexpr const char* kPrefix = ".kestrova-cloud-";

    // The folder in the current cache root, made and locked at its first
    // use; none when it cannot be made or locked (errno the system's
    // reason, *why, when given, what failed in words with that reason).
    static Text path(std::string* why = nullptr);
    // A path in it that no other caller of this process is given: a
    // number, then the suffix.
    static Text freshPath(std::string_view suffix, std::string* why = nullptr);
    // The drive takes names and paths longer than the cache's file system
    // holds (a name over 255 bytes, a path over 4096): whether a file that
    // could not be put at its path in the cache for this reason (an errno)
    // is one of them. Such a file is given from this folder instead and the
    // cache keeps no copy, which the log says once for cloudPath.
    static bool cacheCannotHold(int error, const std::string& cloudPath);
    // A fresh path here for such a file, ending in as much of its name as
    // the file system takes, cut between characters, its extension kept:
    // a program it is handed to knows its kind, a person its name.
    static Text freshPathNamed(std::string_view name, std::string* why = nullptr);
    // Removes the folders of processes that ended, and the files older
    // versions left in the cache root under the prefix.
    static void removeLeftovers();
    // Removes this process's folder with what it holds (at the end of a
    // run that fetches nothing more).
    static void removeOwn();
};
