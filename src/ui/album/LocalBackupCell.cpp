#include "ui/album/LocalBackupCell.h"

#include <QPointer>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/album/AlbumNotifications.h"
#include "ui/album/AlbumThumbnails.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/DrawingHelpers.h"

UIImageViewAdditions::UIImageViewAdditions(const QRectF& frame, std::shared_ptr<EdeitFileItem> info,
                                           int model)
    : kit::View(frame), mModel(model), mFileInfo(std::move(info)) {
    mImageView = new kit::ImageView(QRectF(3, 3, frame.width() - 6, frame.height() - 6));
    mImageView->setBackgroundColor(Qt::transparent);
    mImageView->setUserInteractionEnabled(false);
    addSubview(mImageView);
    setUserInteractionEnabled(true);
    addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { OnImageViewTaped(); }));
}

UIImageViewAdditions::~UIImageViewAdditions() {
    if (mFileInfo && mFileInfo->mFileItem && mFileInfo->mFileItem->delegate == this) {
        mFileInfo->mFileItem->delegate = nullptr;
    }
}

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
                    LocalAlbumManager::instance()->reLaunch();
                    break;
            }
        },
        mWanted);
}

void UIImageViewAdditions::setUimage(const QImage& image) {
    if (image.isNull()) {
        LocalAlbumManager::instance()->reLaunch();
        return;
    }
    mPlaceholder = false;
    mImageView->setImageName({});
    mImageView->setImage(image);
}

void UIImageViewAdditions::makeSelectedViews() {
    if (mSelestedImageView) {
        return;
    }
    mSelestedImageView = new kit::ImageView(QRectF(-0.5, -0.5, 77, 77), "local_image_select.png");
    mSelestedImageView->setUserInteractionEnabled(false);
    insertSubview(mSelestedImageView, 0);
    mSelestedIconImageView = new kit::ImageView(QRectF(49, 49, 25, 25), "local_picture_tick.png");
    mSelestedIconImageView->setUserInteractionEnabled(false);
    addSubview(mSelestedIconImageView);
}

void UIImageViewAdditions::makeIndicator() {
    if (!mIndicateImageView) {
        mIndicateImageView = new kit::ImageView(QRectF(49, 49, 24, 24));
        mIndicateImageView->setUserInteractionEnabled(false);
        addSubview(mIndicateImageView);
    }
}

bool UIImageViewAdditions::isSelectedShown() const {
    return mSelestedImageView && !mSelestedImageView->isHidden();
}

void UIImageViewAdditions::showSelectedImage() {
    makeSelectedViews();
    mSelestedImageView->setHidden(false);
    mSelestedIconImageView->setHidden(false);
    bringSubviewToFront(mSelestedIconImageView);
}

void UIImageViewAdditions::hideSelectedImage() {
    if (mSelestedImageView) {
        mSelestedImageView->setHidden(true);
        mSelestedIconImageView->setHidden(true);
    }
}

void UIImageViewAdditions::showSyncImage() {
    makeIndicator();
    mIndicateImageView->setImageName("syn_finished.png");
    mIndicateImageView->setHidden(false);
    bringSubviewToFront(mIndicateImageView);
}

void UIImageViewAdditions::hideSyncImage() {
    if (mIndicateImageView) {
        mIndicateImageView->setHidden(true);
    }
}

void UIImageViewAdditions::showFailedView() {
    makeIndicator();
    mIndicateImageView->setImageName("syn_failed.png");
    mIndicateImageView->setHidden(false);
    bringSubviewToFront(mIndicateImageView);
}

void UIImageViewAdditions::hideFailedView() {
    hideSyncImage();
}

void UIImageViewAdditions::showProgressView() {
    if (!mProgressView) {
        mProgressView =
            new kit::ProgressView(QRectF(8, frame().height() - 18, frame().width() - 16, 10));
        addSubview(mProgressView);
    }
    mProgressView->setProgress(0);
}

void UIImageViewAdditions::hideProgressView() {
    if (mProgressView) {
        mProgressView->removeFromSuperview();
        mProgressView->deleteLater();
        mProgressView = nullptr;
    }
}

void UIImageViewAdditions::setProgress(double progress) {
    if (mProgressView) {
        mProgressView->setProgress(progress);
    }
}

void UIImageViewAdditions::post(bool selected) {
    platform::NotificationCenter::defaultCenter().post(
        kImageViewTapedNotification, std::any(mFileInfo), nullptr,
        nlohmann::json{{"k_Selected", selected ? 1 : 0}, {"k_Model", mModel}});
}

