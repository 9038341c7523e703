/*
 * Draws the inbox's picture grid, with cells only for a band of rows around the visible area and a
 * pool for those that leave it. A read collects the file paths; the grid is then built from
 * localFileItemArray, with selectedArray alongside it for the ticks. Scrolling and reloading both
 * end in one pass that attaches, detaches and resizes, and that relies on the attached cells
 * staying in index order. A tap goes from the cell back to its controller, where it changes the
 * selection or opens the viewer.
 */
#include "ui/inbox/LocalPictureViewController.h"

#include <algorithm>
#include <cmath>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "peer/TpRerave.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpFileInfo.h"
#include "services/BPSystem.h"
#include "ui/inbox/InboxThumbnails.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/ScreenOpener.h"

namespace {

constexpr double kLocalPictureImageInset = 4;
constexpr double kLocalPictureImageSide = 68;

}  // namespace

// ---- LocalPictureCell ----

QRectF LocalPictureCell::frameAtIndex(int index) {
    // Cells fill a row from the left before the next one starts: index 5 is column 1 of row 1, so
    // its corner is at (76, 76).
    return QRectF((index % 4) * kSide, (index / 4) * kSide, kSide, kSide);
}

LocalPictureCell::LocalPictureCell(int index, LocalPictureViewController* owner)
    : kit::View(frameAtIndex(index)), _index(index), _ownerController(owner) {
    addGestureRecognizer(
        std::make_shared<kit::TapGestureRecognizer>([this](kit::GestureRecognizer&) { onTap(); }));
}

// Moves a recycled cell to its new place. Path, thumbnail and tick still belong to the old index
// until setLocalPath and makeUIWithEditMode follow.
void LocalPictureCell::setIndex(int index) {
    _index = index;
    setFrame(frameAtIndex(index));
}

void LocalPictureCell::setIsSelected(bool selected) {
    if (_ownerController) {
        _ownerController->updateIsSelected(selected, _index);
    }
}

// Needs the path to be set already. The image view is made on the first call and has to exist
// before updataCellThumb, which writes to it.
void LocalPictureCell::makeUIWithEditMode(bool editMode, bool selected) {
    if (!_imgView) {
        _imgView = new kit::ImageView(QRectF(kLocalPictureImageInset, kLocalPictureImageInset,
                                             kLocalPictureImageSide, kLocalPictureImageSide));
        addSubview(_imgView);
    }
    if (!updataCellThumb(0)) {
        // A recycled cell may still carry another picture's thumbnail in a narrowed frame, so both
        // are reset before the icon goes in.
        _imgView->setFrame(QRectF(kLocalPictureImageInset, kLocalPictureImageInset,
                                  kLocalPictureImageSide, kLocalPictureImageSide));
        _imgView->setImage(QImage());
        _imgView->setImageName(getDefaultImageWithLocalPath(mLocalPath));
    }
    if (editMode && selected) {
        showSelectImage();
    } else {
        hideSelectImage();
    }
}

// On false the image view has not been touched, and the caller puts the type icon there instead.
bool LocalPictureCell::updataCellThumb(int attempt) {
    if (mLocalPath.empty()) {
        return false;
    }
    const std::string thumb = InboxThumbnails::thumbPathFor(mLocalPath);
    if (thumb.empty()) {
        return false;
    }
    if (!BpFileManager::isFileExist(thumb)) {
        if (attempt <= 1) {
            // Made on the maker's own thread; the cell looks again when it
            // is next drawn.
            ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(mLocalPath,
                                                                                     thumb);
        }
        return false;
    }
    const QImage image = InboxThumbnails::load(thumb);
    if (image.isNull() || image.width() <= 0) {
        return true;
    }
    // The longer side fills 68 and the other shrinks in proportion, centred in the cell. A 200 x
    // 100 image has r = 0.5 and gets 68 x 34 at (4, 21), since (76 - 34) / 2 = 21.
    const double r = double(image.height()) / image.width();
    const double s = kLocalPictureImageSide;
    QRectF frame(kLocalPictureImageInset, kLocalPictureImageInset, s, s);
    if (r > 1) {
        frame = QRectF((kSide - s / r) / 2, kLocalPictureImageInset, s / r, s);
    } else if (r < 1) {
        frame = QRectF(kLocalPictureImageInset, (kSide - s * r) / 2, s, s * r);
    }
    _imgView->setFrame(frame);
    _imgView->setImageName({});
    _imgView->setImage(image);
    return true;
}

std::string LocalPictureCell::getDefaultImageWithLocalPath(const std::string& path) {
    switch (KSFileUtility::detectFileType(path)) {
        case 1:
        case 2:
        case 4:
        case 5:
            return "icon_picture.png";
        default:
            return "icon_unknow.png";
    }
}

