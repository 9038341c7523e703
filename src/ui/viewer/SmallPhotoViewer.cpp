/*
 * Shows a list of picture paths as a four-column grid of thumbnails, from which pictures can be
 * opened, sent or deleted. Paths and selection marks lie in two parallel arrays, and a cell knows
 * just its index and asks the grid for the rest. Cells exist for the rows near the visible part of
 * the scroll view and are pooled when they leave it. A tap opens the picture in the photo viewer,
 * or toggles its mark in edit mode. Deletions are passed to the delegate one by one, so that its
 * list shrinks in step with this one.
 */
#include "ui/viewer/SmallPhotoViewer.h"

#include <QImage>

#include <algorithm>
#include <filesystem>

#include "common/KSFileUtility.h"
#include "peer/TpFileManager.h"
#include "peer/TpRerave.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpFileInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/ServiceNotifications.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/ScreenOpener.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

constexpr int kImageCategory = 2;

// The error code form of the query does not throw, so a path that cannot be examined counts as
// absent. A directory does too.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

// --- cells -----------------------------------------------------------------

QRectF SmallPhotoCell::frameAtIndex(int index) {
    // Index 6 falls in column 2 of row 1, so its cell stands at (152, 76).
    return {76.0 * (index % 4), 76.0 * (index / 4), 76, 76};
}

SmallPhotoCell::SmallPhotoCell(int index, SmallPhotoViewer* owner)
    : View(frameAtIndex(index)), _ownerController(owner), mIndex(index) {
    auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { onTap(); });
    addGestureRecognizer(tap);
}

SmallPhotoCell::~SmallPhotoCell() {
    // The delayed thumbnail retry captures the bare cell pointer and would otherwise run on a
    // destroyed cell.
    cancelDelayed(this);
    _ownerController = nullptr;
}

void SmallPhotoCell::setIndex(int index) {
    mIndex = index;
    setFrame(frameAtIndex(index));
}

