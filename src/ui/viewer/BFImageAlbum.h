#pragma once

#include <QColor>
#include <QRectF>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/Controller.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/ScrollView.h"
#include "ui/viewer/BFImageAlbumCell.h"

class BFImageAlbum;

// A path as the album hands it to its pages: the same object for a file
// that does not change, a fresh one when the file may have (a page reloads
// only then).
using AlbumPath = std::shared_ptr<const std::string>;

// Where the album's images come from, and who hears its events.
class BFImageAlbumDelegate {
public:
    virtual ~BFImageAlbumDelegate() = default;
    virtual AlbumPath imageLocalPathAtIndex(int index) = 0;
    virtual int imageTotalCount() = 0;
    virtual void imageIsScrolling(BFImageAlbum& album) { (void)album; }
    virtual void imageWillLoad(BFImageAlbum& album, const AlbumPath& path) {
        (void)album;
        (void)path;
    }
    virtual void imageDidLoad(BFImageAlbum& album, const AlbumPath& path, int errorCode) {
        (void)album;
        (void)path;
        (void)errorCode;
    }
    virtual void imageWillSlide(BFImageAlbum* album, const AlbumPath& path, unsigned index) {
        (void)album;
        (void)path;
        (void)index;
    }
    virtual void imageDidSlide(BFImageAlbum& album, const AlbumPath& path, unsigned index) {
        (void)album;
        (void)path;
        (void)index;
    }
    virtual void albumEnterToFullScreen(BFImageAlbum& album) { (void)album; }
    virtual void albumWillExitFromeFullScreen(BFImageAlbum& album) { (void)album; }
    virtual void albumDidExitFromeFullScreen(BFImageAlbum& album) { (void)album; }
    virtual void tapImageAlbum(BFImageAlbum& album) { (void)album; }
    virtual void imageDidrotate(BFImageAlbum& album, int orientation) {
        (void)album;
        (void)orientation;
    }
    // The views shown after the last page while the user pulls on; null
    // when the delegate has none.
    virtual kit::View* imageMissingPagePrepareView(BFImageAlbum& album) {
        (void)album;
        return nullptr;
    }
    virtual kit::View* imageMissingPageLoadingeView(BFImageAlbum& album) {
        (void)album;
        return nullptr;
    }
    virtual void imageMissingPageRequest(BFImageAlbum& album) { (void)album; }
    virtual void beginDecodeGif() {}
    virtual void endDecodeGif() {}
};

// The pager of the photo viewer: one paging scroll view whose pages are
// zoomable image pages, horizontal or vertical, 20 points apart. Only the
// pages that intersect the pager's visible bounds exist; a page leaving
// them is released.
class BFImageAlbum : public kit::ViewController,
                     public kit::ScrollViewDelegate,
                     public BFImageAlbumCellDelegate {
public:
    static constexpr int kHorizontal = 1;
    static constexpr int kVertical = 2;
    // Half the gap between two pages.
    static constexpr double kGutter = 10;
    // How far a drag must go to count as a move to the next page.
    static constexpr double kSlideDistance = 100;

    explicit BFImageAlbum(const QRectF& frame);
    ~BFImageAlbum() override;

    void loadView() override;
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation) override;
    void willRotateToInterfaceOrientation(kit::InterfaceOrientation o, double) override;
    void didRotateFromInterfaceOrientation(kit::InterfaceOrientation) override;

    void setAlbumSize(const QSizeF& size);
    void reloadImage();
    void updateImageAtIndex(int index);
    void slideToIndex(int index, bool animated);
    void slideToNextWithAnimation(bool animated);
    void slideToPrevWithAnimation(bool animated);
    void setOrientationKeeper(int orientation);
    void setBackgroundColor(const QColor& color);
    void setScrollenabled(bool on);
    void setPagingScrollViewAutoresizeable(bool on);
    void enterFullScreenWithFrame(const QRectF& frame);
    void exitFullScreen();
    bool isCurrentImageExist();
    QSizeF currentImageSize() const;
    QSizeF contentSize() const;
    void refreshContentSize();
    // The overlay of a page, by index or by the first index whose path
    // equals the given one (no such index: nothing).
    void addView(kit::View* view, int index);
    void removeCustomViewAtIndex(int index);
    void addView(kit::View* view, const std::string& path);
    void removeCustomViewAtPath(const std::string& path);
    void cellDidEndZooming(BFImageAlbumCell& cell);

    BFImageAlbumCell* imageCellAtIndex(int index) const;
    AlbumPath imagePathAtIndex(unsigned index);
    AlbumPath currentImagePath();
    void tilePages();
    bool isDisplayingPageForIndex(int index) const;
    QRectF frameForPagingScrollView(const QSizeF& size);
    QRectF frameForPageAtIndex(int index) const;
    QSizeF contentSizeForPagingScrollView() const;
    // The indexes of the pages that exist now, in order.
    std::vector<unsigned> visibleIndexes() const;

    // Scroll view delegate.
    void scrollViewDidScroll(kit::ScrollView&) override;
    void scrollViewWillBeginDragging(kit::ScrollView&) override;
    void scrollViewDidEndDragging(kit::ScrollView&, bool willDecelerate) override;
    void scrollViewWillBeginDecelerating(kit::ScrollView&) override;
    void scrollViewDidEndDecelerating(kit::ScrollView&) override;
    void scrollViewDidEndScrollingAnimation(kit::ScrollView&) override;
    // Page delegate.
    void imageCellWillBeginZooming(BFImageAlbumCell& cell) override;
    void imageCellDidEndZooming(BFImageAlbumCell& cell) override;
    void beginDecodeGif() override;
    void endDecodeGif() override;

    kit::ScrollView* pagingScrollView = nullptr;
    std::vector<BFImageAlbumCell*> visiblePages;
    std::vector<BFImageAlbumCell*> recycledPages;
    int curIndex = 0;
    bool isFullScreen = false;
    BFImageAlbumDelegate* delegate = nullptr;
    QRectF originalFrame;
    QSizeF imageSize;
    int slideOrientation = 0;
    QSizeF cellImageViewSize;
    double currentScale = 1;
    QColor bgColor = Qt::black;
    int orientationKeeper = 3;
    bool isForPPTPreview = false;
    bool responsTapAction = true;
    kit::View* listLoadingView = nullptr;
    bool isLoading = false;
    double requestPrepareViewOffset = -1;
    double requestLoadingViewOffset = -1;
    QRectF viewFrame;
    QPointF offset;
    bool hadRotated = false;
    int firstNeededPageIndex = 0;
    int lastNeededPageIndex = -1;

private:
    int count() const { return delegate != nullptr ? delegate->imageTotalCount() : 0; }
    // The first index whose path equals the text; -1 when none does.
    int indexOfPath(const std::string& path);
    BFImageAlbumCell* newPage();
    void configurePage(BFImageAlbumCell* page, int index);
    void releasePage(BFImageAlbumCell* page);
    void clearPages();
    void tapImageAction();
    void addListLoadingView();
    void removeListLoadingView();
    void pullPastLastPage();
    void scheduleTiling();
    std::shared_ptr<kit::TapGestureRecognizer> mTap;
    std::mutex mPagesLock;
    int mDragIndex = 0;
};
