/*
 * Runs a shell command on a new pseudo-terminal and gathers all its output in mShown. readSome
 * does the reading, and waitFor and finish call it until a deadline. mClosed records that reading
 * has come to its end, and mReaped that finish has waited for the process, so that the destructor
 * does not signal an id the system may have given to another.
 */
#include "support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

PseudoTerminal::PseudoTerminal(const std::string& command, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&mMaster, nullptr, nullptr, &size);
    if (pid == 0) {
        // What the test process set aside for itself is not the command's.
        sigset_t none;
        // Blocked and ignored signals stay so across exec; without this reset a typed ^C might not
        // reach the command.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    mPid = pid;
    if (pid < 0) {
        mMaster = -1;
        return;
    }
    // Commands the test starts later do not hold the terminal.
    ::fcntl(mMaster, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
    // forkpty makes the child a session leader, so its process id is also its group's and the
    // negative id reaches the whole group.
    if (mPid > 0 && !mReaped) {
        ::kill(-mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    if (mMaster >= 0) {
        ::close(mMaster);
    }
}

// True means that reading may go on, not that text arrived: an interrupted poll or read returns
// true as well.
bool PseudoTerminal::readSome(std::chrono::steady_clock::time_point deadline) {
    if (mClosed || mMaster < 0) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd ready{mMaster, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0) {
        return errno == EINTR;
    }
    if (polled == 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
    if (n > 0) {
        mShown.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR) {
        return true;
    }
    // EIO: every descriptor of the command's side is closed.
    mClosed = true;
    return false;
}

bool PseudoTerminal::waitFor(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Searches everything shown so far, so text that came before the call matches at once, and so
    // does text split over two reads.
    while (mShown.find(text) == std::string::npos) {
        if (!readSome(deadline)) {
            return mShown.find(text) != std::string::npos;
        }
    }
    return true;
}

bool PseudoTerminal::type(const std::string& keys) {
    return mMaster >= 0 &&
           ::write(mMaster, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

int PseudoTerminal::finish(std::chrono::milliseconds bound) {
    if (mPid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Reading on also keeps the command from blocking on a full terminal buffer.
    while (readSome(deadline)) {
    }
    // On a timeout the group is killed first, or the wait below would last as long as the command.
    if (!mClosed) {
        ::kill(-mPid, SIGKILL);
    }
    int status = 0;
    ::waitpid(mPid, &status, 0);
    mReaped = true;
    // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS: exit code 3
    // arrives as 768.
    return mClosed ? status : -1;
}

}  // namespace testing_support
