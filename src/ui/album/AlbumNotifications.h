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

// The cloud album screen and its tiles.
// A tile's selection changed in edit mode (object: the CloudFileItem;
// "k_Selected" 1 or 0, "k_Model" the tile's mode).
inline constexpr const char* kImageViewTapedCloudNotification =
    "k_Message_UIImage_View_Taped_Cloud";
// A cloud tile was tapped outside edit mode (object: its BpFile).
inline constexpr const char* kImageCusumerNotification = "k_Message_Image_Cusumer";
// The cloud album entered or left edit mode ("isEdit": "YES" or "NO").
inline constexpr const char* kEditModeChangeNotification = "k_Message_Edit_Mode_Change";
// Every cloud tile selected, or none.
inline constexpr const char* kImageAllSelectNotification = "k_Message_Image_All_Select";
inline constexpr const char* kImageAllUnSelectNotification = "k_Message_Image_All_UnSelect";
