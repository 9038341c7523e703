#pragma once

#include <memory>

#include "ui/album/AlbumRecords.h"
#include "ui/album/PhotoTile.h"

// One square tile of an album row: the photo's thumbnail with the
// selection marks and upload-state overlays, and the tap that selects.
class UIImageViewAdditions : public PhotoTile, public UPloadProgressDelegate {
public:
    // A photo whose picture cannot be decoded shows this instead.
    static constexpr const char* kUndecodableImage = "icon_picture.png";

    UIImageViewAdditions(const QRectF& frame, std::shared_ptr<EdeitFileItem> info, int model);
    ~UIImageViewAdditions() override;

    void setFileInfo(std::shared_ptr<EdeitFileItem> info);
    const std::shared_ptr<EdeitFileItem>& fileInfo() const { return mFileInfo; }
    void getThumail();
    // Shows an image with a bitmap; without one the library is read again.
    void setUimage(const QImage& image);
    void clearImage();
    void OnImageViewTaped() override;
    void uploadProgressWithProgress(float progress, int uploadStatus) override;

    bool isPlaceholderShown() const { return mPlaceholder; }

protected:
    void postSelection(bool selected) override;

private:

    std::shared_ptr<EdeitFileItem> mFileInfo;
    // Answers of earlier thumbnail requests are recognised by this count.
    int mRequest = 0;
    // Held while the tile still wants the thumbnail it asked for.
    std::shared_ptr<int> mWanted;
    bool mPlaceholder = false;
};

// One row of four tiles, 77 points high.
class LocalBackupCell : public PhotoTileRow {
public:
    LocalBackupCell();
    ~LocalBackupCell() override;

    void setMViewControlerModel(int model) { mViewControlerModel = model; }
    int mViewControlerModel = 0;
    void makeUI();
    void updateCellInfo();
    void cellSetnil();
    // The tile at place 0 to 3.
    UIImageViewAdditions* tile(int place) const { return mTiles[place]; }
    std::shared_ptr<EdeitFileItem>& info(int place) { return mInfos[place]; }
    void setEntry(int place, std::shared_ptr<EdeitFileItem> info);

    UIImageViewAdditions* mTiles[4] = {};
    std::shared_ptr<EdeitFileItem> mInfos[4];
};
