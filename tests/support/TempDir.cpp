/*
 * Holds scopes for a scratch folder, the application's root and its settings, and helpers that run
 * shell commands. The root and the settings are shared by the whole process, so overlapping scopes
 * affect each other: TempHome ends by clearing the root and resetting the settings, whereas
 * ScopedSettings puts back the values it found.
 */
#include "support/TempDir.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/Paths.h"

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the string must be writable and
    // holds the real path afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    mPath = pattern;
}

TempDir::~TempDir() {
    // With an error code given, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
}

TempHome::TempHome() {
    platform::Paths::setRoot(mDir.path());
    platform::Settings::reset();
}

TempHome::~TempHome() {
    // mDir is destroyed after this body, so the root stops pointing at the folder before it is
    // removed.
    platform::Paths::clearRoot();
    platform::Settings::reset();
}

ScopedSettings::ScopedSettings(const std::function<void(platform::Settings&)>& change)
    : mSaved(platform::Settings::current()) {
    platform::Settings::update(change);
}

ScopedSettings::~ScopedSettings() {
    const platform::Settings saved = *mSaved;
    platform::Settings::update([&](platform::Settings& s) { s = saved; });
}

std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return output;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), n);
    }
    // pclose returns a wait status, not an exit code: a shell that exits with 3 gives 3, one ended
    // by a signal gives -1.
    int rc = ::pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return output;
}

CommandRun runCommandApart(const std::string& command, const std::filesystem::path& errFile) {
    CommandRun run;
    // The redirections bind to the last command only: in "a; b" just b would get them, hence the
    // parentheses around a longer one.
    run.out = runCommand(command + " </dev/null 2>" + errFile.string(), &run.status);
    std::ifstream err(errFile, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

pid_t startCommand(const std::string& command) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of signals has no effect without this flag, and an ignored signal stays ignored
    // across exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string line = command;
    char* argv[] = {shell.data(), dashC.data(), line.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

}  // namespace testing_support
