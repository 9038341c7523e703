#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/NetNamespace.h"

namespace testing_support {

// A stand-in service run as a child process that writes "PORT N" as the
// first line of its output once it listens on the port N. The process ends
// with the object.
class StandInProcess {
public:
    // what: the service, as the failure to start names it ("cloud").
    explicit StandInProcess(std::string what) : mWhat(std::move(what)) {}
    ~StandInProcess() { stop(); }
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Runs the command (its first word looked up on PATH) and waits for
    // the port it names; throws when none comes.
    void start(const std::vector<std::string>& command);
    void stop();
    int port() const { return mPort; }

    // The Python script run by Debian's /usr/bin/python3 on a free port of
    // 127.0.0.1, or given a namespace, there on every address of it.
    static std::vector<std::string> pythonOnFreePort(const std::string& script,
                                                     const NetNamespace* ns);

private:
    std::string mWhat;
    pid_t mPid = -1;
    int mPort = 0;
};

}  // namespace testing_support
