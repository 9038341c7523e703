#pragma once

// The names of the notifications of the application object.

// The application came to the front.
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";

// Posted (no object) after the device turned, once the interface has
// followed when it does.
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