std::string SmallPhotoCell::getDefaultImageWithLocalPath(const std::string& path) {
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

// Sets up new and reused cells alike, so everything left from the picture shown before has to be
// replaced. It must run before the selection marks are used, since it creates the image view that
// carries the tick.
void SmallPhotoCell::configureCellWithSelectedStatus(bool selected) {
    if (_imgView == nullptr) {
        _imgView = new ImageView(QRectF(3, 3, 70, 70));
        addSubview(_imgView);
    }
    // A retry still pending from the cell's earlier use would start a second chain beside the one
    // begun below.
    cancelDelayed(this);
    // False also means that the thumbnail is still being made. The icon then stands in, and a
    // later retry replaces it.
    if (!updataCellThumb(0)) {
        std::string path = _ownerController ? _ownerController->getLocalPathAtIndex(mIndex) : "";
        _imgView->setImage(QImage());
        _imgView->setImageName(getDefaultImageWithLocalPath(path));
    }
    if (selected) {
        showSelectImage();
    } else {
        hideSelectImage();
    }
}

void SmallPhotoCell::showSelectImage() {
    if (_tipView == nullptr) {
        _tipView = new ImageView(QRectF(51, 51, 25, 25), "local_picture_tick");
    }
    if (_selectBgImageView == nullptr) {
        _selectBgImageView = new ImageView(QRectF(0, 0, 76, 76), "local_image_select");
    }
    // The tick lies on the picture, while the highlight goes to the bottom of the cell's children,
    // behind it.
    _imgView->addSubview(_tipView);
    insertSubview(_selectBgImageView, 0);
}

void SmallPhotoCell::hideSelectImage() {
    for (ImageView** part : {&_tipView, &_selectBgImageView}) {
        if (*part != nullptr) {
            (*part)->removeFromSuperview();
            // Clearing the pointer along with the view lets showSelectImage build a new one next
            // time and makes a repeated hide harmless.
            delete *part;
            *part = nullptr;
        }
    }
}

// Shows the thumbnail if its file can be read, else asks for it to be made and looks again after
// 200 ms. Tries 0 to 3 each place a request and try 4 just looks, so a cell gives up after five
// looks in about 0.8 seconds. The return value tells whether the picture was set in this very
// call.
bool SmallPhotoCell::updataCellThumb(int tries) {
    std::string path = _ownerController ? _ownerController->getLocalPathAtIndex(mIndex) : "";
    if (path.empty()) {
        return false;
    }
    auto thumb = TpFileManager().getThumbPathForFullPath(path);
    if (!thumb) {
        return false;
    }
    if (TpFileManager::isFileExist(*thumb)) {
        QImage image(QString::fromStdString(*thumb));
        if (!image.isNull()) {
            _imgView->setImageName({});
            _imgView->setImage(image);
            return true;
        }
    }
    // A picture that is not on disk, such as a cloud page not yet downloaded, has nothing to make
    // a thumbnail from, so no retry is started.
    if (tries > 3 || !fileExists(path)) {
        return false;
    }
    ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(path, *thumb);
    performAfter(
        std::chrono::milliseconds(200), [this, tries] { updataCellThumb(tries + 1); }, this);
    return false;
}

void SmallPhotoCell::onTap() {
    if (_ownerController == nullptr) {
        return;
    }
    if (!_ownerController->isEditMode()) {
        // This pops the grid and may destroy it together with this cell, so nothing of the cell is
        // touched afterwards.
        _ownerController->noteSlideToIndex(mIndex);
        return;
    }
    if (_ownerController->isSelectedAtIndex(mIndex)) {
        // The mark is drawn only after the grid accepts the change, which it refuses for a file
        // that is not on disk.
        if (_ownerController->tryToSetSelect(false, mIndex)) {
            hideSelectImage();
        }
    } else if (_ownerController->tryToSetSelect(true, mIndex)) {
        showSelectImage();
    }
}

// --- the grid --------------------------------------------------------------

SmallPhotoViewer::SmallPhotoViewer(SmallPhotoViewerDelegate* delegate,
                                   std::vector<std::string> pathList)
    : _consumerDelegate(delegate), _pathList(std::move(pathList)) {
    // One mark per path. Whatever adds or removes a path must do the same here, since both arrays
    // are read with the same index.
    _selectedArray.assign(_pathList.size(), false);
}

SmallPhotoViewer::~SmallPhotoViewer() {
    if (_scrollView != nullptr) {
        // The views may outlast the controller, so the scroll view and the cells lose their
        // pointers to it here.
        _scrollView->setDelegate(nullptr);
    }
    for (auto* cell : _reuseArray) {
        cell->_ownerController = nullptr;
        // A pooled cell was taken out of the view tree, so no parent will free it. Cells still in
        // the scroll view are left to the tree.
        if (cell->superview() == nullptr) {
            delete cell;
        }
    }
    for (auto* cell : _visibleArray) {
        cell->_ownerController = nullptr;
    }
}

void SmallPhotoViewer::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("图片列表"));
    double titleHeight = titleLayerViewSize.height();
    QSizeF size = view()->bounds().size();

    _bottomView = new ImageView(QRectF(0, size.height() - 47, 320, 47), "jv_bottom_bg");
    _bottomView->setUserInteractionEnabled(true);
    _bottomView->setSwallowsTouches(true);
    // Builds a button that calls the given member function. The last argument chooses whether the
    // pictures become the button's background or its image.
    auto button = [this](const QRectF& frame, const char* normal, const char* hover,
                         void (SmallPhotoViewer::*action)(), bool background) {
        auto* b = new Button(frame);
        if (background) {
            b->setBackgroundImage(normal, ControlState::Normal);
            b->setBackgroundImage(hover, ControlState::Highlighted);
        } else {
            b->setImage(normal, ControlState::Normal);
            b->setImage(hover, ControlState::Highlighted);
        }
        b->addTarget([this, action](Button&) { (this->*action)(); });
        return b;
    };
    _tranModeBtn =
        button({65, 8.5, 30, 30}, "jv_bottom_transfer_btn", "jv_bottom_transfer_btn_hover",
               &SmallPhotoViewer::tranModeBtnClick, false);
    _delModeBtn = button({225, 8.5, 30, 30}, "jv_bottom_delete_btn", "jv_bottom_delete_btn_hover",
                         &SmallPhotoViewer::delModeBtnClick, false);
    // The send and delete buttons share one frame, and setEditMode shows at most one of them.
    _tranferBtn = button({4, 4, 244, 39}, "local_transfer_normal", "local_transfer_hover",
                         &SmallPhotoViewer::transferBtnClick, true);
    _deleteBtn = button({4, 4, 244, 39}, "local_delete_normal", "local_delete_hover",
                        &SmallPhotoViewer::deleteBtnClick, true);
    _selectAllBtn = button({253, 4, 63, 39}, "local_all_select_normal", "local_all_select_hover",
                           &SmallPhotoViewer::selecAllBtnClick, true);
    _selectAllBtn->setTag(0);
    for (auto* b : {_tranferBtn, _deleteBtn}) {
        b->setTitle(QStringLiteral("0      "));
        b->setTitleFont(Fonts::system(14));
        b->setHidden(true);
    }
    _selectAllBtn->setHidden(true);
    for (auto* b : {_tranModeBtn, _delModeBtn, _tranferBtn, _deleteBtn, _selectAllBtn}) {
        _bottomView->addSubview(b);
    }

    _backBtn = button({6, (titleHeight - 37) / 2, 50, 37}, "setting_back_normal",
                      "setting_back_hover", &SmallPhotoViewer::backBtnClick, true);
    _backBtn->setTitleFont(Fonts::system(14));
    _switchBtn = button({270, (titleHeight - 38) / 2, 38, 38}, "huge_view_normal",
                        "huge_view_hover", &SmallPhotoViewer::switchToPhotoView, true);
    _exitBtn = button({262, 1, 56, 42}, "button_exit_normal", "button_exit_hover",
                      &SmallPhotoViewer::normalModeButtonClick, true);
    _exitBtn->setHidden(true);
    for (auto* b : {_backBtn, _switchBtn, _exitBtn}) {
        titleLayerView->addSubview(b);
    }

    double contentHeight = contentLayerViewSize.height();
    _scrollView = new ScrollView(QRectF(7, 0, 306, contentHeight - 50));
    _scrollView->setShowsVerticalScrollIndicator(true);
    _scrollView->setDelegate(this);
    contentLayerView->addSubview(_scrollView);
    _backgroundImageView = new ImageView(QRectF(), "local_content_background");
    _scrollView->addSubview(_backgroundImageView);
    _shadowImageView = new ImageView(QRectF(), "local_content_shadow");
    _scrollView->addSubview(_shadowImageView);
    // Cells are 76 wide, so a one-point line at 75.5 is centred on the border between the first
    // two columns. The tag tells column lines from row lines, which carry their row number
    // instead.
    for (double x : {75.5, 151.5, 227.5}) {
        auto* line = new DottedLine(QRectF(x, 3, 1, 76), 1);
        line->setTag(kColumnLineTag);
        _scrollView->addSubview(line);
    }
    view()->addSubview(_bottomView);
    view()->bringSubviewToFront(_bottomView);
    // This sizes the background and the shadow and looks through the scroll view's children, so it
    // has to follow their creation.
    reloadViewData();
    _shouldRefreshTimeLine = false;
}

