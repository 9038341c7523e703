#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/NetNamespace.h"

namespace testing_support {

// A local network of network namespaces: a bridge in a namespace of its own
// and one namespace per host, joined to the bridge by a veth pair. Hosts are
// numbered by the last octet of their address (10.213.0.N/24); each has its
// loopback up, its link "eth0" with the hardware address 02:00:00:00:00:NN,
// a route for the multicast range, and permanent neighbour entries for the
// other hosts, so that unicast never waits for address resolution and leaves
// in the order it was sent. Nothing is made in the machine's own namespace;
// everything goes with the object.
class DeviceLan {
public:
    DeviceLan();
    ~DeviceLan();
    DeviceLan(const DeviceLan&) = delete;
    DeviceLan& operator=(const DeviceLan&) = delete;

    bool ok() const { return mOk; }
    // The namespace of the new host, or null when it could not be made.
    const NetNamespace* addHost(int octet);
    const NetNamespace* host(int octet) const;
    // Takes the host's port on the bridge down or up again: with it down
    // the host's packets vanish without an error on either side, as when a
    // device walks out of the network's reach.
    bool setLinkUp(int octet, bool up);
    // Stops the bridge forwarding to and from the host's port, or lets it
    // forward again: the host's link keeps its carrier, so nothing on the
    // host sees a change, while what it sends or is sent meanwhile is lost
    // (a connection's packets are sent again once it forwards).
    bool holdPort(int octet, bool held);

    // Another device takes the host's address, as when one device leaves
    // the network and another is given its address: the host's link takes
    // the newcomer's hardware address (so a device there announces the
    // newcomer's peer id), and the other hosts' neighbour entries follow,
    // as their address resolution would learn it.
    bool newcomerAt(int octet);

    static std::string address(int octet);
    static std::string mac(int octet);
    // The peer id a device on the host announces: its hardware address.
    static std::string peerId(int octet);
    // The same, once a newcomer took the host's address.
    static std::string newcomerMac(int octet);
    static std::string newcomerPeerId(int octet);
    static constexpr const char* kInterface = "eth0";
    static constexpr const char* kBroadcast = "10.213.0.255";
    static constexpr const char* kFirstHost = "10.213.0.1";

private:
    std::unique_ptr<NetNamespace> mBridge;
    std::map<int, std::unique_ptr<NetNamespace>> mHosts;
    bool mOk = false;
};

}  // namespace testing_support
