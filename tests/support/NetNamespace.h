#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A network namespace of this test run: created with `ip netns add` under a
// name unique to the process, loopback up, deleted when the object goes.
// Needs root; available() says whether namespaces can be made here. The
// first namespace a process makes also removes namespaces that test
// processes now dead left behind (a crash skips destructors). The
// namespace the whole test binary runs in is another, made by its main
// without a name (support/OwnNetwork.h).
class NetNamespace {
public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    static bool available();

    const std::string& name() const { return mName; }
    bool ok() const { return mOk; }
    // Runs a command inside the namespace ("ip netns exec NAME ..."); true on status 0.
    bool exec(const std::string& command) const;
    // Runs ip commands in the namespace, each without its leading "ip"
    // ("link set eth0 up"), all in one ip process (ip -n NAME -batch), which
    // stops at the first that fails; true when all succeeded. A shell and
    // two ip processes for each command made most of a namespace test's
    // set-up time.
    bool ip(const std::vector<std::string>& commands) const;
    // Moves the calling thread into the namespace; sockets it opens from now
    // on belong there. False when that failed.
    bool enter() const;
    // Runs the function on a thread of its own inside the namespace, so the
    // caller stays where it is; sockets the function opens stay in the
    // namespace. False (nothing run) when the thread could not enter.
    bool runInside(const std::function<void()>& function) const;
    // True when this is in fact no namespace apart: the machine's (init's),
    // or the one the whole test binary runs in (its main thread's; the
    // machine's without root), where what a test runs is not kept apart.
    bool isMachineNamespace() const;

    // Deletes the namespaces of this naming whose process is gone.
    static void removeStale();

private:
    std::string mName;
    bool mOk = false;
};

}  // namespace testing_support