void LocalPictureCell::showSelectImage() {
    if (!_selectBgImageView) {
        _selectBgImageView = new kit::ImageView(QRectF(0, 0, kSide, kSide), "local_image_select");
        insertSubview(_selectBgImageView, 0);
    }
    if (!_tipView) {
        _tipView = new kit::ImageView(QRectF(51, 51, 25, 25), "local_picture_tick");
        addSubview(_tipView);
    }
    bringSubviewToFront(_tipView);
    _selectBgImageView->setHidden(false);
    _tipView->setHidden(false);
}

void LocalPictureCell::hideSelectImage() {
    if (_selectBgImageView) {
        _selectBgImageView->setHidden(true);
    }
    if (_tipView) {
        _tipView->setHidden(true);
    }
}

// While choosing, a tap flips the overlay here at once and then tells the controller, so that
// picture and record agree without a redraw.
void LocalPictureCell::onTap() {
    auto* owner = _ownerController;
    if (!owner) {
        return;
    }
    if (owner->isEditMode || owner->isTransMode) {
        // An index without an entry in selectedArray is ignored, which also keeps the read below
        // within bounds.
        if (_index < 0 || static_cast<std::size_t>(_index) >= owner->selectedArray.size()) {
            return;
        }
        const bool was = owner->selectedArray[static_cast<std::size_t>(_index)];
        if (was) {
            hideSelectImage();
        } else {
            showSelectImage();
        }
        setIsSelected(!was);
        return;
    }
    owner->openViewerAt(mLocalPath);
}

// ---- LocalPictureViewController ----

LocalPictureViewController::LocalPictureViewController(const QRectF& viewFrame,
                                                       std::shared_ptr<TpRerave> rerave)
    : LocalFileBaseViewController(viewFrame, std::move(rerave)) {}

// Cuts the links back to this controller, so that a late scroll or tap cannot reach a destroyed
// object. Attached cells are left to the view tree; pooled cells, and the shadow while it is
// detached, have no parent and are deleted here.
LocalPictureViewController::~LocalPictureViewController() {
    if (_scrollView) {
        _scrollView->setDelegate(nullptr);
    }
    for (auto* cell : _visibleArray) {
        cell->_ownerController = nullptr;
    }
    dropReusableCells();
    if (_shadowImageView && !_shadowImageView->superview()) {
        delete _shadowImageView;
    }
}

void LocalPictureViewController::dropReusableCells() {
    for (auto* cell : _reuseArray) {
        delete cell;
    }
    _reuseArray.clear();
}

void LocalPictureViewController::viewDidLoad() {
    LocalFileBaseViewController::viewDidLoad();
    const double h = ViewFrame.height();
    _scrollView = new kit::ScrollView(QRectF(7, 0, 306, h - kBarHeight));
    _scrollView->setBackgroundColor(Qt::transparent);
    _scrollView->setShowsHorizontalScrollIndicator(false);
    _scrollView->setShowsVerticalScrollIndicator(true);
    _scrollView->setDelegate(this);
    view()->insertSubview(_scrollView, 0);

    // The separators straddle the column borders at 76, 152 and 228. Their final height is set
    // later, from the number of rows.
    for (double x : {75.5, 151.5, 227.5}) {
        auto* line = new DottedLine(QRectF(x, 4, 1, LocalPictureCell::kSide), 1);
        // The negative tag tells vertical lines from horizontal ones, whose tags are row numbers
        // from 0.
        line->setTag(kVerticalLineTag);
        _scrollView->addSubview(line);
    }
    _backgroundImageView = new kit::ImageView(QRectF(0, 0, 306, 0), "local_content_background");
    _scrollView->contentView()->insertSubview(_backgroundImageView, 0);
    // Not added yet: resetScrollViewContentSize attaches the shadow when there are items and
    // detaches it when there are none.
    _shadowImageView = new kit::ImageView(QRectF(0, 0, 306, kShadowHeight), "local_content_shadow");
}

// Attached cells go with the view tree, so they are only disowned and forgotten. With _scrollView
// null, later calls such as recycleViews return early until viewDidLoad has run again.
void LocalPictureViewController::viewDidUnload() {
    for (auto* cell : _visibleArray) {
        cell->_ownerController = nullptr;
    }
    _visibleArray.clear();
    dropReusableCells();
    if (_shadowImageView && !_shadowImageView->superview()) {
        delete _shadowImageView;
    }
    _shadowImageView = nullptr;
    _backgroundImageView = nullptr;
    _scrollView = nullptr;
    LocalFileBaseViewController::viewDidUnload();
}

