#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/NetNamespace.h"

namespace testing_support {

// Sees the UDP datagrams to one port that leave any interface of a test
// namespace, in the order they leave, as a packet capture would.
class PacketCapture {
public:
    struct Datagram {
        std::string destination;  // dotted address
        std::string interfaceName;
        std::string payload;
    };

    PacketCapture(const NetNamespace& ns, int port);
    ~PacketCapture();
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    bool ok() const { return mFd >= 0; }
    // The next outgoing datagram to the port, or none once the bound passed.
    std::optional<Datagram> next(std::chrono::milliseconds bound);

private:
    int mFd = -1;
    int mPort;
    const NetNamespace& mNs;
};

}  // namespace testing_support
