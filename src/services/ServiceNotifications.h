#pragma once

// The names of the notifications of the session, the upload queue and the
// application's life.

// An upload of the queue began (object: true) or the queue ran empty (false).
inline constexpr const char* kUploadBeginNotification = "UPLOAD_BEGIN_NOTIFICATION";
// An upload of the queue ended.
inline constexpr const char* kUploadFinishNotification = "UPLOAD_FINISH_NOTIFICATION";
// The timeline has new uploads to show.
inline constexpr const char* kTimelineRefreshNotification = "TIMELINE_REFRESH_NOTIFICATION";
// The member is about to sign out.
inline constexpr const char* kUserWillLogoutNotification = "USER_WILL_LOGOUT_NOTIFICATION";
// The member signed out.
inline constexpr const char* kUserLogoutNotification = "USER_LOGOUT_NOTIFICATION";
// The member signed in.
inline constexpr const char* kLoginSucceedMessage = "LOGIN_SUCCEED_MESSAGE";
// The member signed in again on the page opened after the session expired.
inline constexpr const char* kSessionExpireReloginSucceedMessage =
    "SESSION_EXPIRE_RELOGIN_SUCCEED_MESSAGE";
// The sign-in page was left with nobody signed in.
inline constexpr const char* kLoginCancelMessage = "LOGIN_CANCEL_MESSAGE";
// The network type changed.
inline constexpr const char* kNetworkChangeNotify = "k_Message_Network_Change_Notify";
// The application is ending.
inline constexpr const char* kAppTerminateNotification = "App_Terminate_Notification";

// The voice recorder's player.
// The player's queue stopped running (no object).
inline constexpr const char* kPlaybackQueueStoppedNotification = "playbackQueueStopped";
// Playback started or resumed (object: the recorder screen).
inline constexpr const char* kPlaybackQueueResumedNotification = "playbackQueueResumed";
