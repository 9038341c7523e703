#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/Clock.h"

// Decides which search requests get a reply: only those from addresses of
// the device's own subnet, and at most a few per source address a second,
// so that the receiver cannot be made to send datagrams off the local
// network or to flood one address.
class SsdpSearchGate {
public:
    // The device's address and its subnet mask, network byte order. With no
    // address nothing is inside the subnet.
    void setSubnet(std::uint32_t address, std::uint32_t netmask);
    // An address of the subnet other than the subnet's own and its broadcast
    // address.
    bool insideSubnet(std::uint32_t address) const;
    // True, and counted, when a reply to the source may go now.
    bool allow(std::uint32_t source, int perSecond);
    // A device at the source said goodbye: the searches of its next run
    // are counted afresh, also within the second of the last run's. Once a
    // window, so that goodbyes cannot lift the bound.
    void renew(std::uint32_t source);

private:
    struct Window {
        platform::Clock::time_point start;
        int count = 0;
        bool renewed = false;  // the window began at a goodbye
    };

    mutable std::mutex mMutex;
    std::uint32_t mAddress = 0;  // host byte order
    std::uint32_t mMask = 0;
    std::map<std::uint32_t, Window> mWindows;
};
