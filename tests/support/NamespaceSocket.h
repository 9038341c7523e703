#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/NetNamespace.h"

namespace testing_support {

// A UDP socket that belongs to a test namespace, bound to a port of any
// address there, for playing a peer or watching the wire. It also tells the
// address each datagram was sent to.
class NamespaceSocket {
public:
    struct Datagram {
        std::string bytes;
        std::string source;       // dotted address
        std::string destination;  // the address it was sent to
    };

    NamespaceSocket(const NetNamespace& ns, int port, bool joinGroup = false);
    ~NamespaceSocket();
    NamespaceSocket(const NamespaceSocket&) = delete;
    NamespaceSocket& operator=(const NamespaceSocket&) = delete;

    bool ok() const { return mFd >= 0; }
    bool send(const std::string& ip, int port, const std::string& bytes);
    // The next datagram, or none once the bound has passed.
    std::optional<Datagram> receive(std::chrono::milliseconds bound);

private:
    int mFd = -1;
};

}  // namespace testing_support
