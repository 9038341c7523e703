/*
 * Shows cloud album entries in rows of four tiles and keeps each tile's picture and marks in step
 * with its entry. The row and the tile hold the same CloudFileItem: setEntry hands it to both,
 * updateCellInfo draws its marks and makes the tile its upload delegate, and cellSetnil lets go of
 * it again. A tile takes its thumbnail from the local file store or asks the thumbnail manager,
 * and checks a late answer against the entry it shows by then. makeUI has to run before setEntry
 * and updateCellInfo, which use the tiles without a null check.
 */
#include "ui/album/CloudAblumCell.h"

#include "cloud/transfer/BpThumbManager.h"
#include "cloud/transfer/BpToken.h"
#include "common/BpFileManager.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "ui/album/AlbumNotifications.h"

namespace {

// A cloud thumbnail is decoded no larger than the tile needs at twice the
// point size; pictures beyond this many pixels are not decoded at all.
constexpr int kCloudTileThumbSide = 140;
// 4u << 20 is 4,194,304 pixels, the size of a 2048 by 2048 picture.
constexpr std::uint64_t kCloudTileThumbMaxPixels = 4u << 20;

QImage cloudTileLoadThumb(const std::string& path) {
    platform::Image::DecodeOptions options;
    options.coverWidth = kCloudTileThumbSide;
    options.coverHeight = kCloudTileThumbSide;
    options.maxPixels = kCloudTileThumbMaxPixels;
    auto image = platform::Image::decodeFile(path, options);
    if (!image || image->empty()) {
        return {};
    }
    QImage::Format format =
        image->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    // This QImage only points into the decoded buffer, which is freed on return, so copy() gives
    // the result pixels of its own.
    return QImage(image->data(), image->width(), image->height(),
                  static_cast<qsizetype>(image->stride()), format)
        .copy();
}

}  // namespace

// Hears thumbnail answers for a tile while the tile lives (the thumbnail
// manager keeps its listener until it answers).
class UIImageAdditionCloud::IconListener : public IBpIconListenner {
public:
    explicit IconListener(UIImageAdditionCloud* tile) : mTile(tile) {}
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) override {
        // The tile's destructor sets mTile to null; the manager may still hold the listener then,
        // and the answer is dropped here.
        if (mTile != nullptr) {
            mTile->onThumbCompleted(token, errCode);
        }
    }
    UIImageAdditionCloud* mTile;
};

UIImageAdditionCloud::UIImageAdditionCloud(const QRectF& frame, std::shared_ptr<CloudFileItem> info,
                                           int model)
    : PhotoTile(frame, model),
      mCloudInfo(std::move(info)),
      mIconListener(std::make_shared<IconListener>(this)) {
    // The callbacks capture a bare this, so the ids are kept for the destructor to remove.
    auto& center = platform::NotificationCenter::defaultCenter();
    mObservers.push_back(center.addObserver(
        kEditModeChangeNotification, nullptr,
        [this](const platform::Notification& note) { editMode(note); }, this));
    mObservers.push_back(center.addObserver(
        kImageAllSelectNotification, nullptr, [this](const auto&) { imageSelect(); }, this));
    mObservers.push_back(center.addObserver(
        kImageAllUnSelectNotification, nullptr, [this](const auto&) { imageUnSelect(); }, this));
}

UIImageAdditionCloud::~UIImageAdditionCloud() {
    // A destroyed tile hears nothing more.
    for (auto id : mObservers) {
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    }
    mIconListener->mTile = nullptr;
    // Another tile may have become the entry's delegate in the meantime; that link is left alone.
    if (mCloudInfo && mCloudInfo->delegate == this) {
        mCloudInfo->delegate = nullptr;
    }
}

const void* UIImageAdditionCloud::cameraSender() {
    // Only the address matters, as an identity no other sender shares; the value is not read.
    static const char kCloudTileCameraSender = 0;
    return &kCloudTileCameraSender;
}

// Swaps the entry only. The picture changes with getThumail, and the delegate and marks with the
// row's updateCellInfo.
void UIImageAdditionCloud::setMCloudInfo(std::shared_ptr<CloudFileItem> info) {
    mCloudInfo = std::move(info);
}

