#include "peer/SendableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What a path is when it is no plain file; empty for a plain file.
const char* kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "";
    }
    if (S_ISDIR(mode)) {
        return "it is a folder";
    }
    if (S_ISFIFO(mode)) {
        return "it is a FIFO (a named pipe)";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "it is a device";
    }
    if (S_ISSOCK(mode)) {
        return "it is a socket";
    }
    return "it is not a plain file";
}

SendableFile refused(SendableFile::Fault fault, std::string why) {
    SendableFile result;
    result.fault = fault;
    result.why = std::move(why);
    return result;
}

}  // namespace

SendableFile SendableFile::check(const std::string& path) {
    // What is no plain file is told as such without being opened: opening a
    // device may do something of its own.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return refused(Fault::NotAFile, std::strerror(errno));
    }
    if (const char* kind = kindOf(named.st_mode); *kind != '\0') {
        return refused(Fault::NotAFile, kind);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return refused(Fault::Unreadable, std::strerror(errno));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        int error = errno;
        ::close(fd);
        return refused(Fault::Unreadable, std::strerror(error));
    }
    SendableFile result;
    if (const char* kind = kindOf(opened.st_mode); *kind != '\0') {
        result = refused(Fault::NotAFile, kind);
    } else {
        result.stamp = platform::SourceStamp::ofDescriptor(fd);
    }
    ::close(fd);
    return result;
}
