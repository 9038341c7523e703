#pragma once

// The names of the notifications of the application object.

// The application came to the front.
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