std::string SmallPhotoViewer::getLocalPathAtIndex(int index) const {
    if (index < 0 || index >= getListCount()) {
        return {};
    }
    return _pathList[std::size_t(index)];
}

bool SmallPhotoViewer::isSelectedAtIndex(int index) const {
    return index >= 0 && index < int(_selectedArray.size()) && _selectedArray[std::size_t(index)];
}

void SmallPhotoViewer::showNotice(const char* message) {
    auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8(message), nullptr,
                                               QString::fromUtf8("知道了"), "");
    alert->show();
}

bool SmallPhotoViewer::tryToSetSelect(bool selected, int index) {
    // This is the range check as well: an index outside the list yields an empty path, which never
    // counts as a file, so the write below stays within the array.
    if (!fileExists(getLocalPathAtIndex(index))) {
        showNotice("文件不存在本地");
        return false;
    }
    _selectedArray[std::size_t(index)] = selected;
    updateButtonsUI();
    return true;
}

void SmallPhotoViewer::noteSlideToIndex(int index) {
    // The viewer is moved to the picture before the pop, so it already stands on the right page
    // when it is uncovered. The self reference keeps the grid alive until the pop has returned.
    if (_consumerDelegate != nullptr) {
        _consumerDelegate->noteSlideToIndex(index);
    }
    if (navigationController() != nullptr) {
        auto self = shared_from_this();
        navigationController()->popViewController(true);
    }
}

