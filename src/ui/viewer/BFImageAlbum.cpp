/*
 * Pages through a delegate's images in one paging scroll view, building pages only for the indexes
 * in view. Scroll events lead to tilePages, which turns the pager's offset into an index range,
 * creates and loads what is missing, releases what fell outside, moves curIndex and reports
 * imageDidSlide. All geometry derives from the pager's frame and the delegate's count, so a change
 * to either needs setAlbumSize or refreshContentSize before the next tiling. Reloads and
 * full-screen changes throw the pages away and reset lastNeededPageIndex, which makes the
 * following tiling rebuild them. Overlays, colour and orientation are applied to existing pages
 * directly.
 */
#include "ui/viewer/BFImageAlbum.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Log.h"
#include "ui/kit/Runtime.h"

using namespace kit;

// The delegate is still null here, so the content size is computed for 0 images; once an owner has
// set the delegate it must call setAlbumSize or refreshContentSize to give the pager its real
// length.
BFImageAlbum::BFImageAlbum(const QRectF& frame) : viewFrame(frame) {
    setAlbumSize(frame.size());
    slideOrientation = kHorizontal;
}

BFImageAlbum::~BFImageAlbum() {
    // Drops the tiling that scheduleTiling may have queued under this same key, as its lambda
    // would otherwise run on a destroyed album.
    cancelDelayed(this);
    // The window's view tree may have gone first, taking the pages with it.
    if (isViewLoaded()) {
        removeListLoadingView();
        pagingScrollView->setDelegate(nullptr);
        // The pages belong to the view tree, so they are not deleted here; they only lose their
        // pointer to this album and stop their running work.
        for (auto* page : visiblePages) {
            page->imageDelegate = nullptr;
            page->clearContents();
        }
    }
    visiblePages.clear();
}

void BFImageAlbum::loadView() {
    auto* root = new View(viewFrame);
    // With -1 as the last index, the first tiling of a non-empty album sees a changed range and
    // builds its pages.
    lastNeededPageIndex = -1;
    pagingScrollView = new ScrollView(root->bounds());
    pagingScrollView->setPagingEnabled(true);
    pagingScrollView->setShowsIndicators(false);
    pagingScrollView->setDelegate(this);
    root->addSubview(pagingScrollView);
    setView(root);
}

void BFImageAlbum::viewDidLoad() {
    mTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { tapImageAction(); });
    mTap->setRecognizesSimultaneously(true);
    mTap->setCancelsTouchesInView(false);
    mTap->setShouldBegin([this](GestureRecognizer& tap) {
        // Full screen leaves the top 40 points to whatever lies there.
        return !(isFullScreen && tap.locationInView(view()).y() < 40);
    });
    view()->addGestureRecognizer(mTap);
    curIndex = 0;
    isFullScreen = false;
    // Cleared while a page is being zoomed, so that a tap during a pinch does not reach the
    // delegate.
    responsTapAction = true;
    currentScale = 1;
    bgColor = Qt::black;
    view()->setBackgroundColor(bgColor);
    orientationKeeper = 3;
    hadRotated = false;
    requestPrepareViewOffset = -1;
    requestLoadingViewOffset = -1;
    visiblePages.clear();
    recycledPages.clear();
}

// Widens the pager by one gutter on both sides along the sliding axis, so the gap between pages
// lies outside the view at rest. A 320 by 480 album at (0, 0) gets a horizontal pager at x -10
// with width 340. QRectF::setX keeps the right edge and so changes the width, which is why the
// width is set after it.
QRectF BFImageAlbum::frameForPagingScrollView(const QSizeF& size) {
    QRectF frame(view()->frame().topLeft(), size);
    if (slideOrientation == kHorizontal) {
        frame.setX(frame.x() - kGutter);
        frame.setWidth(size.width() + 2 * kGutter);
    } else if (slideOrientation == kVertical) {
        frame.setY(frame.y() - kGutter);
        frame.setHeight(size.height() + 2 * kGutter);
    }
    return frame;
}

