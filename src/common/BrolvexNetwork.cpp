/*
 * Turns the platform's reachability flags for one target into a status code and tells observers
 * when the flags change. The static factories build the target and hand out shared ownership,
 * which the notifier depends on. Status queries read fresh flags each time, while startNotifier
 * stores a baseline so that checkForChange posts only on a real difference. The local Wi-Fi
 * monitor uses the same path but a different flag test, chosen by mLocalWiFiRef.
 */
#include "common/BrolvexNetwork.h"

#include <arpa/inet.h>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

std::shared_ptr<BrolvexNetwork> BrolvexNetwork::brolvexNetworkWithHostName(
    const std::string& hostName) {
    if (hostName.empty()) {
        return nullptr;
    }
    return std::shared_ptr<BrolvexNetwork>(
        new BrolvexNetwork(platform::ReachabilityTarget::host(hostName)));
}

std::shared_ptr<BrolvexNetwork> BrolvexNetwork::brolvexNetworkWithAddress(
    const sockaddr_in& address) {
    if (address.sin_family != AF_INET) {
        return nullptr;
    }
    return std::shared_ptr<BrolvexNetwork>(
        new BrolvexNetwork(platform::ReachabilityTarget::ipv4(address.sin_addr.s_addr)));
}

std::shared_ptr<BrolvexNetwork> BrolvexNetwork::brolvexNetworkForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return brolvexNetworkWithAddress(zero);
}

std::shared_ptr<BrolvexNetwork> BrolvexNetwork::brolvexNetworkForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    // Socket addresses are held in network byte order, hence htonl.
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
    auto monitor = brolvexNetworkWithAddress(linkLocal);
    if (monitor) {
        monitor->mLocalWiFiRef = true;
    }
    return monitor;
}

BrolvexNetwork::BrolvexNetwork(platform::ReachabilityTarget target) : mTarget(std::move(target)) {}

BrolvexNetwork::~BrolvexNetwork() {
    stopNotifier();
}

std::optional<std::uint32_t> BrolvexNetwork::readFlags() const {
    return platform::ReachabilitySource::current()->flags(mTarget);
}

bool BrolvexNetwork::startNotifier() {
    // The monitor owns the watch, so a shared pointer in the callback could keep the monitor alive
    // through its own watch. The weak one lets it go, and a late callback then does nothing.
    std::weak_ptr<BrolvexNetwork> weak = weak_from_this();
    mWatch =
        platform::ReachabilitySource::current()->watchChanges(platform::RunLoop::current(), [weak] {
            if (auto self = weak.lock()) {
                self->checkForChange();
            }
        });
    if (!mWatch) {
        return false;
    }
    // The baseline for checkForChange; with none, the first callback could post although nothing
    // had changed.
    mLastFlags = readFlags();
    return true;
}

void BrolvexNetwork::stopNotifier() {
    mWatch.reset();
}

void BrolvexNetwork::checkForChange() {
    std::optional<std::uint32_t> flags = readFlags();
    // Flags that become unreadable, or readable again, also differ here and are posted.
    if (flags == mLastFlags) {
        return;
    }
    mLastFlags = flags;
    platform::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification,
                                                       shared_from_this());
}

int BrolvexNetwork::currentBrolvexNetworkStatus() const {
    std::optional<std::uint32_t> flags = readFlags();
    if (!flags) {
        // Unreadable flags count as not reachable here, while connectionRequired answers false for
        // them.
        return NotReachable;
    }
    return mLocalWiFiRef ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool BrolvexNetwork::connectionRequired() const {
    std::optional<std::uint32_t> flags = readFlags();
    return flags && (*flags & platform::kReachabilityConnectionRequired);
}

int BrolvexNetwork::networkStatusForFlags(std::uint32_t f) {
    using namespace platform;
    if (!(f & kReachabilityReachable)) {
        return NotReachable;
    }
    constexpr std::uint32_t kCellularReady =
        kReachabilityReachable | kReachabilityTransientConnection | kReachabilityIsWWAN;
    // All three bits must be set; a reachable target lacking one of them goes on to the Wi-Fi
    // tests.
    if ((f & kCellularReady) == kCellularReady) {
        return (f & kReachabilityConnectionRequired) ? ReachableViaWWANNeedsConnection
                                                     : ReachableViaWWAN;
    }
    if (!(f & kReachabilityConnectionRequired)) {
        return ReachableViaWiFi;
    }
    // A connection still to be made counts as Wi-Fi if traffic or demand can bring it up unaided:
    // Reachable, ConnectionRequired and ConnectionOnDemand give ReachableViaWiFi, but with
    // InterventionRequired added they give NotReachable.
    if ((f & (kReachabilityConnectionOnTraffic | kReachabilityConnectionOnDemand)) &&
        !(f & kReachabilityInterventionRequired)) {
        return ReachableViaWiFi;
    }
    return NotReachable;
}

int BrolvexNetwork::localWiFiStatusForFlags(std::uint32_t f) {
    using namespace platform;
    constexpr std::uint32_t kDirect = kReachabilityIsDirect | kReachabilityReachable;
    return (f & kDirect) == kDirect ? ReachableViaWiFi : NotReachable;
}
