/*
 * Builds a network out of namespaces by running ip and bridge commands inside them. The
 * constructor makes the bridge, addHost() joins hosts to it, and the remaining methods change a
 * host's port or hardware address. The octet N settles a host's whole identity: its address,
 * hardware address, peer id and the name pN of its port on the bridge. A host enters mHosts only
 * after its commands have succeeded, and the methods that change a host refuse an octet not found
 * there.
 */
#include "support/DeviceLan.h"

#include <cstdio>
#include <vector>

namespace testing_support {

namespace {

constexpr const char* kBridge = "br0";

// The mask keeps the value to two digits, which with the end mark fill the buffer: 200 gives "c8".
std::string hex2(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

}  // namespace

DeviceLan::DeviceLan() : mBridge(std::make_unique<NetNamespace>()) {
    // With snooping off the bridge floods multicast to its ports instead of choosing them by the
    // group memberships it has seen.
    mOk = mBridge->ok() &&
          mBridge->ip({std::string("link add ") + kBridge + " type bridge mcast_snooping 0",
                       std::string("link set ") + kBridge + " up"});
}

// Deleting a namespace takes its end of every veth pair, and with it the
// other end: hosts first, the bridge last.
DeviceLan::~DeviceLan() {
    mHosts.clear();
    mBridge.reset();
}

std::string DeviceLan::address(int octet) {
    return "10.213.0." + std::to_string(octet);
}

std::string DeviceLan::mac(int octet) {
    return "02:00:00:00:00:" + hex2(octet);
}

// The digits of mac() without the colons; the two must stay in step. Host 10 gives "02000000000a".
std::string DeviceLan::peerId(int octet) {
    return "0200000000" + hex2(octet);
}

std::string DeviceLan::newcomerMac(int octet) {
    return "02:00:00:00:01:" + hex2(octet);
}

std::string DeviceLan::newcomerPeerId(int octet) {
    return "0200000001" + hex2(octet);
}

bool DeviceLan::newcomerAt(int octet) {
    auto host = mHosts.find(octet);
    if (host == mHosts.end() || !host->second->ip({std::string("link set ") + kInterface +
                                                   " address " + newcomerMac(octet)})) {
        return false;
    }
    // Permanent entries are not learned anew, so each other host has to be told: for octet 7 the
    // entry changes from 02:00:00:00:00:07 to 02:00:00:00:01:07.
    for (const auto& [other, otherNs] : mHosts) {
        if (other != octet &&
            !otherNs->ip({"neigh replace " + address(octet) + " lladdr " + newcomerMac(octet) +
                          " dev " + kInterface + " nud permanent"})) {
            return false;
        }
    }
    return true;
}

const NetNamespace* DeviceLan::host(int octet) const {
    auto it = mHosts.find(octet);
    return it == mHosts.end() ? nullptr : it->second.get();
}

bool DeviceLan::setLinkUp(int octet, bool up) {
    return mHosts.contains(octet) &&
           mBridge->ip({"link set p" + std::to_string(octet) + (up ? " up" : " down")});
}

bool DeviceLan::holdPort(int octet, bool held) {
    // Port state 0 is disabled and 3 is forwarding.
    return mHosts.contains(octet) && mBridge->exec("bridge link set dev p" + std::to_string(octet) +
                                                   " state " + (held ? "0" : "3"));
}

const NetNamespace* DeviceLan::addHost(int octet) {
    // Octets 0 and 255 are the network's own and its broadcast address in a /24.
    if (!mOk || octet < 1 || octet > 254 || mHosts.contains(octet)) {
        return nullptr;
    }
    auto ns = std::make_unique<NetNamespace>();
    if (!ns->ok()) {
        return nullptr;
    }
    std::string port = "p" + std::to_string(octet);
    // The far end is created directly in the host's namespace, so each host can call its link eth0
    // without a clash. The multicast route comes last because the kernel refuses a route over a
    // link that is down.
    bool made = mBridge->ip({"link add " + port + " type veth peer name " + kInterface + " netns " +
                                 ns->name(),
                             "link set " + port + " master " + kBridge, "link set " + port + " up"}) &&
                ns->ip({std::string("link set ") + kInterface + " address " + mac(octet),
                        "addr add " + address(octet) + "/24 broadcast " + kBroadcast + " dev " +
                            kInterface,
                        std::string("link set ") + kInterface + " up",
                        std::string("route add 224.0.0.0/4 dev ") + kInterface});
    if (!made) {
        return nullptr;
    }
    // Entries are needed both ways: the new host gets one for each earlier host, and each earlier
    // host gets one for it. The first host has no neighbours, and the empty list is then not run.
    std::vector<std::string> neighbours;
    for (const auto& [other, otherNs] : mHosts) {
        neighbours.push_back("neigh replace " + address(other) + " lladdr " + mac(other) + " dev " +
                             kInterface + " nud permanent");
        made = made && otherNs->ip({"neigh replace " + address(octet) + " lladdr " + mac(octet) +
                                    " dev " + kInterface + " nud permanent"});
    }
    made = made && (neighbours.empty() || ns->ip(neighbours));
    if (!made) {
        return nullptr;
    }
    return mHosts.emplace(octet, std::move(ns)).first->second.get();
}

}  // namespace testing_support
