/*
 * Makes and removes network namespaces by running the ip tool through the shell, and finds them
 * again by name under /run/netns. Construction first sweeps leftovers, once in a process, and then
 * creates the namespace. After that, exec and ip start processes in it, while enter and runInside
 * move a thread there.
 */
#include "support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

namespace testing_support {

namespace {

// Tells apart the namespaces of one process: process 812 names its first two kt812n0 and kt812n1.
std::atomic<int> gCounter{0};
std::once_flag gStaleOnce;

constexpr const char* kPrefix = "kt";

// Device and inode together identify a namespace, whatever path leads to it; a path that cannot be
// read counts as different.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa = {};
    struct stat sb = {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool NetNamespace::available() {
    int status = -1;
    runCommand("command -v ip >/dev/null 2>&1", &status);
    return ::geteuid() == 0 && status == 0;
}

NetNamespace::NetNamespace()
    : mName(kPrefix + std::to_string(::getpid()) + "n" + std::to_string(gCounter++)) {
    std::call_once(gStaleOnce, removeStale);
    int status = -1;
    // A failure to bring loopback up also leaves ok() false; the destructor deletes by name either
    // way, so a half-made namespace goes too.
    runCommand("ip netns add " + mName + " 2>&1 && ip -n " + mName + " link set lo up 2>&1",
               &status);
    mOk = status == 0;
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

bool NetNamespace::ip(const std::vector<std::string>& commands) const {
    std::string script;
    for (const auto& command : commands) {
        script += command + "\n";
    }
    // The commands are the test's own: quoted for the shell as one word.
    std::string quoted = "'";
    for (char c : script) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and reopens it: a'b becomes 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    int status = -1;
    runCommand("printf %s " + quoted + " | ip -n " + mName + " -batch - 2>&1", &status);
    return status == 0;
}

bool NetNamespace::enter() const {
    int fd = ::open(("/run/netns/" + mName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // setns moves the calling thread alone, and the descriptor is not needed once it has.
    bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

bool NetNamespace::runInside(const std::function<void()>& function) const {
    bool entered = false;
    // The namespace change ends with the thread, so nothing has to be switched back. Joining
    // before the return keeps the captured references valid.
    std::thread inside([&] {
        entered = enter();
        if (entered) {
            function();
        }
    });
    inside.join();
    return entered;
}

bool NetNamespace::isMachineNamespace() const {
    // The machine's namespace is init's; the binary's is its main
    // thread's, which its main chose before any test ran and no test
    // thread changes.
    return sameFile("/run/netns/" + mName, "/proc/1/ns/net") ||
           sameFile("/run/netns/" + mName, "/proc/" + std::to_string(::getpid()) + "/ns/net");
}

void NetNamespace::removeStale() {
    std::istringstream list(runCommand("ip netns list 2>/dev/null"));
    std::string line;
    while (std::getline(list, line)) {
        // Ours are named PREFIX, the process id, "n", a counter.
        std::string name = line.substr(0, line.find(' '));
        std::string_view rest(name);
        if (!rest.starts_with(kPrefix)) {
            continue;
        }
        rest.remove_prefix(std::string_view(kPrefix).size());
        std::size_t n = rest.find('n');
        auto digits = [](std::string_view t) {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // For kt812n3 the rest is "812n3" and n is 3, giving "812" and "3"; both must be plain
        // digits, so that other namespaces starting with the prefix are left alone.
        if (n == std::string_view::npos || !digits(rest.substr(0, n)) ||
            !digits(rest.substr(n + 1))) {
            continue;
        }
        if (::access(("/proc/" + std::string(rest.substr(0, n))).c_str(), F_OK) == 0) {
            continue;  // its process still runs
        }
        runCommand("ip netns del " + name + " 2>/dev/null");
    }
}

}  // namespace testing_support
