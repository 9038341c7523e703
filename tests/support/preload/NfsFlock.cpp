// Preloaded into a program, it stands for a home on NFS (or on a CIFS mount
// that emulates flock(2) the same way): there flock is carried out as a
// lock of the whole file through fcntl(2), which takes an exclusive lock
// only on a descriptor open for writing and a shared one only on one open
// for reading, and refuses any other with EBADF. Every lock the rule lets
// through goes to the kernel as it came.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

__attribute__((visibility("default"))) int flock(int fd, int operation) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    const int access = flags & O_ACCMODE;
    if (((operation & LOCK_EX) != 0 && access == O_RDONLY) ||
        ((operation & LOCK_SH) != 0 && access == O_WRONLY)) {
        errno = EBADF;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}
}
