/*
 * Runs a device program inside a test namespace and talks to it in lines: commands go through a
 * socket to its standard input, and its standard output comes back through a pipe. Output enters
 * through readSome(), which cuts it at line feeds and appends each line to mHistory with a flag
 * beside it in mTaken. waitFor() searches those lines and reads more while nothing matches;
 * command() and waitForKind() are built on it. Nothing reads in the background, so output is taken
 * in only while a caller waits.
 */
#include "support/DeviceAgent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "support/DeviceLan.h"

extern char** environ;

namespace testing_support {

namespace {

// Empty fields are kept, so a field's index does not shift: "ok", two tabs and "x" give three
// fields, the middle one empty. A line without tabs gives one field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

}  // namespace

std::string DeviceAgent::devicePath() {
    // A benchmark may run another build of the program (or a profiler
    // wrapped around it) by naming it in the environment.
    const char* other = std::getenv("KESTROVA_DEVICE_PROGRAM");
    // A variable that is set but empty counts as unset.
    return other != nullptr && *other != '\0' ? std::string(other) : KESTROVA_DEVICE_PROGRAM;
}

// Each early return leaves mReady false and the pid and both descriptors at -1, the state in which
// the other methods and the destructor do nothing.
DeviceAgent::DeviceAgent(const NetNamespace& ns, const std::string& nickName,
                         const nlohmann::json& settings, std::vector<std::string> arguments,
                         const std::vector<std::string>& environment,
                         const std::vector<std::string>& launcher, bool control)
    : mControl(control) {
    // Discovery broadcasts: never in the machine's own namespace.
    if (!ns.ok() || ns.isMachineNamespace()) {
        return;
    }
    nlohmann::json all = {{"identity", {{"wifiInterface", DeviceLan::kInterface}}},
                          {"log", {{"target", "stderr"}}}};
    // A merge patch goes key by key through nested objects: settings with another key under "log"
    // keep "target" as it is here, while a null removes a key.
    all.merge_patch(settings);
    std::string settingsFile = (mHome / "settings.json").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the device starts.
    std::ofstream(settingsFile) << all.dump();

    // Input through a socket rather than a pipe: writing to a device that
    // has already left fails instead of raising SIGPIPE in the test.
    int in[2], out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // The copies made at 0 and 1 lose the close-on-exec flag while the originals keep it, so the
    // device holds just these two. Had it inherited in[1] as well, it would never see the end of
    // its own input.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string home = mHome.path().string();
    std::vector<std::string> args = {"ip", "netns", "exec", ns.name()};
    args.insert(args.end(), launcher.begin(), launcher.end());
    args.insert(args.end(),
                {devicePath(), "--home", home, "--settings", settingsFile, "--nickname", nickName});
    if (control) {
        args.push_back("--control");
    }
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> replaced = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        // The name has to match up to the "=": a given "PATH=/x" drops this process's "PATH=/bin"
        // but leaves its "PATHS=/y" in.
        if (std::none_of(environment.begin(), environment.end(), [&](const std::string& given) {
                return given.size() > name.size() && given.compare(0, name.size(), name) == 0 &&
                       given[name.size()] == '=';
            })) {
            replaced.emplace_back(text);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : replaced) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The child's ends are closed here afterwards: while this process held out[1], readSome()
    // could not meet the end of the output.
    int spawned = ::posix_spawnp(&mPid, "ip", &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::shutdown(in[1], SHUT_RD);
    mIn = in[1];
    mOut = out[0];
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        mPid = -1;
        return;
    }
    // When no ready line comes in time, the process may still be running; ok() is then false and
    // the destructor ends it.
    mReady = control ? waitForKind("ready", "").has_value()
                     : waitFor([](const Line& l) {
                           return !l.empty() && l[0].starts_with("this is ");
                       }).has_value();
}

DeviceAgent::~DeviceAgent() {
    if (!mControl) {
        // This has to go before the input is closed, since the end of input does not stop a device
        // that is not under control.
        send("quit");
    }
    closeInput();  // end of input: the device stops and leaves
    // After five seconds the device is killed, and the blocking waitpid() then collects it so that
    // no zombie stays behind.
    if (mPid > 0 && !waitExit(std::chrono::seconds(5))) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    if (mOut >= 0) {
        ::close(mOut);
    }
}

void DeviceAgent::closeInput() {
    if (mIn >= 0) {
        ::close(mIn);
        // With -1 a second call does nothing, and send() fails from here on.
        mIn = -1;
    }
}

std::optional<int> DeviceAgent::waitExit(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!mExit && mPid > 0) {
        int status = 0;
        // A child can be collected once only, so its status is kept in mExit and later calls
        // answer from there.
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            // Death by a signal is told as a shell does it: SIGKILL, number 9, gives 137.
            mExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Reading also lets a device that says much go on.
        if (!readSome(std::chrono::milliseconds(10))) {
            // Once the output has ended readSome() returns at once, and without this pause the
            // loop would spin until the process is gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Whatever it said before it left.
    while (readSome(std::chrono::milliseconds(0))) {
    }
    return mExit;
}

std::vector<DeviceAgent::Line> DeviceAgent::linesOf(const std::string& kind) const {
    std::vector<Line> lines;
    for (const auto& line : mHistory) {
        if (!line.empty() && line[0] == kind) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool DeviceAgent::send(const std::string& line) {
    std::string text = line + "\n";
    return mIn >= 0 &&
           ::send(mIn, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Output still waiting in the pipe has not been read, so it counts as new afterwards.
void DeviceAgent::skipAll() {
    mTaken.assign(mHistory.size(), true);
}

// The reply is matched by the first word alone: "start now" waits for "ok" followed by "start".
// Lines already read are searched too, so an untaken "ok" left by an earlier send() of the same
// verb matches first.
bool DeviceAgent::command(const std::string& line) {
    if (!send(line)) {
        return false;
    }
    std::string verb = line.substr(0, line.find(' '));
    return waitFor([&](const Line& l) { return l.size() >= 2 && l[0] == "ok" && l[1] == verb; })
        .has_value();
}

std::optional<DeviceAgent::Line> DeviceAgent::waitForKind(const std::string& kind,
                                                          const std::string& peerId,
                                                          std::chrono::milliseconds bound) {
    return waitFor(
        [&](const Line& l) {
            return !l.empty() && l[0] == kind &&
                   (peerId.empty() || (l.size() > 1 && l[1] == peerId));
        },
        bound);
}

std::optional<DeviceAgent::Line> DeviceAgent::waitFor(const std::function<bool(const Line&)>& match,
                                                      std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // Kept across the rounds so that each line is tested once per call; the first round covers the
    // whole history, which finds a line that came before the call.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < mHistory.size(); ++checked) {
            if (!mTaken[checked] && match(mHistory[checked])) {
                mTaken[checked] = true;
                return mHistory[checked];
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // When the output has ended this gives up at once instead of waiting out the bound. A
        // bound of zero looks only at lines already read.
        if (left.count() <= 0 || !readSome(left)) {
            return std::nullopt;
        }
    }
}

// True means that bytes came in, not that a line was completed, so callers check the history and
// call again.
bool DeviceAgent::readSome(std::chrono::milliseconds bound) {
    if (mOut < 0) {
        return false;
    }
    pollfd p{mOut, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t n = ::read(mOut, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(mOut);
        mOut = -1;
        return false;
    }
    mPending.append(buffer, static_cast<std::size_t>(n));
    std::size_t feed;
    // A read can end in the middle of a line; the rest stays in mPending until its line feed
    // arrives. mHistory and mTaken must grow together, as waitFor() uses one index for both.
    while ((feed = mPending.find('\n')) != std::string::npos) {
        mHistory.push_back(splitTabs(mPending.substr(0, feed)));
        mTaken.push_back(false);
        mPending.erase(0, feed + 1);
    }
    return true;
}

}  // namespace testing_support