void UIImageViewAdditions::OnImageViewTaped() {
    if (!mFileInfo) {
        platform::logf("%s(%d): mfileInfo is nill, return", __func__, __LINE__);
        if (mModel == 1 && mImageView->tag() == kCameraTag) {
            platform::NotificationCenter::defaultCenter().post(
                kImageViewTapedTakephotoNotification);
        }
        return;
    }
    const int status = mFileInfo->mFileItem ? mFileInfo->mFileItem->mStatus : 0;
    if (mModel == 0 && (status == FileItem::Uploaded || status == FileItem::Uploading ||
                        status == FileItem::Waiting)) {
        if (status == FileItem::Waiting) {
            showSelectedImage();
        }
        return;
    }
    if (mFileInfo->mFileStatus == 1) {
        mFileInfo->mFileStatus = 0;
        post(false);
        hideSelectedImage();
        if (mModel == 0 && status == FileItem::Failed) {
            showFailedView();
        }
    } else if (mFileInfo->mFileStatus == 0) {
        mFileInfo->mFileStatus = 1;
        post(true);
        if (mModel != 2) {
            showSelectedImage();
        }
    }
}

void UIImageViewAdditions::uploadProgressWithProgress(float progress, int uploadStatus) {
    if (mModel != 0 || !mFileInfo || !mFileInfo->mFileItem) {
        return;
    }
    switch (mFileInfo->mFileItem->mStatus) {
        case FileItem::Waiting:
            showSelectedImage();
            break;
        case FileItem::Uploaded:
            hideProgressView();
            showSyncImage();
            break;
        case FileItem::Failed:
            mFileInfo->mFileStatus = 0;
            hideProgressView();
            showFailedView();
            break;
        default:
            if (uploadStatus == 5) {
                hideProgressView();
                hideSelectedImage();
                mFileInfo->mFileStatus = 0;
            } else if (mFileInfo->mFileItem->mStatus == FileItem::Uploading) {
                mFileInfo->mFileStatus = 0;
                hideSelectedImage();
                if (!mProgressView) {
                    showProgressView();
                }
                setProgress(progress / 100.0);
            }
            break;
    }
}

LocalBackupCell::LocalBackupCell() : kit::TableViewCell(kReuseIdentifier) {
    setSelectionStyle(kit::SelectionStyle::None);
}

LocalBackupCell::~LocalBackupCell() {
    for (auto& info : mInfos) {
        if (info && info->mFileItem) {
            info->mFileItem->delegate = nullptr;
        }
    }
}

void LocalBackupCell::makeUI() {
    auto* content = contentView();
    // The tiles take their own taps.
    content->setUserInteractionEnabled(true);
    auto* strip = new kit::View(QRectF(6, 0, 308, kRowHeight));
    strip->setBackgroundColor(Qt::white);
    strip->setUserInteractionEnabled(false);
    content->addSubview(strip);
    for (int i = 0; i < 4; ++i) {
        mTiles[i] = new UIImageViewAdditions(QRectF(kTileX[i], 0, kTileSide, kTileSide), nullptr,
                                             mViewControlerModel);
        content->addSubview(mTiles[i]);
    }
    for (double x : {83.0, 160.0, 237.0}) {
        auto* line = new DottedLine(QRectF(x, 3, 1, 73), 1);
        line->setUserInteractionEnabled(false);
        content->addSubview(line);
    }
    mDottedLine = new DottedLine(QRectF(6, 75.5, 308, 1), 0);
    mDottedLine->setUserInteractionEnabled(false);
    content->addSubview(mDottedLine);
}

void LocalBackupCell::setEntry(int place, std::shared_ptr<EdeitFileItem> info) {
    mInfos[place] = info;
    mTiles[place]->setFileInfo(std::move(info));
}

void LocalBackupCell::cellSetnil() {
    for (int i = 0; i < 4; ++i) {
        if (mInfos[i] && mInfos[i]->mFileItem && mInfos[i]->mFileItem->delegate == mTiles[i]) {
            mInfos[i]->mFileItem->delegate = nullptr;
        }
        mInfos[i].reset();
        if (mTiles[i]) {
            mTiles[i]->setFileInfo(nullptr);
            mTiles[i]->clearImage();
            mTiles[i]->mImageView->setTag(0);
        }
    }
}

void LocalBackupCell::updateCellInfo() {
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
            tile->showSelectedImage();
            tile->hideSyncImage();
        }
    }
}