void UIImageAdditionCloud::showThumbFile(const std::string& path) {
    QImage image = cloudTileLoadThumb(path);
    if (image.isNull()) {
        // A file that does not load leaves the picture as it is, which after getThumail is the
        // placeholder.
        platform::logf("%s(%d): thumbnail %s does not load", __func__, __LINE__, path.c_str());
        return;
    }
    mImageView->setImageName({});
    mImageView->setImage(image);
}

void UIImageAdditionCloud::getThumail() {
    // The placeholder goes up first, so a reused tile does not keep the last entry's picture while
    // it waits, or when the new entry has no thumbnail url.
    mImageView->setImage({});
    mImageView->setImageName(kPlaceholderImage);
    if (!mCloudInfo || !mCloudInfo->mFile || !mCloudInfo->mFile->mThumbUrl ||
        mCloudInfo->mFile->mThumbUrl->empty()) {
        return;
    }
    const std::string url = *mCloudInfo->mFile->mThumbUrl;
    auto files = BpFileManager::manager();
    if (files->isThumbFileExist(url, kThumbType)) {
        showThumbFile(files->getThumbFilePath(url, kThumbType).value_or(""));
        return;
    }
    // The url travels along as user data; onThumbCompleted compares it with the url of the entry
    // shown by then.
    BpThumbManager::defaultManager()->loadIcon(url, kThumbType, std::any(url), mIconListener);
}

void UIImageAdditionCloud::onThumbCompleted(const std::shared_ptr<BpToken>& token, int errCode) {
    // The pointer form of any_cast gives null instead of throwing when the data is not a string.
    const std::string* asked = token ? std::any_cast<std::string>(&token->getUserData()) : nullptr;
    const bool current = asked != nullptr && mCloudInfo && mCloudInfo->mFile &&
                         mCloudInfo->mFile->mThumbUrl && *asked == *mCloudInfo->mFile->mThumbUrl;
    // If the tile asked for A and was then given the entry of B, the answer still carries A and is
    // dropped. The order of the tests matters: current is false for a null token, so getPath() is
    // not reached without one.
    if (errCode != 0 || !current || !token->getPath()) {
        // A failure, or a tile that shows another entry now.
        platform::logf("%s(%d): thumbnail answer %d left unused", __func__, __LINE__, errCode);
        return;
    }
    showThumbFile(*token->getPath());
}

void UIImageAdditionCloud::postSelection(bool selected) {
    // The object is a shared_ptr to the entry inside std::any, so a receiver has to cast to
    // exactly that type.
    platform::NotificationCenter::defaultCenter().post(
        kImageViewTapedCloudNotification, std::any(mCloudInfo), nullptr,
        nlohmann::json{{"k_Selected", selected ? 1 : 0}, {"k_Model", mModel}});
}

void UIImageAdditionCloud::OnImageViewTaped() {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (!mCloudInfo) {
        platform::logf("%s(%d): a tile without an entry", __func__, __LINE__);
        // Without an entry the tile does something only as the camera tile, which takes both model
        // 1 and the camera tag.
        if (mModel == 1 && mImageView->tag() == kCameraTag) {
            center.post(kImageViewTapedTakephotoNotification, {}, cameraSender());
        }
        return;
    }
    if (!isEdit) {
        // The entry's cloud file ("nodeInfo") is the notification's object.
        center.post(kImageCusumerNotification, std::any(mCloudInfo->mFile));
        return;
    }
    tapSelection(mCloudInfo->mStatus, mCloudInfo->mFileStatus);
}

void UIImageAdditionCloud::editMode(const platform::Notification& note) {
    std::string value;
    // The key and its type are checked first: on a const json object operator[] needs the key to
    // exist, and get throws on a value that is not a string.
    if (note.userInfo.is_object() && note.userInfo.contains("isEdit") &&
        note.userInfo["isEdit"].is_string()) {
        value = note.userInfo["isEdit"].get<std::string>();
    }
    // Leaving edit mode hides the mark but keeps mFileStatus, so an entry chosen before shows its
    // mark again on the next "YES". Other values change nothing.
    if (value == "YES") {
        isEdit = true;
        if (mCloudInfo && mCloudInfo->mFileStatus == 1) {
            showSelectedImage();
        }
    } else if (value == "NO") {
        isEdit = false;
        hideSelectedImage();
    }
}

