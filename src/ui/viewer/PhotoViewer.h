#pragma once

#include "ui/viewer/PhotoConsumer.h"
#include "ui/viewer/SmallPhotoViewer.h"

// The photo viewer with the way to its thumbnail grid: a grid button in
// the title bar when the list holds more than one picture.
class PhotoViewer : public PhotoConsumer, public SmallPhotoViewerDelegate {
public:
    using PhotoConsumer::PhotoConsumer;

    static std::shared_ptr<PhotoViewer> photoViewerWithLocalPathList(
        const std::vector<std::string>& pathList, const std::string& currentPath);

    void launchFile() override;
    void switchToSmallPhotoView();
    void slideImageAlbumToIndex(int index, bool animated, bool titleHidden);
    // Leaves without the exit hook.
    void leavePhotoView();

    // The grid's calls.
    void noteSlideToIndex(int index) override;
    void gridDidDeleteFileAtIndex(int index) override { deleteFileAtIndex(index); }
    void setImageCount(int count) override;

    kit::Button* _smallPhotoBtn = nullptr;
    // The grid last opened (kept only to be looked at).
    std::weak_ptr<SmallPhotoViewer> mGrid;

protected:
    void layoutForSize(const QSizeF& size) override;
};
