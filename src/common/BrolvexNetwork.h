#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/CommonNotifications.h"
#include "platform/Reachability.h"

// Network status codes.
enum BrolvexNetworkStatus : int {
    NotReachable = 0,
    ReachableViaWiFi = 1,
    ReachableViaWWANNeedsConnection = 2,
    ReachableViaWWAN = 3,
};

// Watches whether one target can be reached and turns the reachability
// flags into the system's network status codes.
class BrolvexNetwork : public std::enable_shared_from_this<BrolvexNetwork> {
public:
    static std::shared_ptr<BrolvexNetwork> brolvexNetworkWithHostName(const std::string& hostName);
    static std::shared_ptr<BrolvexNetwork> brolvexNetworkWithAddress(const sockaddr_in& address);
    // The internet as a whole (0.0.0.0).
    static std::shared_ptr<BrolvexNetwork> brolvexNetworkForInternetConnection();
    // The link-local network 169.254.0.0, judged by the local Wi-Fi test.
    static std::shared_ptr<BrolvexNetwork> brolvexNetworkForLocalWiFi();

    ~BrolvexNetwork();
    BrolvexNetwork(const BrolvexNetwork&) = delete;
    BrolvexNetwork& operator=(const BrolvexNetwork&) = delete;

    // Watches the target on the calling thread's run loop and posts
    // kNetworkReachabilityChangedNotification there when its flags change.
    bool startNotifier();
    void stopNotifier();

    int currentBrolvexNetworkStatus() const;
    bool connectionRequired() const;

    bool isNotifyOnNetworkChange() const { return mIsNotifyOnNetworkChange; }
    void setIsNotifyOnNetworkChange(bool value) { mIsNotifyOnNetworkChange = value; }

    static int networkStatusForFlags(std::uint32_t flags);
    static int localWiFiStatusForFlags(std::uint32_t flags);

private:
    explicit BrolvexNetwork(platform::ReachabilityTarget target);
    std::optional<std::uint32_t> readFlags() const;
    void checkForChange();

    platform::ReachabilityTarget mTarget;
    bool mLocalWiFiRef = false;
    bool mIsNotifyOnNetworkChange = false;
    std::unique_ptr<platform::ReachabilityWatch> mWatch;
    std::optional<std::uint32_t> mLastFlags;
};