void UIImageAdditionCloud::imageSelect() {
    if (!mCloudInfo) {
        platform::logf("%s(%d): a tile without an entry", __func__, __LINE__);
        return;
    }
    if (mCloudInfo->mFileStatus == 1) {
        return;
    }
    mCloudInfo->mFileStatus = 1;
    // In model 2 the entry is chosen without the mark being shown.
    if (mModel != 2) {
        showSelectedImage();
    }
}

void UIImageAdditionCloud::imageUnSelect() {
    if (mCloudInfo && mCloudInfo->mFileStatus == 1) {
        mCloudInfo->mFileStatus = 0;
        hideSelectedImage();
    }
}

void UIImageAdditionCloud::uploadProgressWithProgress(float progress, int uploadStatus) {
    if (mCloudInfo) {
        followUpload(mCloudInfo->mStatus, mCloudInfo->mFileStatus, progress, uploadStatus);
    }
}

CloudAblumCell::CloudAblumCell() = default;

CloudAblumCell::~CloudAblumCell() {
    for (int i = 0; i < 4; ++i) {
        // The entries are shared and can outlive the row, so they must not keep pointing at its
        // tiles.
        if (mInfos[i] && mInfos[i]->delegate == mTiles[i]) {
            mInfos[i]->delegate = nullptr;
        }
    }
}

void CloudAblumCell::makeUI() {
    layOut([this](int place, const QRectF& frame) {
        // The tile takes its model and entry as they are now, so setMViewControlerModel has to
        // come before makeUI.
        mTiles[place] = new UIImageAdditionCloud(frame, mInfos[place], mViewControlerModel);
        return mTiles[place];
    });
}

void CloudAblumCell::setEntry(int place, std::shared_ptr<CloudFileItem> info) {
    // The row and the tile must hold the same entry. The previous entry's delegate is not touched
    // here; cellSetnil clears it.
    mInfos[place] = info;
    mTiles[place]->setMCloudInfo(std::move(info));
}

void CloudAblumCell::cellSetnil() {
    for (int i = 0; i < 4; ++i) {
        if (mInfos[i] && mInfos[i]->delegate == mTiles[i]) {
            mInfos[i]->delegate = nullptr;
        }
        mInfos[i].reset();
        // A row whose tiles were not made yet can be cleared too.
        if (mTiles[i]) {
            mTiles[i]->setMCloudInfo(nullptr);
            mTiles[i]->mImageView->setImage({});
            mTiles[i]->mImageView->setImageName({});
            mTiles[i]->mImageView->setTag(0);
        }
    }
    if (auto* shadow = contentView()->viewWithTag(kShadowTag)) {
        // Taken out of the view at once, so that a search by tag no longer finds it; deleteLater
        // leaves the deletion to the event loop.
        shadow->removeFromSuperview();
        shadow->deleteLater();
    }
}

void CloudAblumCell::updateCellInfo() {
    for (auto* tile : mTiles) {
        tile->hideSelectedImage();
        tile->hideProgressView();
        tile->hideSyncImage();
    }
    for (auto& info : mInfos) {
        if (info) {
            info->delegate = nullptr;
        }
    }
    for (int i = 0; i < 4; ++i) {
        auto& info = mInfos[i];
        if (!info) {
            continue;
        }
        auto* tile = mTiles[i];
        // This takes the entry over from whichever tile was its delegate before; progress goes to
        // one tile only.
        info->delegate = tile;
        // Outside model 0 only the choice is marked. In model 0 the first matching state wins: an
        // entry with mStatus 1 and mFileStatus 1 gets the selected mark, not the failed one.
        if (mViewControlerModel != 0) {
            if (info->mFileStatus == 1) {
                tile->showSelectedImage();
            }
        } else if (info->mStatus == 3) {
            tile->showProgressView();
        } else if (info->mStatus == 4) {
            tile->showSyncImage();
        } else if (info->mStatus == 2 || info->mFileStatus == 1) {
            tile->showSelectedImage();
        } else if (info->mStatus == 1) {
            tile->showFailedView();
        }
    }
}
