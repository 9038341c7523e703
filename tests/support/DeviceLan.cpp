#include "support/DeviceLan.h"

#include <cstdio>

namespace testing_support {

namespace {

constexpr const char* kBridge = "br0";

std::string hex2(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xFF);
    return text;
}

}  // namespace

DeviceLan::DeviceLan() : mBridge(std::make_unique<NetNamespace>()) {
    mOk = mBridge->ok() &&
          mBridge->exec(std::string("ip link add ") + kBridge + " type bridge mcast_snooping 0") &&
          mBridge->exec(std::string("ip link set ") + kBridge + " up");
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

std::string DeviceLan::peerId(int octet) {
    return "0200000000" + hex2(octet);
}

const NetNamespace* DeviceLan::host(int octet) const {
    auto it = mHosts.find(octet);
    return it == mHosts.end() ? nullptr : it->second.get();
}

bool DeviceLan::setLinkUp(int octet, bool up) {
    return mHosts.contains(octet) &&
           mBridge->exec("ip link set p" + std::to_string(octet) + (up ? " up" : " down"));
}

const NetNamespace* DeviceLan::addHost(int octet) {
    if (!mOk || octet < 1 || octet > 254 || mHosts.contains(octet)) {
        return nullptr;
    }
    auto ns = std::make_unique<NetNamespace>();
    if (!ns->ok()) {
        return nullptr;
    }
    std::string port = "p" + std::to_string(octet);
    bool made = mBridge->exec("ip link add " + port + " type veth peer name " + kInterface +
                              " netns " + ns->name()) &&
                mBridge->exec("ip link set " + port + " master " + kBridge) &&
                mBridge->exec("ip link set " + port + " up") &&
                ns->exec(std::string("ip link set ") + kInterface + " address " + mac(octet)) &&
                ns->exec("ip addr add " + address(octet) + "/24 broadcast " + kBroadcast + " dev " +
                         kInterface) &&
                ns->exec(std::string("ip link set ") + kInterface + " up") &&
                ns->exec(std::string("ip route add 224.0.0.0/4 dev ") + kInterface);
    if (!made) {
        return nullptr;
    }
    for (const auto& [other, otherNs] : mHosts) {
        made = made &&
               ns->exec("ip neigh replace " + address(other) + " lladdr " + mac(other) + " dev " +
                        kInterface + " nud permanent") &&
               otherNs->exec("ip neigh replace " + address(octet) + " lladdr " + mac(octet) +
                             " dev " + kInterface + " nud permanent");
    }
    if (!made) {
        return nullptr;
    }
    return mHosts.emplace(octet, std::move(ns)).first->second.get();
}

}  // namespace testing_support
