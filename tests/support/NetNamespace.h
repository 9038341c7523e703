#pragma once

#include <string>

namespace testing_support {

// A network namespace of this test run: created with `ip netns add` under a
// name unique to the process, loopback up, deleted when the object goes.
// Needs root; available() says whether namespaces can be made here.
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
    // Moves the calling thread into the namespace; sockets it opens from now
    // on belong there. False when that failed.
    bool enter() const;

private:
    std::string mName;
    bool mOk = false;
};

}  // namespace testing_support