void LocalPictureViewController::resetScrollViewHeight(double height) {
    if (_scrollView) {
        QRectF frame = _scrollView->frame();
        frame.setHeight(height);
        _scrollView->setFrame(frame);
    }
}

// Works from its arguments alone and touches no controller state. Without a user id there are no
// downloads, but received files are still read. The records keep each entry the engine returned,
// even one whose path is filtered out.
LocalFileBaseViewController::LoadResult LocalPictureViewController::readFiles(
    const std::optional<std::string>& userId, const std::shared_ptr<TpRerave>& rerave) {
    LoadResult result;
    if (userId && !userId->empty()) {
        BpFileManager files;
        result.paths = files.getImageLocalPathListWithUserID(*userId);
    }
    if (rerave) {
        result.records = rerave->getFileListForType(2);
        for (const auto& record : result.records) {
            if (!record) {
                continue;
            }
            const auto path = record->mLocalPath();
            if (path && isNonEmptyFile(*path) && KSFileUtility::detectFileType(*path) != 3) {
                result.paths.push_back(*path);
            }
        }
    }
    return result;
}

// A call made while threadRunning is set is dropped, so reads do not overlap.
void LocalPictureViewController::getFileList() {
    if (threadRunning) {
        return;
    }
    startLoading();
    threadRunning = true;
    const auto userId = BPSystem::getUserId();
    auto rerave = mRerave;
    startReading([userId, rerave] { return readFiles(userId, rerave); });
}

// Deletes the attached cells instead of pooling them, so that recycleViews starts again from index
// 0. Cells already in the pool can stay, since they get a new index and path before they are
// shown.
void LocalPictureViewController::reloadViewData() {
    if (!_scrollView) {
        return;
    }
    for (auto* cell : _visibleArray) {
        delete cell;
    }
    _visibleArray.clear();
    recycleViews();
}

void LocalPictureViewController::scrollViewDidScroll(kit::ScrollView&) {
    recycleViews();
}

// Tests the cell's row against the visible area widened by _preloadCount rows on each side, 20 *
// 76 = 1520 points by default. With an offset of 2000 and a height of 400, y must lie between 404
// and 3920: rows 6 to 51.
bool LocalPictureViewController::isVisibleAtIndex(int index) const {
    if (!_scrollView) {
        return false;
    }
    const double y = LocalPictureCell::frameAtIndex(index).y();
    const double o = _scrollView->contentOffset().y();
    const double f = _scrollView->frame().height();
    const double m = _preloadCount * LocalPictureCell::kSide;
    if (y + LocalPictureCell::kSide < o - m) {
        return false;
    }
    return !(y > o + f + m);
}

// With fromBack the index must be above those attached, otherwise below them. recycleViews takes
// the first and last index from the two ends of _visibleArray, so this order has to hold.
void LocalPictureViewController::attachCellAtIndex(int index, bool fromBack) {
    LocalPictureCell* cell = nullptr;
    if (!_reuseArray.empty()) {
        cell = _reuseArray.back();
        _reuseArray.pop_back();
        cell->setIndex(index);
    } else {
        cell = new LocalPictureCell(index, this);
    }
    if (fromBack) {
        _visibleArray.push_back(cell);
    } else {
        _visibleArray.insert(_visibleArray.begin(), cell);
    }
    _scrollView->addSubview(cell);
    // The path comes before makeUIWithEditMode, which looks up the thumbnail by it.
    cell->setLocalPath(getLocalPathAtIndex(index));
    const bool selected = static_cast<std::size_t>(index) < selectedArray.size() &&
                          selectedArray[static_cast<std::size_t>(index)];
    cell->makeUIWithEditMode(isEditMode || isTransMode, selected);
}