QSizeF BFImageAlbum::contentSizeForPagingScrollView() const {
    QSizeF bounds = pagingScrollView->frame().size();
    int n = count();
    if (slideOrientation == kHorizontal) {
        return {bounds.width() * n, bounds.height()};
    }
    return {bounds.width(), bounds.height() * n};
}

// Also places the two pull thresholds past the last page's resting offset. With three pages in a
// 340 wide pager the content is 1020 wide and the last page rests at 680, so the prepare view is
// due at 700 and the loading view at 800.
void BFImageAlbum::refreshContentSize() {
    if (pagingScrollView == nullptr) {
        return;
    }
    QSizeF size = contentSizeForPagingScrollView();
    pagingScrollView->setContentSize(size);
    requestPrepareViewOffset = size.width() - pagingScrollView->frame().width() + 20;
    requestLoadingViewOffset = requestPrepareViewOffset + 100;
}

void BFImageAlbum::setAlbumSize(const QSizeF& size) {
    // Asking for the view first makes loadView create pagingScrollView, which the next line
    // dereferences. The pager's frame then has to be set before refreshContentSize, because the
    // content size is a multiple of that frame.
    View* root = view();
    pagingScrollView->setFrame(frameForPagingScrollView(size));
    refreshContentSize();
    root->setFrame(QRectF(root->frame().topLeft(), size));
}

// Insets the page by a gutter within its pager-wide slot: with a 340 wide pager, page 2 starts at
// 690 and is 320 wide, leaving 20 points to its neighbours.
QRectF BFImageAlbum::frameForPageAtIndex(int index) const {
    QSizeF bounds = pagingScrollView->frame().size();
    if (slideOrientation == kHorizontal) {
        return {bounds.width() * index + kGutter, 0, bounds.width() - 2 * kGutter, bounds.height()};
    }
    return {0, bounds.height() * index + kGutter, bounds.width(), bounds.height() - 2 * kGutter};
}

