#pragma once

// The names of the notifications of the album screens.

// A photo's upload state changed.
inline constexpr const char* kPhotoItemUploadStatusChangedNotification =
    "PHOTO_ITEM_UPLOAD_STATUS_CHANGED";
// A photo tile was tapped.
inline constexpr const char* kImageViewTapedNotification = "k_Message_UIImage_View_Taped";
// The camera tile was tapped.
inline constexpr const char* kImageViewTapedTakephotoNotification =
    "k_Message_UIImage_View_Taped_Takephoto";
