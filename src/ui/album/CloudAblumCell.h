#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "services/UploadInfo.h"
#include "ui/album/CloudFileItem.h"
#include "ui/album/PhotoTile.h"

class BpToken;

// One square tile of the cloud album: the cloud thumbnail of an entry with
// the selected frame, the backed-up or failed mark and the upload bar. It
// follows the screen's edit-mode and select-all notifications by itself
// and turns taps into notifications (camera, open, selection).
class UIImageAdditionCloud : public PhotoTile, public UPloadProgressDelegate {
public:
    static constexpr int kThumbType = 100;
    static constexpr const char* kPlaceholderImage = "upload_default_pic.png";
    static constexpr const char* kCameraImage = "takepic_tosend.png";

    UIImageAdditionCloud(const QRectF& frame, std::shared_ptr<CloudFileItem> info, int model);
    // The sender of the camera tile's notification, so that the cloud album
    // hears its own camera tile and not those of the other album screens.
    static const void* cameraSender();
    ~UIImageAdditionCloud() override;

    void setMCloudInfo(std::shared_ptr<CloudFileItem> info);
    const std::shared_ptr<CloudFileItem>& cloudInfo() const { return mCloudInfo; }
    void setIsEdit(bool edit) { isEdit = edit; }
    bool editing() const { return isEdit; }
    void getThumail();
    void OnImageViewTaped() override;
    void editMode(const platform::Notification& note);
    void imageSelect();
    void imageUnSelect();
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, int errCode);
    void uploadProgressWithProgress(float progress, int uploadStatus) override;

    bool isMarkShown() const { return mIndicateImageView && !mIndicateImageView->isHidden(); }

protected:
    void postSelection(bool selected) override;

private:
    class IconListener;
    void showThumbFile(const std::string& path);

    std::shared_ptr<CloudFileItem> mCloudInfo;
    bool isEdit = false;
    std::shared_ptr<IconListener> mIconListener;
    std::vector<platform::NotificationCenter::Id> mObservers;
};

// One row of four cloud tiles, 77 points high, with its dashed lines.
class CloudAblumCell : public PhotoTileRow {
public:
    static constexpr int kShadowTag = 40;

    CloudAblumCell();
    ~CloudAblumCell() override;

    void setMViewControlerModel(int model) { mViewControlerModel = model; }
    void makeUI();
    void updateCellInfo();
    // Clears the entries, their delegates and the tiles' pictures, and
    // takes the shadow away (a row about to be reused).
    void cellSetnil();
    void setEntry(int place, std::shared_ptr<CloudFileItem> info);
    UIImageAdditionCloud* tile(int place) const { return mTiles[place]; }
    const std::shared_ptr<CloudFileItem>& entry(int place) const { return mInfos[place]; }

    int mViewControlerModel = 1;
    UIImageAdditionCloud* mTiles[4] = {};
    std::shared_ptr<CloudFileItem> mInfos[4];
};
