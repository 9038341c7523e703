#pragma once

// The names of the notifications that the shell posts or that more than one
// area hears.

// The camera is about to be shown.
inline constexpr const char* kTakePhotoWillPresentNotification =
    "TAKEPHOTO_WILL_PRESENT_NOTIFICATION";
// The camera was closed.
inline constexpr const char* kTakePhotoDidEndNotification = "TAKEPHOTO_DID_END_NOTIFICATION";
// The caches were cleared.
inline constexpr const char* kCleanCacheFinishedNotification =
    "KS_CLEAN_CACHE_FINISHED_NOTIFICATION";
// The device's name was edited.
inline constexpr const char* kEditAuthorFinishNotification = "ks_app_edit_author_finish";
// The transfer switch of the settings changed.
inline constexpr const char* kTransferSwitchChangeNotification =
    "set_Message_Transfer_switch_change";
// A viewer deleted a local picture (object: its path as a std::string); the
// lists of received files read their files again.
inline constexpr const char* kDeleteLocalImageNotification = "MESSAGE_DELETE_LOCAL_IMAGE";

// The settings pages.
// The album backup switch was turned (user info {"Mode": "ON"} or
// {"Mode": "OFF"}); the switches that show it follow.
inline constexpr const char* kCloudAlbumSynIsAutoNotification = "k_Message_CloudBlum_Syn_IsAuto";
// An upload was queued outside the upload list (the camera pages): an open
// upload list reads the queue again.
inline constexpr const char* kUploadTaskViewUpdateNotification =
    "UploadTaskView_Update_Notification";
