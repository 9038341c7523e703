#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace testing_support {

// One device: the device program (tools/kestrova-device) running under
// control inside a test namespace, with a home folder of its own. Commands
// go to its standard input as lines, and what it reports comes back as
// lines of tab-separated fields. It never starts in the machine's own
// namespace; it ends when its input ends (or its own work is done).
class DeviceAgent {
public:
    // One reported line split at its tabs: the first field is the kind
    // ("ready", "met", "updated", "missed", "ok", "table", "peer", "offer",
    // "task", "progress", "file", "notice", "result", "exit", ...).
    using Line = std::vector<std::string>;

    // settings: overrides of the compiled settings, merged over the ones
    // every device gets (the namespace's link as the Wi-Fi interface).
    // arguments: the program's options beyond its home, settings, nickname
    // and control; by default discovery waits for the "start" command.
    // environment: NAME=VALUE entries that replace those of this process.
    // launcher: a program and its words that start the device in the
    // namespace (prlimit, say); it must run the device in its own process,
    // so that pid() stays the device's. control false: the device says what
    // it says to people, a line as one field (its ready line begins "this
    // is "), and the end of its input does not end it ("quit" does).
    DeviceAgent(const NetNamespace& ns, const std::string& nickName,
                const nlohmann::json& settings = nlohmann::json::object(),
                std::vector<std::string> arguments = {"--no-discover"},
                const std::vector<std::string>& environment = {},
                const std::vector<std::string>& launcher = {}, bool control = true);
    ~DeviceAgent();
    DeviceAgent(const DeviceAgent&) = delete;
    DeviceAgent& operator=(const DeviceAgent&) = delete;

    // Started and ready to take commands.
    bool ok() const { return mReady; }
    // Sends a command and waits for its "ok" line.
    bool command(const std::string& line);
    // Sends a command without waiting.
    bool send(const std::string& line);
    // Marks every line read so far as taken.
    void skipAll();
    // The first line not yet taken that matches, waiting up to the bound;
    // lines before it that do not match stay for later calls.
    std::optional<Line> waitFor(const std::function<bool(const Line&)>& match,
                                std::chrono::milliseconds bound = std::chrono::seconds(10));
    std::optional<Line> waitForKind(const std::string& kind, const std::string& peerId,
                                    std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Every line read so far, taken or not.
    const std::vector<Line>& history() const { return mHistory; }
    // Every line read so far of that kind.
    std::vector<Line> linesOf(const std::string& kind) const;
    // Ends the input (under control the device then leaves).
    void closeInput();
    // The exit status once the program has ended (reading what it still
    // said), or none when it still runs after the bound.
    std::optional<int> waitExit(std::chrono::milliseconds bound = std::chrono::seconds(20));
    // The device's home folder.
    const std::filesystem::path& home() const { return mHome.path(); }
    // The program's process.
    pid_t pid() const { return mPid; }

    // The program run: $KESTROVA_DEVICE_PROGRAM when set, else this build's.
    static std::string devicePath();

private:
    bool readSome(std::chrono::milliseconds bound);

    TempDir mHome;
    pid_t mPid = -1;
    std::optional<int> mExit;
    int mIn = -1;
    int mOut = -1;
    std::string mPending;
    std::vector<Line> mHistory;
    std::vector<bool> mTaken;
    bool mReady = false;
    bool mControl = true;
};

}  // namespace testing_support
