#pragma once

// The names of the notifications that the common layer posts.

// Posted with the monitor as object whenever its reachability changes.
inline constexpr const char* kNetworkReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";
