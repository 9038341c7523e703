/*
 * Keeps the subnet and one counting window per source address under a single mutex. The subnet
 * test and the rate bound are separate questions: allow() does not look at the subnet, so a caller
 * wanting both asks both.
 */
#include "peer/ssdp/SsdpSearchGate.h"

#include <arpa/inet.h>

namespace {

constexpr auto kWindow = std::chrono::seconds(1);
// Sources are addresses of the subnet; forget old ones once there are many.
constexpr std::size_t kPruneAbove = 1024;

}  // namespace

void SsdpSearchGate::setSubnet(std::uint32_t address, std::uint32_t netmask) {
    std::scoped_lock lock(mMutex);
    // Host order makes the numeric comparison with the /31 mask valid.
    mAddress = ntohl(address);
    mMask = ntohl(netmask);
}

bool SsdpSearchGate::insideSubnet(std::uint32_t address) const {
    std::scoped_lock lock(mMutex);
    std::uint32_t a = ntohl(address);
    if (mAddress == 0 || (a & mMask) != (mAddress & mMask)) {
        return false;
    }
    // /31 and /32 subnets have no network or broadcast address.
    if (mMask >= 0xFFFFFFFEu) {
        return true;
    }
    std::uint32_t host = a & ~mMask;
    return host != 0 && host != ~mMask;
}

bool SsdpSearchGate::allow(std::uint32_t source, int perSecond) {
    auto now = platform::now();
    std::scoped_lock lock(mMutex);
    if (mWindows.size() > kPruneAbove) {
        std::erase_if(mWindows,
                      [&](const auto& entry) { return now - entry.second.start >= kWindow; });
    }
    Window& window = mWindows[source];
    // A fresh entry has count 0 and starts here. A renewed window also has count 0 but must keep
    // its mark, or a further goodbye could renew it again.
    if ((window.count == 0 && !window.renewed) || now - window.start >= kWindow) {
        window.start = now;
        window.count = 0;
        window.renewed = false;
    }
    if (window.count >= perSecond) {
        return false;
    }
    ++window.count;
    return true;
}

void SsdpSearchGate::renew(std::uint32_t source) {
    auto now = platform::now();
    std::scoped_lock lock(mMutex);
    auto found = mWindows.find(source);
    if (found == mWindows.end()) {
        return;
    }
    Window& window = found->second;
    // With a bound of 3, a source may get 3 replies, say goodbye and get 3 more; another goodbye
    // within that second changes nothing.
    if (window.count == 0 || now - window.start >= kWindow || window.renewed) {
        return;
    }
    window.start = now;
    window.count = 0;
    window.renewed = true;
}