// Extends the attached cells up and down from what is there, then removes those outside the band.
// As removal comes last, the cells it frees serve the next pass, not this one. A long jump leaves
// a gap in the array for a moment, which the removal closes.
void LocalPictureViewController::recycleViews() {
    if (!_scrollView) {
        return;
    }
    const int count = static_cast<int>(localFileItemArray.size());
    int next = 0;
    if (!_visibleArray.empty()) {
        const int first = _visibleArray.front()->getIndex();
        const int last = _visibleArray.back()->getIndex();
        // The list may have shrunk below the first attached index, so the walk starts from the
        // smaller of the two.
        for (int n = std::min(first, count) - 1; n >= 0; --n) {
            if (isVisibleAtIndex(n)) {
                attachCellAtIndex(n, false);
            } else if (LocalPictureCell::frameAtIndex(n).y() < _scrollView->contentOffset().y()) {
                break;  // above the band: so is everything before it
            }
        }
        next = last + 1;
    }
    // Past the band nothing further down can be in it.
    for (int n = next; n < count; ++n) {
        // After a jump down, or a fresh start while scrolled, the first indexes lie above the
        // band. They are passed over, and the loop stops only below it.
        if (isVisibleAtIndex(n)) {
            attachCellAtIndex(n, true);
        } else if (LocalPictureCell::frameAtIndex(n).y() > _scrollView->contentOffset().y()) {
            break;
        }
    }
    for (auto it = _visibleArray.begin(); it != _visibleArray.end();) {
        LocalPictureCell* cell = *it;
        if (cell->getIndex() >= count || !isVisibleAtIndex(cell->getIndex())) {
            cell->removeFromSuperview();
            _reuseArray.push_back(cell);
            it = _visibleArray.erase(it);
        } else {
            ++it;
        }
    }
    resetScrollViewContentSize();
}

void LocalPictureViewController::resetScrollViewContentSize() {
    if (!_scrollView) {
        return;
    }
    const int n = static_cast<int>(localFileItemArray.size());
    // Rounds up: 9 items give (9 + 3) / 4 = 3 rows, 228 points high.
    const int rows = (n + kColumns - 1) / kColumns;
    double d = 0;
    if (n > 0) {
        if (!_shadowImageView->superview()) {
            _scrollView->addSubview(_shadowImageView);
        }
        d = rows * LocalPictureCell::kSide;
    } else if (_shadowImageView->superview()) {
        _shadowImageView->removeFromSuperview();
    }
    _backgroundImageView->setFrame(QRectF(0, 0, 306, d));
    _shadowImageView->setFrame(QRectF(0, d, 306, kShadowHeight));
    const double viewHeight = view()->frame().height();
    // A short list still gets content taller than the view, so it can be scrolled. Background and
    // shadow were placed before this, at the true height.
    if (d > 0 && d < viewHeight) {
        d = viewHeight + 1;
    }
    _scrollView->setContentSize(QSizeF(306, d + kShadowHeight));
    drawDottedLineWithMaxIndex(rows - 1);
}

// Takes the index of the last row, which is also the number of borders between rows; an empty list
// passes -1. For 3 rows k is 2: the vertical lines get 152 + 72 = 224 points and, starting at 4,
// end at 228, the bottom of the grid.
void LocalPictureViewController::drawDottedLineWithMaxIndex(int k) {
    // Gathered first and deleted only after the walk, so that the subviews do not change while
    // they are being iterated.
    std::vector<kit::View*> horizontal;
    for (auto* child : _scrollView->contentView()->subviews()) {
        if (!dynamic_cast<DottedLine*>(child)) {
            continue;
        }
        if (child->tag() == kVerticalLineTag) {
            QRectF frame = child->frame();
            frame.setHeight(std::max(0.0, LocalPictureCell::kSide * k + 72));
            child->setFrame(frame);
        } else {
            horizontal.push_back(child);
        }
    }
    const int wanted = std::max(0, k);
    if (static_cast<int>(horizontal.size()) >= wanted) {
        for (auto* line : horizontal) {
            if (line->tag() < 0 || line->tag() >= wanted) {
                delete line;
            }
        }
        return;
    }
    std::vector<bool> have(static_cast<std::size_t>(wanted), false);
    for (auto* line : horizontal) {
        if (line->tag() >= 0 && line->tag() < wanted) {
            have[static_cast<std::size_t>(line->tag())] = true;
        }
    }
    const double width = _scrollView->frame().width();
    for (int u = 0; u < wanted; ++u) {
        if (have[static_cast<std::size_t>(u)]) {
            continue;
        }
        // Line u marks the lower edge of row u: for u = 0, y is 75.5.
        auto* line =
            new DottedLine(QRectF(0, LocalPictureCell::kSide * (u + 1) - 0.5, width, 1), 0);
        line->setTag(u);
        _scrollView->addSubview(line);
    }
}

// Does nothing without an opener, a viewer or a navigation controller to push onto.
void LocalPictureViewController::openViewerAt(const std::string& path) {
    auto* opener = ScreenOpener::current();
    auto viewer = opener ? opener->fileViewer({}, path, localFileItemArray) : nullptr;
    if (!viewer) {
        return;
    }
    if (auto* nav = navigation()) {
        nav->pushViewController(viewer, true);
    }
}

void LocalPictureViewController::goToFileConsumerWithIndex(int index) {
    const std::string path = getLocalPathAtIndex(index);
    if (BpFileManager::isSupportedImageFormats(path)) {
        openViewerAt(path);
    }
}
