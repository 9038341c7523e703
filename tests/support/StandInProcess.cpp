/*
 * Forks a child whose standard output is a pipe and reads that pipe up to the first line feed to
 * learn the port. The pid kept from the fork is what stop() ends and reaps. A child that names no
 * port goes through stop() before start() throws, so it does not outlive the failure.
 */
#include "support/StandInProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr int kStandInStartMs = 20000;

}  // namespace

void StandInProcess::start(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both ends out of the executed program; the copy that dup2 makes on standard
    // output does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("fork failed");
    }
    mPid = pid;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStandInStartMs);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        // Each wait lasts at most 200 ms, so the deadline is checked again even while the child
        // stays silent.
        if (::poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char buffer[64];
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
        stop();
        throw std::runtime_error("the stand-in " + mWhat + " service did not start");
    }
    // From "PORT 8080\n" this takes "8080\n", and stoi stops at the line feed.
    mPort = std::stoi(line.substr(5));
}

void StandInProcess::stop() {
    if (mPid > 0) {
        ::kill(mPid, SIGTERM);
        ::waitpid(mPid, nullptr, 0);
        // Makes a second stop(), such as the destructor's, do nothing.
        mPid = -1;
    }
}

std::vector<std::string> StandInProcess::pythonOnFreePort(const std::string& script,
                                                          const NetNamespace* ns) {
    if (ns == nullptr) {
        return {"/usr/bin/python3", script, "--port", "0"};
    }
    return {"ip",     "netns", "exec", ns->name(), "/usr/bin/python3", script, "--port", "0",
            "--bind", "0.0.0.0"};
}

}  // namespace testing_support