std::vector<unsigned> BFImageAlbum::visibleIndexes() const {
    std::vector<unsigned> out;
    for (auto* page : visiblePages) {
        out.push_back(page->index);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool BFImageAlbum::isDisplayingPageForIndex(int index) const {
    return std::any_of(visiblePages.begin(), visiblePages.end(),
                       [index](auto* page) { return int(page->index) == index; });
}

BFImageAlbumCell* BFImageAlbum::imageCellAtIndex(int index) const {
    for (auto* list : {&visiblePages, &recycledPages}) {
        for (auto* page : *list) {
            if (int(page->index) == index) {
                return page;
            }
        }
    }
    return nullptr;
}

AlbumPath BFImageAlbum::imagePathAtIndex(unsigned index) {
    return delegate != nullptr ? delegate->imageLocalPathAtIndex(int(index)) : nullptr;
}

AlbumPath BFImageAlbum::currentImagePath() {
    return imagePathAtIndex(unsigned(curIndex));
}

BFImageAlbumCell* BFImageAlbum::newPage() {
    auto* page = new BFImageAlbumCell(QRectF(QPointF(0, 0), imageSize));
    page->isForDocPreview = false;
    page->imageDelegate = this;
    return page;
}

// Also serves to reload a page that is already shown. One path object goes to imageWillLoad, the
// page and imageDidLoad alike, and it may be null; the delegate hears error code 0 for a loaded
// image and -1 otherwise.
void BFImageAlbum::configurePage(BFImageAlbumCell* page, int index) {
    page->index = unsigned(index);
    page->setFrame(frameForPageAtIndex(index));
    AlbumPath path = imagePathAtIndex(unsigned(index));
    if (delegate != nullptr) {
        delegate->imageWillLoad(*this, path);
    }
    page->displayImagePath(path, imageSize);
    page->setContentOffset(QPointF(0, 0), false);
    if (delegate != nullptr) {
        delegate->imageDidLoad(*this, path, page->isSuccessLoadImage() ? 0 : -1);
    }
}

// Leaves visiblePages and recycledPages untouched, so the caller must drop its own entry. The
// deletion is deferred, which keeps the object alive for any of its own calls still on the stack.
void BFImageAlbum::releasePage(BFImageAlbumCell* page) {
    page->imageDelegate = nullptr;
    // What the page runs (a downsizing, a GIF decode) stops now, not when
    // the page object goes.
    page->clearContents();
    page->removeFromSuperview();
    page->deleteLater();
}

void BFImageAlbum::tilePages() {
    if (pagingScrollView == nullptr) {
        return;
    }
    int oldFirst = firstNeededPageIndex;
    int oldLast = lastNeededPageIndex;
    QRectF visible(pagingScrollView->contentOffset(), pagingScrollView->frame().size());
    int n = count();
    int first, last;
    if (slideOrientation == kHorizontal) {
        first = int(std::floor(visible.left() / visible.width()));
        // The right edge is exclusive: at offset 340 with 340 wide pages it is 680, and 679 / 340
        // gives page 1, whereas 680 would also pull in page 2. At offset 500 the range is pages 1
        // to 2.
        last = int(std::floor((visible.right() - 1) / visible.width()));
    } else {
        first = int(std::floor(visible.top() / visible.height()));
        last = int(std::floor((visible.bottom() - 1) / visible.height()));
    }
    first = std::max(first, 0);
    // An empty album ends up with first 0 and last -1, so the loop below creates nothing.
    last = std::min(last, n - 1);
    firstNeededPageIndex = first;
    lastNeededPageIndex = last;
    if (first != oldFirst || last != oldLast) {
        for (int i = first; i <= last; ++i) {
            if (!isDisplayingPageForIndex(i)) {
                auto* page = newPage();
                page->setBackgroundColor(bgColor);
                page->orientationKeeper = orientationKeeper;
                configurePage(page, i);
                pagingScrollView->addSubview(page);
                visiblePages.push_back(page);
            }
            // The last index of the range wins, so while two pages are in view the higher one is
            // current.
            curIndex = i;
        }
        {
            std::scoped_lock lock(mPagesLock);
            for (auto* page : visiblePages) {
                // Compared unsigned, as an empty range (last -1) keeps all.
                if (page->index < unsigned(first) || page->index > unsigned(last)) {
                    recycledPages.push_back(page);
                }
            }
        }
        // recycledPages only carries the leaving pages out of the loop above, since erasing from
        // visiblePages there would invalidate its iterators. The pages are released, not reused.
        for (auto* page : recycledPages) {
            visiblePages.erase(std::find(visiblePages.begin(), visiblePages.end(), page));
            releasePage(page);
        }
        recycledPages.clear();
    }
    // Sent on every tiling, even when the range did not change, so a delegate may hear the same
    // index repeatedly.
    if (delegate != nullptr) {
        delegate->imageDidSlide(*this, currentImagePath(), unsigned(curIndex));
    }
}

// Runs the tiling 10 ms later, so that an offset change made in the same call is already in place
// when the range is computed.
void BFImageAlbum::scheduleTiling() {
    performAfter(
        std::chrono::milliseconds(10), [this] { tilePages(); }, this);
}

// Removes the pages first and then whatever else lies in the pager, such as a loading view, whose
// pointer is cleared so that it does not dangle. Resetting lastNeededPageIndex makes the next
// tiling rebuild even at an unchanged offset.
void BFImageAlbum::clearPages() {
    for (auto* page : visiblePages) {
        releasePage(page);
    }
    visiblePages.clear();
    recycledPages.clear();
    for (View* child : pagingScrollView->contentView()->subviews()) {
        if (child == listLoadingView) {
            listLoadingView = nullptr;
            isLoading = false;
        }
        child->removeFromSuperview();
        child->deleteLater();
    }
    lastNeededPageIndex = -1;
}

// The slide takes effect before the scheduled tiling, so the new pages are built around curIndex.
// Until then the pager holds no pages.
void BFImageAlbum::reloadImage() {
    currentScale = 1;
    clearPages();
    scheduleTiling();
    slideToIndex(curIndex, false);
}

// When pages exist but none has this index, nothing happens: its path is asked for anew when
// tiling creates it. Only an album without pages builds one here.
void BFImageAlbum::updateImageAtIndex(int index) {
    if (!visiblePages.empty()) {
        for (auto* page : visiblePages) {
            if (int(page->index) == index) {
                configurePage(page, index);
            }
        }
        return;
    }
    auto* page = newPage();
    configurePage(page, index);
    pagingScrollView->addSubview(page);
    visiblePages.push_back(page);
}

// Changes only curIndex and the offset; pages come from tilePages, which an animated slide reaches
// through scrollViewDidEndScrollingAnimation. Offsets within 10 points of the target are left
// alone: with 340 wide pages, index 2 aims at 680 and a pager at 675 stays there.
void BFImageAlbum::slideToIndex(int index, bool animated) {
    if (index < 0 || index >= count()) {
        return;
    }
    curIndex = index;
    QSizeF bounds = pagingScrollView->frame().size();
    QPointF target = slideOrientation == kHorizontal ? QPointF(bounds.width() * index, 0)
                                                     : QPointF(0, bounds.height() * index);
    QPointF now = pagingScrollView->contentOffset();
    if (std::abs(target.x() - now.x()) > 10 || std::abs(target.y() - now.y()) > 10) {
        pagingScrollView->setContentOffset(target, animated);
    }
}

void BFImageAlbum::slideToNextWithAnimation(bool animated) {
    if (curIndex + 1 < count()) {
        slideToIndex(curIndex + 1, animated);
    }
}

void BFImageAlbum::slideToPrevWithAnimation(bool animated) {
    if (curIndex > 0) {
        slideToIndex(curIndex - 1, animated);
    }
}

void BFImageAlbum::setOrientationKeeper(int orientation) {
    orientationKeeper = orientation;
    for (auto* list : {&recycledPages, &visiblePages}) {
        for (auto* page : *list) {
            page->orientationKeeper = orientation;
        }
    }
}

void BFImageAlbum::setBackgroundColor(const QColor& color) {
    if (color == bgColor) {
        return;
    }
    bgColor = color;
    pagingScrollView->setBackgroundColor(color);
    view()->setBackgroundColor(color);
    for (auto* list : {&recycledPages, &visiblePages}) {
        for (auto* page : *list) {
            page->setBackgroundColor(color);
        }
    }
}

void BFImageAlbum::setScrollenabled(bool on) {
    pagingScrollView->setScrollEnabled(on);
}

void BFImageAlbum::setPagingScrollViewAutoresizeable(bool on) {
    pagingScrollView->setAutoresizingMask(on ? FlexibleWidth | FlexibleHeight : AutoresizeNone);
}

bool BFImageAlbum::isCurrentImageExist() {
    auto path = currentImagePath();
    std::error_code ec;
    // The error_code overload turns a file system error into false instead of an exception; a null
    // path or a directory also gives false.
    return path && std::filesystem::is_regular_file(*path, ec);
}

// Without a page or image view the result is a default QSizeF, which is invalid with both sides
// -1, not zero.
QSizeF BFImageAlbum::currentImageSize() const {
    auto* page = imageCellAtIndex(curIndex);
    return page != nullptr && page->imageView != nullptr ? page->imageView->frame().size()
                                                         : QSizeF();
}

QSizeF BFImageAlbum::contentSize() const {
    return pagingScrollView->contentSize();
}

void BFImageAlbum::addView(View* overlay, int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    // Without an existing page the overlay is neither attached nor kept, and stays the caller's.
    // An attached one does not return after its page is released, as tiling creates a fresh page.
    if (auto* page = imageCellAtIndex(index)) {
        page->addCustomView(overlay);
    }
}

void BFImageAlbum::removeCustomViewAtIndex(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    if (auto* page = imageCellAtIndex(index)) {
        page->removeCustomView();
    }
}

int BFImageAlbum::indexOfPath(const std::string& path) {
    // Compares the text of the paths, not the shared objects, and asks the delegate for each index
    // until one matches.
    for (int i = 0, n = count(); i < n; ++i) {
        AlbumPath candidate = imagePathAtIndex(unsigned(i));
        if (candidate && *candidate == path) {
            return i;
        }
    }
    return -1;
}

void BFImageAlbum::addView(View* overlay, const std::string& path) {
    if (int index = indexOfPath(path); index >= 0) {
        addView(overlay, index);
    }
}

void BFImageAlbum::removeCustomViewAtPath(const std::string& path) {
    if (int index = indexOfPath(path); index >= 0) {
        removeCustomViewAtIndex(index);
    }
}

void BFImageAlbum::cellDidEndZooming(BFImageAlbumCell& cell) {
    if (cell.imageView != nullptr) {
        cellImageViewSize = cell.imageView->frame().size();
    }
    currentScale = cell.zoomScale();
}

void BFImageAlbum::enterFullScreenWithFrame(const QRectF& frame) {
    if (frame == view()->frame()) {
        platform::logf("frame unchanged,return");
        return;
    }
    // Recorded on the first change only, so that going from one full-screen frame to another, as a
    // rotation does, keeps the frame exitFullScreen returns to.
    if (originalFrame.width() <= 0.001) {
        originalFrame = view()->frame();
    }
    currentScale = 1;
    setAlbumSize(frame.size());
    view()->setFrame(frame);
    isFullScreen = true;
    reloadImage();
    if (delegate != nullptr) {
        delegate->albumEnterToFullScreen(*this);
    }
}

void BFImageAlbum::exitFullScreen() {
    if (!isFullScreen) {
        return;
    }
    removeListLoadingView();
    currentScale = 1;
    if (delegate != nullptr) {
        delegate->albumWillExitFromeFullScreen(*this);
    }
    // The device here has no orientation setter: the interface keeps the
    // orientation it has.
    view()->setFrame(originalFrame);
    // The frame must be restored before this call, because setAlbumSize keeps the view's current
    // top left corner and changes only the size.
    setAlbumSize(originalFrame.size());
    isFullScreen = false;
    clearPages();
    // Tiled at once instead of through scheduleTiling, so that the pages are back before the
    // delegate hears albumDidExitFromeFullScreen.
    tilePages();
    slideToIndex(curIndex, false);
    if (delegate != nullptr) {
        delegate->albumDidExitFromeFullScreen(*this);
    }
}

bool BFImageAlbum::shouldAutorotateToInterfaceOrientation(InterfaceOrientation) {
    return true;
}

void BFImageAlbum::willRotateToInterfaceOrientation(InterfaceOrientation o, double) {
    // Existing pages are not told: a changed frame makes the call below reload, and tilePages
    // hands this value to the new pages.
    orientationKeeper = int(o);
    hadRotated = true;
    enterFullScreenWithFrame(isLandscape(o) ? QRectF(0, 0, 480, 320) : QRectF(0, 0, 320, 480));
}

void BFImageAlbum::didRotateFromInterfaceOrientation(InterfaceOrientation) {
    if (delegate != nullptr) {
        delegate->imageDidrotate(*this, orientationKeeper);
    }
}

void BFImageAlbum::tapImageAction() {
    if (responsTapAction && delegate != nullptr) {
        delegate->tapImageAlbum(*this);
    }
}

void BFImageAlbum::addListLoadingView() {
    if (listLoadingView == nullptr) {
        return;
    }
    QSizeF size = listLoadingView->frame().size();
    listLoadingView->setFrame(QRectF(QPointF(pagingScrollView->contentSize().width(), 0), size));
    pagingScrollView->addSubview(listLoadingView);
}

// The album deletes the view the delegate supplied, so the delegate must return a new one each
// time it is asked.
void BFImageAlbum::removeListLoadingView() {
    if (listLoadingView != nullptr) {
        listLoadingView->removeFromSuperview();
        listLoadingView->deleteLater();
        listLoadingView = nullptr;
    }
    isLoading = false;
}

void BFImageAlbum::pullPastLastPage() {
    // The loading threshold is not positive before the first refreshContentSize, nor for an empty
    // horizontal album: a 340 wide pager with no content gives -320 and -220, so pulling does
    // nothing.
    if (requestLoadingViewOffset <= 0 || delegate == nullptr) {
        return;
    }
    double x = pagingScrollView->contentOffset().x();
    if (listLoadingView == nullptr && x >= requestPrepareViewOffset) {
        if (auto* prepare = delegate->imageMissingPagePrepareView(*this)) {
            listLoadingView = prepare;
            addListLoadingView();
        }
    }
    // isLoading limits a pull to one request, although this runs on every scroll event. It stays
    // set until removeListLoadingView or clearPages resets it.
    if (listLoadingView != nullptr && !isLoading && x >= requestLoadingViewOffset) {
        if (auto* loading = delegate->imageMissingPageLoadingeView(*this)) {
            removeListLoadingView();
            listLoadingView = loading;
            // Must follow removeListLoadingView, which clears the flag.
            isLoading = true;
            addListLoadingView();
            delegate->imageMissingPageRequest(*this);
        }
    }
}

void BFImageAlbum::scrollViewDidScroll(ScrollView&) {
    if (delegate != nullptr) {
        delegate->imageIsScrolling(*this);
    }
    pullPastLastPage();
}

void BFImageAlbum::scrollViewWillBeginDragging(ScrollView&) {
    // The starting offset and page are kept for scrollViewDidEndDecelerating, which measures the
    // whole move against them.
    offset = pagingScrollView->contentOffset();
    mDragIndex = curIndex;
}

void BFImageAlbum::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    // A drag let go without a glide leaves the pager at rest: the pages
    // that left the view go.
    if (!willDecelerate) {
        scheduleTiling();
    }
}

void BFImageAlbum::scrollViewWillBeginDecelerating(ScrollView&) {
    // Builds the incoming page while the glide is still running; both pages intersect the view
    // then, so the outgoing one stays until the tiling at rest.
    scheduleTiling();
}

void BFImageAlbum::scrollViewDidEndDecelerating(ScrollView&) {
    int n = count();
    // Counted from the page the drag began on: the tiling when the glide
    // began has already moved the current index to the incoming page.
    int index = mDragIndex;
    double x = pagingScrollView->contentOffset().x();
    // A move counts only beyond 100 points and is one page at most: a drag begun on page 1 at 340
    // and resting at 680 passes 440, giving index 2 if that page exists.
    if (x > offset.x() + kSlideDistance) {
        if (index < n - 1) {
            ++index;
        }
    } else if (index > 0 && x < offset.x() - kSlideDistance) {
        --index;
    }
    if (index != mDragIndex && delegate != nullptr) {
        delegate->imageWillSlide(this, currentImagePath(), unsigned(index));
    }
    // At rest only the page in view is kept.
    tilePages();
}

void BFImageAlbum::scrollViewDidEndScrollingAnimation(ScrollView&) {
    tilePages();
}

void BFImageAlbum::imageCellWillBeginZooming(BFImageAlbumCell&) {
    responsTapAction = false;
}

void BFImageAlbum::imageCellDidEndZooming(BFImageAlbumCell& cell) {
    responsTapAction = true;
    cellDidEndZooming(cell);
}

void BFImageAlbum::beginDecodeGif() {
    if (delegate != nullptr) {
        delegate->beginDecodeGif();
    }
}

void BFImageAlbum::endDecodeGif() {
    if (delegate != nullptr) {
        delegate->endDecodeGif();
    }
}