int SmallPhotoViewer::getSelectedCount() const {
    return int(std::count(_selectedArray.begin(), _selectedArray.end(), true));
}

std::vector<std::string> SmallPhotoViewer::getSelectedPathList() const {
    std::vector<std::string> out;
    for (int i = 0; i < getListCount(); ++i) {
        if (isSelectedAtIndex(i)) {
            out.push_back(_pathList[std::size_t(i)]);
        }
    }
    return out;
}

void SmallPhotoViewer::updateButtonsUI() {
    int n = getSelectedCount();
    _deleteBtn->setTitle(QString::asprintf("%d      ", n));
    _tranferBtn->setTitle(QString::asprintf("%d     ", n));
}

// Marks or clears the whole list and tells whether any mark is set afterwards. Marking passes over
// files missing from disk and leaves their marks as they were: from a clear list of three with the
// second missing, the marks become true, false, true.
bool SmallPhotoViewer::resetSelectedArray(bool selected) {
    bool any = false;
    for (int i = 0; i < getListCount(); ++i) {
        if (!selected) {
            _selectedArray[std::size_t(i)] = false;
        } else if (fileExists(_pathList[std::size_t(i)])) {
            _selectedArray[std::size_t(i)] = true;
        }
        any = any || _selectedArray[std::size_t(i)];
    }
    return any;
}

// Outside edit mode the two mode buttons and the switch to the photo view are shown. Inside it
// they give way to select all, exit and one action button, chosen by sending.
void SmallPhotoViewer::setEditMode(bool on, bool sending) {
    _isEditMode = on;
    _tranModeBtn->setHidden(on);
    _delModeBtn->setHidden(on);
    _switchBtn->setHidden(on);
    _tranferBtn->setHidden(!on || !sending);
    _deleteBtn->setHidden(!on || sending);
    _selectAllBtn->setHidden(!on);
    _exitBtn->setHidden(!on);
}

void SmallPhotoViewer::tranModeBtnClick() {
    setEditMode(true, true);
}

void SmallPhotoViewer::delModeBtnClick() {
    setEditMode(true, false);
}

void SmallPhotoViewer::normalModeButtonClick() {
    setEditMode(false, false);
    resetSelectedArray(false);
    updateButtonsUI();
    reloadViewData();
}

void SmallPhotoViewer::selecAllBtnClick() {
    // The tag tells what a press does: 0 marks the files, 1 clears them. It changes to 1 only if
    // something could be marked, so the button does not offer to clear an empty selection.
    if (_selectAllBtn->tag() == 0) {
        if (!resetSelectedArray(true)) {
            showNotice("文件皆不存在本地");
        } else {
            _selectAllBtn->setBackgroundImage("local_all_unselect_normal", ControlState::Normal);
            _selectAllBtn->setBackgroundImage("local_all_unselect_hover",
                                              ControlState::Highlighted);
            _selectAllBtn->setTag(1);
        }
    } else {
        resetSelectedArray(false);
        _selectAllBtn->setBackgroundImage("local_all_select_normal", ControlState::Normal);
        _selectAllBtn->setBackgroundImage("local_all_select_hover", ControlState::Highlighted);
        _selectAllBtn->setTag(0);
    }
    // The marks were changed in the array alone, so the cells are rebuilt to show them.
    reloadViewData();
    updateButtonsUI();
}

void SmallPhotoViewer::transferBtnClick() {
    if (getSelectedCount() == 0) {
        showNotice("您还没选择任何文件");
        return;
    }
    auto* opener = ScreenOpener::current();
    if (opener == nullptr || navigationController() == nullptr) {
        platform::logf("no screen opener: the pictures are not sent");
        return;
    }
    opener->openSendList(*navigationController(), mRerave ? mRerave : TpRerave::defaultRerave(),
                         getSelectedPathList());
}

void SmallPhotoViewer::deleteBtnClick() {
    int n = getSelectedCount();
    if (n == 0) {
        showNotice("您还没选择任何文件");
        return;
    }
    auto alert = std::make_shared<KSAlertView>(
        QString::fromUtf8("删除提示"), QString::fromUtf8("确定要删除这%1项吗？").arg(n), this,
        QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    alert->setTag(kDeleteAlertTag);
    alert->show();
}

void SmallPhotoViewer::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    // The files are deleted only after the confirming button of this alert. The other button
    // leaves the selection as it was.
    if (alert.tag() == kDeleteAlertTag && index == KSAlertView::kConfirmIndex) {
        didDeleteSelectedFile();
    }
}

