// Preloaded into a program, it stands for a home on a network file system
// whose server grants no locks (NFS whose lock service does not run, a CIFS
// mount without lock support): there every flock(2) fails with ENOLCK,
// whatever it asks and however the file was opened.
#include <sys/file.h>

#include <cerrno>

extern "C" {

__attribute__((visibility("default"))) int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
}
