/*
 * Shows photo records on the four tiles of an album row: thumbnails, selection marks and upload
 * overlays. A row is reusable: cellSetnil empties it, setEntry gives a place its record, and
 * updateCellInfo redraws the overlays and makes each tile the delegate of its file item. Row and
 * tiles share the records, while a file item points back at its tile through a plain pointer,
 * which has to be cleared before the tile goes. makeUI must come before setEntry and
 * updateCellInfo, which use the tiles unchecked.
 */
#include "ui/album/LocalBackupCell.h"

#include <QPointer>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/AlbumThumbnails.h"
#include "ui/album/LocalAlbumManager.h"

UIImageViewAdditions::UIImageViewAdditions(const QRectF& frame, std::shared_ptr<EdeitFileItem> info,
                                           int model)
    : PhotoTile(frame, model), mFileInfo(std::move(info)) {}

// The item may have been given to another tile since, so the delegate is cleared just when it
// still points here.
UIImageViewAdditions::~UIImageViewAdditions() {
    if (mFileInfo && mFileInfo->mFileItem && mFileInfo->mFileItem->delegate == this) {
        mFileInfo->mFileItem->delegate = nullptr;
    }
}

// Raising the count makes the answer to an earlier request fail the comparison in getThumail, so
// the old photo's picture cannot land on the new record. The picture now showing stays until
// clearImage or a new image replaces it.
void UIImageViewAdditions::setFileInfo(std::shared_ptr<EdeitFileItem> info) {
    mFileInfo = std::move(info);
    ++mRequest;
    mWanted.reset();
}

void UIImageViewAdditions::clearImage() {
    ++mRequest;
    mWanted.reset();
    mPlaceholder = false;
    mImageView->setImage({});
    mImageView->setImageName({});
}

// A thumbnail already kept on the file item is shown at once; otherwise it is requested by the
// item's URL and arrives through the callback. Without an item or URL nothing is requested.
void UIImageViewAdditions::getThumail() {
    if (!mFileInfo || !mFileInfo->mFileItem) {
        return;
    }
    auto item = mFileInfo->mFileItem;
    if (!item->mThumbnailImage.isNull()) {
        setUimage(item->mThumbnailImage);
        return;
    }
    if (!item->mUrl) {
        return;
    }
    const int request = ++mRequest;
    mWanted = std::make_shared<int>(request);
    // The answer can come after the tile was deleted; the QPointer is null by then and the
    // callback stops.
    QPointer<UIImageViewAdditions> self(this);
    auto manager = LocalAlbumManager::instance();
    AlbumThumbnails::shared().request(
        manager->library(), *item->mUrl, this,
        [self, request](const QImage& image, AlbumThumbnails::Outcome outcome) {
            // A row reused for another photo meanwhile keeps that photo's
            // picture.
            if (!self || self->mRequest != request) {
                return;
            }
            switch (outcome) {
                case AlbumThumbnails::Outcome::Ready:
                    self->setUimage(image);
                    break;
                case AlbumThumbnails::Outcome::Undecodable:
                    // A damaged picture is not a change of the library.
                    self->mPlaceholder = true;
                    self->mImageView->setImage({});
                    self->mImageView->setImageName(kUndecodableImage);
                    break;
                case AlbumThumbnails::Outcome::Gone:
                    platform::logf("error=photo no longer in the library");
                    // The listing no longer matches the library, so it is read again instead of
                    // marking this one tile.
                    LocalAlbumManager::instance()->reLaunch();
                    break;
            }
        },
        mWanted);
}

// A null bitmap leaves the tile's picture untouched. A real one also ends the placeholder state
// that an undecodable photo left behind.
void UIImageViewAdditions::setUimage(const QImage& image) {
    if (image.isNull()) {
        LocalAlbumManager::instance()->reLaunch();
        return;
    }
    mPlaceholder = false;
    mImageView->setImageName({});
    mImageView->setImage(image);
}

// The shared record travels as the notification's object. k_Model lets listeners pick out their
// own taps: the avatar chooser takes 2, the upload page its own mMode.
void UIImageViewAdditions::postSelection(bool selected) {
    platform::NotificationCenter::defaultCenter().post(
        kImageViewTapedNotification, std::any(mFileInfo), nullptr,
        nlohmann::json{{"k_Selected", selected ? 1 : 0}, {"k_Model", mModel}});
}

