/*
 * Adds a thumbnail grid to the photo pages and keeps the two in step. The title bar button stops
 * the running download, waits for the cached copies to be checked and pushes a grid built from the
 * current paths. The grid then calls back with a chosen index or a new count, which are applied to
 * the album here.
 */
#include "ui/viewer/PhotoViewer.h"

using namespace kit;

std::shared_ptr<PhotoViewer> PhotoViewer::photoViewerWithLocalPathList(
    const std::vector<std::string>& pathList, const std::string& currentPath) {
    return std::make_shared<PhotoViewer>(pathList, currentPath);
}

void PhotoViewer::launchFile() {
    if (mConsumerFileInfo && mConsumerFileInfo->totalCount() > 1) {
        _smallPhotoBtn = new Button(QRectF(270, (m_titleView->frame().height() - 38) / 2, 38, 38));
        _smallPhotoBtn->setBackgroundImage("all_picture_list_normal.png", ControlState::Normal);
        _smallPhotoBtn->setBackgroundImage("all_picture_list_hover.png", ControlState::Highlighted);
        _smallPhotoBtn->addTarget([this](Button&) { switchToSmallPhotoView(); });
        m_titleView->addSubview(_smallPhotoBtn);
    }
    PhotoConsumer::launchFile();
}

void PhotoViewer::layoutForSize(const QSizeF& size) {
    PhotoConsumer::layoutForSize(size);
    if (_smallPhotoBtn == nullptr || m_titleView == nullptr) {
        return;
    }
    double height = m_titleView->frame().height();
    // Upright, the button is 38 points square at x 270. Otherwise it shrinks to 27, and starting
    // 39 from the right edge leaves a 12 point margin.
    if (size.height() > size.width()) {
        _smallPhotoBtn->setFrame(QRectF(270, (height - 38) / 2, 38, 38));
    } else {
        _smallPhotoBtn->setFrame(
            QRectF(m_titleView->frame().width() - 39, (height - 27) / 2, 27, 27));
    }
}

void PhotoViewer::switchToSmallPhotoView() {
    stopDownloadTask();
    // A second tap while the check is running must not push a second grid.
    if (mGridAsked || !mConsumerFileInfo) {
        return;
    }
    mGridAsked = true;
    mConsumerFileInfo->checkCopies([this] {
        mGridAsked = false;
        auto grid = std::make_shared<SmallPhotoViewer>(this, getLocalPathList());
        grid->mRerave = mRerave;
        mGrid = grid;
        if (navigationController() != nullptr) {
            navigationController()->pushViewController(grid, true);
        }
    });
}

void PhotoViewer::noteSlideToIndex(int index) {
    // The slide is announced by hand first, with no album or path to give, and then the album
    // jumps without animation and both bars are hidden.
    imageWillSlide(nullptr, nullptr, unsigned(index));
    slideImageAlbumToIndex(index, false, true);
}

void PhotoViewer::slideImageAlbumToIndex(int index, bool animated, bool titleHidden) {
    if (mImageAlbum) {
        mImageAlbum->slideToIndex(index, animated);
    }
    m_titleView->setHidden(titleHidden);
    mBottomView->setHidden(titleHidden);
}

void PhotoViewer::setImageCount(int count) {
    imageCount = count;
    if (mImageAlbum) {
        // The current page may lie past the shortened list: page 4 with 3 pictures left becomes 2,
        // and an empty list gives 0.
        currentIndex = std::min(currentIndex, std::max(count - 1, 0));
        mImageAlbum->curIndex = currentIndex;
        mImageAlbum->reloadImage();
    }
}

void PhotoViewer::leavePhotoView() {
    if (auto* nav = navigationController()) {
        // The navigation stack may hold the last reference, so this one keeps the viewer alive
        // until the pop returns.
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}
