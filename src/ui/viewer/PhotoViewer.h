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
    // Opens the grid once every picture's cached copy has been held against
    // its record, away from the interface's thread.
    void switchToSmallPhotoView();
    void slideImageAlbumToIndex(int index, bool animated, bool titleHidden);
    // Leaves without the exit hook.
    void leavePhotoView();

    // The grid's calls.
    void noteSlideToIndex(int index) override;
    // The grid has removed the file, or failed to and takes the entry out
    // all the same: the entry goes here too, so that pages and cells stay
    // alike, and the file is not tried a second time.
    void gridDidDeleteFileAtIndex(int index) override { removeEntryAtIndex(index); }
    void setImageCount(int count) override;

    kit::Button* _smallPhotoBtn = nullptr;
    // The grid last opened (kept only to be looked at).
    std::weak_ptr<SmallPhotoViewer> mGrid;
    // The grid was asked for and waits for the copies' check.
    bool mGridAsked = false;

protected:
    void layoutForSize(const QSizeF& size) override;
};
