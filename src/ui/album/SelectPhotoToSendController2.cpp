/*
 * Fills the photo picker's grid from two sources: the system album reader's map of thumbnails and
 * the engine's videos. A forwarder registered with the reader brings either the whole map or a
 * change to it; both end up in mDictionary. The grid's single section is then rebuilt from that
 * map, the table reloaded and the buttons updated. The forwarder has to be detached before the
 * screen is destroyed, because the reader shares ownership of it while it points back here with a
 * raw pointer.
 */
#include "ui/album/SelectPhotoToSendController2.h"

#include "ui/kit/Fonts.h"

SelectPhotoToSendController2::~SelectPhotoToSendController2() {
    if (mSystemObserver) {
        mSystemObserver->detach();
    }
}

void SelectPhotoToSendController2::viewDidLoad() {
    SelectPhotoToSendController::viewDidLoad();
    mProgressLabel = new kit::Label(QRectF(0, 0, 200, 30));
    mProgressLabel->setFont(kit::Fonts::system(12));
    mProgressLabel->setTextAlignment(kit::TextAlignment::Center);
    mProgressLabel->setTextColor(QColor(87, 88, 88));
    mProgressLabel->setCenter(contentLayerView->bounds().center());
    // The folder-tree library is always there to be read.
    mProgressLabel->setText(QString::fromUtf8("系统相册初始化中..."));
    // Entries may already be there at this point. The label is then only hidden, and the next
    // album report removes it.
    if (!mFiltItemList.empty() && !mFiltItemList.front()->mSectionList.empty()) {
        mProgressLabel->setHidden(true);
    }
    contentLayerView->addSubview(mProgressLabel);
}

void SelectPhotoToSendController2::configTitleLayer() {
    SelectPhotoToSendController::configTitleLayer();
    const double h = titleLayerViewSize.height();
    // Centred vertically by half the spare height: a title bar 44 high puts the 42 high button at
    // y = 1.
    _exitBtn = new kit::Button(QRectF(262, (h - 42) / 2, 56, 42));
    _exitBtn->setImage("button_exit_normal.png");
    _exitBtn->setImage("button_exit_hover.png", kit::ControlState::Highlighted);
    _exitBtn->addTarget([this](kit::Button&) { backBtnTap(); });
    titleLayerView->addSubview(_exitBtn);
}

// The observer is added before the launch so that it hears the first reading. When the reader has
// finished one earlier, launch() does nothing and addObserver() posts the whole map instead.
void SelectPhotoToSendController2::registerWithReader() {
    mSystemObserver = std::make_shared<SystemAlbumForwarder>(this);
    auto manager = SystemAlbumManager::instance();
    manager->addObserver(mSystemObserver);
    manager->launch();
}

void SelectPhotoToSendController2::leaveReaders() {
    SelectPhotoToSendController::leaveReaders();
    // Asks for an existing manager, so that leaving the screen doesn't create one.
    if (auto manager = SystemAlbumManager::existing(); manager && mSystemObserver) {
        manager->removeObserver(mSystemObserver.get());
    }
}

void SelectPhotoToSendController2::systemAlbumManager(SystemAlbumManager&,
                                                      const UrlThumbnailMap& all) {
    // Replaces the map instead of merging, so hearing the whole library a second time does no
    // harm.
    mDictionary = all;
    afterAlbumReport();
}

void SelectPhotoToSendController2::systemAlbumManager(SystemAlbumManager&,
                                                      const UrlThumbnailMap& added,
                                                      const std::vector<std::string>& deleted) {
    applyAlbumChanges(mDictionary, added, deleted);
    afterAlbumReport();
}

// Common end of both kinds of report. Videos count as entries too, so the "no photos" text appears
// only when the section has neither photos nor videos.
void SelectPhotoToSendController2::afterAlbumReport() {
    rebuildGridData();
    if (mProgressLabel) {
        if (!mFiltItemList.empty() && !mFiltItemList.front()->mSectionList.empty()) {
            mProgressLabel->removeFromSuperview();
            mProgressLabel->deleteLater();
            // The label is deleted later by the event loop, so the pointer is cleared now and
            // later reports skip this block.
            mProgressLabel = nullptr;
        } else {
            mProgressLabel->setText(QString::fromUtf8("您的系统相册中没有照片"));
        }
    }
    if (mTableView) {
        mTableView->reloadData();
    }
    updateButtonState();
}

// Photos come first in URL order with type 0, then the videos with type 1; three photos and two
// videos give a section number of 5. The entries are new objects each time, which is why the
// button state is worked out again afterwards. The section is added even when it is empty, so
// callers must look into its list as well.
void SelectPhotoToSendController2::rebuildGridData() {
    auto section = std::make_shared<TableViewSectionItem>();
    section->mSectionName = kSectionName;
    for (const auto& [url, image] : mDictionary) {
        auto item = std::make_shared<FileItem>();
        item->mUrl = url;
        item->mFiltType = 0;
        item->mThumbnailImage = image;
        auto entry = std::make_shared<EdeitFileItem>();
        entry->mFileItem = std::move(item);
        section->mSectionList.push_back(std::move(entry));
    }
    for (auto& video : engineVideos()) {
        video->mFiltType = 1;
        auto entry = std::make_shared<EdeitFileItem>();
        entry->mFileItem = std::move(video);
        section->mSectionList.push_back(std::move(entry));
    }
    section->mSectionNumber = static_cast<int>(section->mSectionList.size());
    mFiltItemList.clear();
    mFiltItemList.push_back(std::move(section));
}

void SelectPhotoToSendController2::arrayOfAllFile(const ImageGroupList& groups) {
    // Reports of the album list reader are not this screen's; a camera
    // movie's list comes through the base directly.
    ResourceShowBaseController::arrayOfAllFile(groups);
}
