#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

#include "platform/Settings.h"

namespace testing_support {

// A fresh folder, removed with everything in it when the scope ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

private:
    std::filesystem::path mPath;
};

// Points the application's folders (home, documents, config, temporary) at
// a fresh temporary folder for the life of the scope, with the compiled
// settings in force.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& root() const { return mDir.path(); }

private:
    TempDir mDir;
};

// Changes settings for the life of the scope and restores them after.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::function<void(platform::Settings&)>& change);
    ~ScopedSettings();
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    std::shared_ptr<const platform::Settings> mSaved;
};

// Runs a shell command and returns its standard output; sets status to its
// exit code when given.
std::string runCommand(const std::string& command, int* status = nullptr);

// What a command wrote on each of its streams, and its exit code.
struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs a shell command (a simple one, or one in parentheses) with its
// standard input empty, its standard error through `errFile`.
CommandRun runCommandApart(const std::string& command, const std::filesystem::path& errFile);

// Starts a shell command beside the test, its SIGINT and SIGTERM at their
// defaults (a shell's own background jobs ignore SIGINT, and a test that
// sends one means it to end the command); its pid for kill() and
// waitpid(), or -1 when it could not start.
pid_t startCommand(const std::string& command);

}  // namespace testing_support
