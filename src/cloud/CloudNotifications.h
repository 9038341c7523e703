#pragma once

// The names of the notifications that the cloud client posts.

// A reply says the cloud session expired.
inline constexpr const char* kAppSessionExpireNotification = "app_session_expire";
// A quota refresh changed the cloud session's space or traffic.
inline constexpr const char* kPondrelDataInfoUpdatedNotification =
    "PONDREL_DATAINFO_UPDATED_NOTIFICATION";