void UIImageViewAdditions::OnImageViewTaped() {
    if (!mFileInfo) {
        platform::logf("%s(%d): mfileInfo is nill, return", __func__, __LINE__);
        // The camera tile has no record, so it is known by its tag, and it answers in model 1
        // alone.
        if (mModel == 1 && mImageView->tag() == kCameraTag) {
            platform::NotificationCenter::defaultCenter().post(
                kImageViewTapedTakephotoNotification);
        }
        return;
    }
    // A record without a file item is passed on as status 0.
    tapSelection(mFileInfo->mFileItem ? mFileInfo->mFileItem->mStatus : 0,
                 mFileInfo->mFileStatus);
}

void UIImageViewAdditions::uploadProgressWithProgress(float progress, int uploadStatus) {
    if (mFileInfo && mFileInfo->mFileItem) {
        followUpload(mFileInfo->mFileItem->mStatus, mFileInfo->mFileStatus, progress,
                     uploadStatus);
    }
}

LocalBackupCell::LocalBackupCell() = default;

LocalBackupCell::~LocalBackupCell() {
    for (auto& info : mInfos) {
        if (info && info->mFileItem) {
            info->mFileItem->delegate = nullptr;
        }
    }
}

void LocalBackupCell::makeUI() {
    layOut([this](int place, const QRectF& frame) {
        mTiles[place] = new UIImageViewAdditions(frame, nullptr, mViewControlerModel);
        return mTiles[place];
    });
}

void LocalBackupCell::setEntry(int place, std::shared_ptr<EdeitFileItem> info) {
    mInfos[place] = info;
    mTiles[place]->setFileInfo(std::move(info));
}

// Prepares the row for other photos. An item's delegate is cleared where it is still this row's
// tile, since another row may have taken the item over.
void LocalBackupCell::cellSetnil() {
    for (int i = 0; i < 4; ++i) {
        if (mInfos[i] && mInfos[i]->mFileItem && mInfos[i]->mFileItem->delegate == mTiles[i]) {
            mInfos[i]->mFileItem->delegate = nullptr;
        }
        mInfos[i].reset();
        if (mTiles[i]) {
            mTiles[i]->setFileInfo(nullptr);
            mTiles[i]->clearImage();
            // OnImageViewTaped knows the camera tile by its tag, so a reused tile must not keep
            // it.
            mTiles[i]->mImageView->setTag(0);
        }
    }
}

void LocalBackupCell::updateCellInfo() {
    // The branches below mostly just show overlays, so what the previous records left is hidden
    // first.
    for (auto* tile : mTiles) {
        tile->hideSelectedImage();
        tile->hideProgressView();
        tile->hideSyncImage();
    }
    for (auto& info : mInfos) {
        if (info && info->mFileItem) {
            info->mFileItem->delegate = nullptr;
        }
    }
    for (int i = 0; i < 4; ++i) {
        auto& info = mInfos[i];
        if (!info || !info->mFileItem) {
            continue;
        }
        auto* tile = mTiles[i];
        info->mFileItem->delegate = tile;
        const int status = info->mFileItem->mStatus;
        // In model 0 the upload state is tested before the selection: an uploading photo with
        // mFileStatus 1 shows progress, not the selection mark. A failed photo with mFileStatus 1
        // shows the selection mark, because that test precedes the one for Failed.
        if (mViewControlerModel == 0) {
            if (status == FileItem::Uploading) {
                tile->showProgressView();
            } else if (status == FileItem::Uploaded) {
                tile->showSyncImage();
            } else if (status == FileItem::Waiting || info->mFileStatus == 1) {
                tile->showSelectedImage();
                tile->hideSyncImage();
            } else if (status == FileItem::Failed) {
                tile->showFailedView();
            }
        } else if (info->mFileStatus == 1) {
            // In the other models the upload state is ignored and mFileStatus alone decides.
            tile->showSelectedImage();
            tile->hideSyncImage();
        }
    }
}
