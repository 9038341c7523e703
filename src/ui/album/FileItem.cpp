/*
 * Turns an upload's progress code into the photo's own status, then passes the raw values to the
 * tile and posts a notification.
 */
#include "ui/album/FileItem.h"

#include "platform/NotificationCenter.h"
#include "ui/album/AlbumNotifications.h"

void FileItem::uploadProgressWithProgress(float progress, int uploadStatus) {
    switch (uploadStatus) {
        case 0:
            mStatus = Waiting;
            break;
        case 1:
            mStatus = Uploading;
            break;
        case 3:
            mStatus = Failed;
            break;
        case 4:
            mStatus = Uploaded;
            break;
        case 5:
            mStatus = Normal;
            break;
        // Other codes, such as 2, keep the old status, yet the delegate and the notification still
        // follow.
        default:
            break;
    }
    if (delegate) {
        delegate->uploadProgressWithProgress(progress, uploadStatus);
    }
    platform::NotificationCenter::defaultCenter().post(kPhotoItemUploadStatusChangedNotification);
}
