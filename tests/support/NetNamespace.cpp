#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "support/TempDir.h"

namespace testing_support {

namespace {

std::atomic<int> gCounter{0};

}  // namespace

bool NetNamespace::available() {
    int status = -1;
    runCommand("command -v ip >/dev/null 2>&1", &status);
    return ::geteuid() == 0 && status == 0;
}

NetNamespace::NetNamespace()
    : mName("kt" + std::to_string(::getpid()) + "n" + std::to_string(gCounter++)) {
    int status = -1;
    runCommand("ip netns add " + mName + " 2>&1", &status);
    mOk = status == 0 && exec("ip link set lo up");
}

NetNamespace::~NetNamespace() {
    int status = -1;
    runCommand("ip netns del " + mName + " 2>/dev/null", &status);
}

bool NetNamespace::exec(const std::string& command) const {
    int status = -1;
    runCommand("ip netns exec " + mName + " " + command + " 2>&1", &status);
    return status == 0;
}

bool NetNamespace::enter() const {
    int fd = ::open(("/run/netns/" + mName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

}  // namespace testing_support