// Removes the marked pictures from disk and from both arrays, telling the delegate after each. The
// index stays put after a removal because the next entry moves into its place: with A and B of A,
// B, C marked, both are removed at index 0, and C is then passed over. The delegate receives those
// same shifting indexes, which fit its list because it shrinks at every call.
void SmallPhotoViewer::didDeleteSelectedFile() {
    auto rerave = mRerave ? mRerave : TpRerave::defaultRerave();
    auto received = rerave->getFileListForType(kImageCategory);
    std::size_t i = 0;
    while (i < _pathList.size()) {
        if (!_selectedArray[i]) {
            ++i;
            continue;
        }
        const std::string path = _pathList[i];
        // A file on the received list is removed through the object that keeps that list; another
        // is simply deleted from disk. An error there is ignored and the entry goes all the same.
        auto found = std::find_if(received.begin(), received.end(), [&](const auto& file) {
            return file && file->mLocalPath() == path;
        });
        if (found != received.end()) {
            rerave->removeLocalFile(*found);
        } else {
            std::error_code ec;
            fs::remove(path, ec);
        }
        _pathList.erase(_pathList.begin() + std::ptrdiff_t(i));
        _selectedArray.erase(_selectedArray.begin() + std::ptrdiff_t(i));
        if (_consumerDelegate != nullptr) {
            _consumerDelegate->gridDidDeleteFileAtIndex(int(i));
        }
    }
    _shouldRefreshTimeLine = true;
    // With no picture left there is no page to go back to, so the grid and the viewer beneath it
    // are both left.
    if (_pathList.empty()) {
        backBtnClick();
        return;
    }
    resetSelectedArray(false);
    if (_consumerDelegate != nullptr) {
        _consumerDelegate->setImageCount(getListCount());
    }
    updateButtonsUI();
    reloadViewData();
}

void SmallPhotoViewer::backBtnClick() {
    // Posted before the navigation check, so the timeline hears of deletions even when there is no
    // controller to pop.
    if (_shouldRefreshTimeLine) {
        platform::NotificationCenter::defaultCenter().post(kTimelineRefreshNotification);
    }
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // The first pop takes the grid off the stack and the second the photo viewer below it. Only
    // the second is animated, so it looks like one step. The self reference keeps the grid alive
    // in between.
    auto self = shared_from_this();
    nav->popViewController(false);
    nav->popViewController(true);
}

