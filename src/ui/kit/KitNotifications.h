#pragma once

// The names of the notifications of the application object.

// The application came to the front.
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";

// The application is about to leave the front (its window is hidden or
// minimised).
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";

// Posted (no object) after the device turned, once the interface has
// followed when it does.
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

// Posted (no object) when the volume of the application's sound changes.
inline constexpr const char* kSystemVolumeDidChangeNotification =
    "AVSystemController_SystemVolumeDidChangeNotification";

// The application went to the background (its window hidden or
// minimised), after it resigned active.
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";

// A movie player's playback finished (the player is the sender); the user
// info holds why under the reason key: 0 ended, 1 error, 2 the user left.
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification =
    "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* kMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