void SmallPhotoViewer::switchToPhotoView() {
    if (auto* nav = navigationController()) {
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}

// Tests the cell's row against the visible part widened by _preloadCount rows above and below, so
// cells are ready before they scroll in. A row that merely touches the edge of that band does not
// count.
bool SmallPhotoViewer::isVisibleAtIndex(int index) const {
    QRectF frame = SmallPhotoCell::frameAtIndex(index);
    double top = _scrollView->contentOffset().y() - _preloadCount * kCell;
    double bottom =
        _scrollView->contentOffset().y() + _scrollView->frame().height() + _preloadCount * kCell;
    return frame.bottom() > top && frame.top() < bottom;
}

void SmallPhotoViewer::attachCellAtIndex(int index, bool fromBack) {
    SmallPhotoCell* cell = nullptr;
    if (!_reuseArray.empty()) {
        cell = _reuseArray.back();
        _reuseArray.pop_back();
        // The index must be set before the cell is configured below, since path and thumbnail are
        // looked up by it.
        cell->setIndex(index);
    } else {
        cell = new SmallPhotoCell(index, this);
    }
    _scrollView->addSubview(cell);
    // Adding at the matching end keeps _visibleArray in ascending order, and recycleViews relies
    // on its first and last cells being the outermost.
    if (fromBack) {
        _visibleArray.push_back(cell);
    } else {
        _visibleArray.insert(_visibleArray.begin(), cell);
    }
    cell->configureCellWithSelectedStatus(isSelectedAtIndex(index));
}

void SmallPhotoViewer::recycleViews() {
    if (_scrollView == nullptr) {
        return;
    }
    int count = getListCount();
    // Walks outward from both ends and stops at the first index outside the band. With cells 4 to
    // 11 attached, scrolling down by a row can add 12 to 15, after which the loop below pools 4 to
    // 7.
    if (!_visibleArray.empty()) {
        for (int i = _visibleArray.front()->index() - 1; i >= 0 && isVisibleAtIndex(i); --i) {
            attachCellAtIndex(i, false);
        }
        for (int i = _visibleArray.back()->index() + 1; i < count && isVisibleAtIndex(i); ++i) {
            attachCellAtIndex(i, true);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            if (isVisibleAtIndex(i)) {
                attachCellAtIndex(i, true);
            }
        }
    }
    for (auto it = _visibleArray.begin(); it != _visibleArray.end();) {
        if (!isVisibleAtIndex((*it)->index())) {
            (*it)->removeFromSuperview();
            // The cell is pooled before the erase, which invalidates the iterator it is read
            // through.
            _reuseArray.push_back(*it);
            it = _visibleArray.erase(it);
        } else {
            ++it;
        }
    }
    resetScrollViewContentSize();
}

void SmallPhotoViewer::reloadViewData() {
    // Cells are dropped rather than pooled, and the empty list makes recycleViews build the
    // visible range anew. Destruction is put off, so the owner pointer is cleared first to keep a
    // waiting cell from calling the grid.
    for (auto* cell : _visibleArray) {
        cell->_ownerController = nullptr;
        cell->removeFromSuperview();
        cell->deleteLater();
    }
    _visibleArray.clear();
    recycleViews();
}

void SmallPhotoViewer::resetScrollViewContentSize() {
    int c = getListCount();
    // Rounds up: 9 pictures need 3 rows, the last holding one.
    int rows = c / 4 + (c % 4 != 0 ? 1 : 0);
    double height = kCell * rows;
    _backgroundImageView->setFrame(QRectF(0, 0, 306, height));
    _shadowImageView->setFrame(QRectF(0, height, 306, 9));
    // Short content is stretched to a point more than the view's height so that it can still be
    // scrolled. The background and shadow were placed before this and keep the height of the real
    // rows. An empty list is not stretched.
    if (height > 0 && height < view()->frame().height()) {
        height = view()->frame().height() + 1;
    }
    _scrollView->setContentSize(QSizeF(306, height + 9));
    drawDottedLineWithMaxIndex(rows - 1);
}

// Fits the dotted lines to the rows. The argument is the last row's index, which is also the
// number of lines between rows; an empty list passes -1 and changes nothing.
void SmallPhotoViewer::drawDottedLineWithMaxIndex(int maxIndex) {
    if (maxIndex < 0) {
        return;
    }
    // Row lines are gathered first, so children are added and removed only after the walk over
    // them is done.
    std::vector<DottedLine*> rowLines;
    for (View* child : _scrollView->contentView()->subviews()) {
        auto* line = dynamic_cast<DottedLine*>(child);
        if (line == nullptr) {
            continue;
        }
        if (line->tag() == kColumnLineTag) {
            QRectF f = line->frame();
            // Three rows pass 2, and with 76-point rows the length is 225. Starting at y 3, the
            // line ends at 228, the bottom of the third row.
            line->setFrame(QRectF(f.x(), f.y(), f.width(), kCell * maxIndex + 73));
            line->setNeedsDisplay();
        } else {
            rowLines.push_back(line);
        }
    }
    if (int(rowLines.size()) < maxIndex) {
        // Lines already there are found by tag and kept. For three rows these are tags 0 and 1, at
        // y 75.5 and 151.5.
        for (int d = 0; d < maxIndex; ++d) {
            bool present = std::any_of(rowLines.begin(), rowLines.end(),
                                       [d](DottedLine* l) { return l->tag() == d; });
            if (!present) {
                auto* line =
                    new DottedLine(QRectF(0, kCell * d + 75.5, _scrollView->frame().width(), 1), 0);
                line->setTag(d);
                _scrollView->addSubview(line);
            }
        }
    } else {
        for (auto* line : rowLines) {
            // After a deletion the lines below the new last row go: shrinking from three rows to
            // two passes 1 and removes the line tagged 1.
            if (line->tag() < 0 || line->tag() >= maxIndex) {
                line->removeFromSuperview();
                line->deleteLater();
            }
        }
    }
}
