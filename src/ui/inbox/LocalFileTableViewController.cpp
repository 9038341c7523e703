/*
 * Lists files in a table and opens the one tapped. A read gathers the paths from the member's
 * downloads and the received files on the list's reading thread and sorts them; the table then
 * builds its rows from localFileItemArray. Each row is filled from its path and shows a thumbnail
 * if one is on disk, else an icon while a thumbnail may be requested. selectedArray holds the
 * choice by row. In edit and transfer mode a tap flips that flag; otherwise it opens a viewer or
 * asks another application.
 */
#include "ui/inbox/LocalFileTableViewController.h"

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "common/ks_common.h"
#include "peer/TpRerave.h"
#include "peer/task/ThumbnailGetter.h"
#include "peer/task/TpFileInfo.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "services/BPSystem.h"
#include "ui/inbox/InboxThumbnails.h"
#include "ui/inbox/LocalFileNameOrder.h"
#include "ui/inbox/PinyinInitials.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/FileIcons.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"

namespace {

// Unlike the sort order's helper this does not trim slashes, so a path ending in one gives an
// empty name.
std::string localFileTableLastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- LocalFileTableViewCell ----

LocalFileTableViewCell::LocalFileTableViewCell(const std::string& reuseIdentifier,
                                               LocalFileTableViewController* owner)
    : kit::TableViewCell(reuseIdentifier), _ownerController(owner) {
    setFrame(QRectF(0, 0, 306, LocalFileTableViewController::kRowHeight));
    mBackground = new kit::ImageView(QRectF(0, 0, 306, LocalFileTableViewController::kRowHeight),
                                     "local_content_background.png");
    insertSubview(mBackground, 0);
    setSelectionStyle(kit::SelectionStyle::None);

    _detailView = new kit::View(QRectF(0, 0, 190, 60));
    _imgView = new kit::ImageView(QRectF(4, 4, 72, 54));
    _detailView->addSubview(_imgView);
    _nameLabel = new kit::Label(QRectF(90, 5, 180, 25));
    _nameLabel->setFont(kit::Fonts::system(14));
    _nameLabel->setTextColor(Qt::black);
    _nameLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    _detailView->addSubview(_nameLabel);
    _sizeLabel = new kit::Label(QRectF(90, 30, 180, 25));
    _sizeLabel->setFont(kit::Fonts::system(11));
    _sizeLabel->setTextColor(Qt::black);
    _detailView->addSubview(_sizeLabel);
    contentView()->addSubview(_detailView);

    _selectButton = new kit::Button(QRectF(10, 17, 27, 27));
    _selectButton->setImage("edit_button_normal");
    _selectButton->setImage("edit_button_select", kit::ControlState::Selected);
    // The mark takes no presses of its own; didSelectRow flips the choice for the whole row.
    _selectButton->setUserInteractionEnabled(false);
    _selectButton->setHidden(true);
    contentView()->addSubview(_selectButton);

    auto* line = new DottedLine(QRectF(0, 60, 306, 1), 0);
    contentView()->addSubview(line);
}

LocalFileTableViewCell::~LocalFileTableViewCell() {
    // The queued operations were given this cell as their delegate, so the queue must forget it
    // before the cell goes. The queue exists only once a video thumbnail was asked for.
    if (_operationQueue) {
        _operationQueue->forgetDelegate(this);
    }
}

// Fills the row from mLocalPath, so setLocalPath has to come first. The cell may have shown
// another file before, which is why the icon, the video badge, the texts and the mark are each set
// anew.
void LocalFileTableViewCell::configureCellWithIndex(int index, bool editMode, bool selected,
                                                    bool animation) {
    const QRectF detail(editMode ? 45 : 0, 0, 190, 60);
    if (animation) {
        kit::View* view = _detailView;
        kit::View::animate(kSlideSeconds, [view, detail] { view->setFrame(detail); });
    } else {
        _detailView->setFrame(detail);
    }
    _selectButton->setHidden(!editMode);

    // Set before the two calls that use it: updataCellThumb passes it on as a task id, and
    // setIsSelected reports the choice to the owner under it.
    _index = index;
    if (!updataCellThumb(0)) {
        // No thumbnail yet: the picture of the file shown earlier is dropped before the type icon
        // is named.
        _imgView->setImage(QImage());
        _imgView->setImageName(getDefaultImageWithLocalPath(mLocalPath));
    }
    if (KSFileUtility::isVedioFile(mLocalPath)) {
        // The badge is made for the first video this cell shows, then taken off or put back as the
        // cell is reused for other files.
        if (!_videoPlayImageView) {
            _videoPlayImageView = new kit::ImageView(QRectF(53, 35, 16, 16), "local_video_play");
        }
        if (!_videoPlayImageView->superview()) {
            _imgView->addSubview(_videoPlayImageView);
        }
    } else if (_videoPlayImageView && _videoPlayImageView->superview()) {
        _videoPlayImageView->removeFromSuperview();
    }
    _nameLabel->setText(kit::shownName(localFileTableLastComponent(mLocalPath)));
    // A size that cannot be formatted leaves the label empty.
    _sizeLabel->setText(QString::fromStdString(
        ks_common::formatFileSizeToString(BpFileManager::getFileSize(mLocalPath))
            .value_or(std::string())));
    setIsSelected(selected);
}

void LocalFileTableViewCell::setSelectStatus(bool selected) {
    _selectButton->setSelected(selected);
}

// Sets the mark and also tells the owner, whereas setSelectStatus leaves the owner out.
void LocalFileTableViewCell::setIsSelected(bool selected) {
    setSelectStatus(selected);
    if (_ownerController) {
        _ownerController->updateIsSelected(selected, _index);
    }
}

// Returns true when a thumbnail file is already there for a picture or a playable video; false
// tells the caller to show the type icon. A missing thumbnail is requested on the way, and the
// answer is still false. A video's arrives through getVideoThumbnailOperationCompleted; a
// picture's can be picked up when the row is next configured.
bool LocalFileTableViewCell::updataCellThumb(int attempt) {
    if (mLocalPath.empty()) {
        return false;
    }
    const std::string thumb = InboxThumbnails::thumbPathFor(mLocalPath);
    if (thumb.empty()) {
        return false;
    }
    if (!BpFileManager::isFileExist(thumb)) {
        if (BpFileManager::isSupportedImageFormats(mLocalPath)) {
            // Attempts 0 and 1 may ask for a picture's thumbnail; from 2 on the row stays with its
            // icon.
            if (attempt <= 1) {
                ThumbnailGetter::defaultGetterWithThread(nullptr).thumbnailWithLocalPath(mLocalPath,
                                                                                         thumb);
            }
        } else if (InboxThumbnails::isPlayableVideo(mLocalPath)) {
            if (!_operationQueue) {
                _operationQueue = std::make_unique<VideoThumbnailQueue>();
            }
            auto operation = std::make_shared<GetVideoThumbnailOperation>(mLocalPath, thumb);
            // The index travels as the task id, which the completion compares with the cell's
            // index at that time.
            operation->setMTaskId(_index);
            operation->setMDelegate(this);
            _operationQueue->addOperation(operation);
        }
        return false;
    }
    if (!BpFileManager::isSupportedImageFormats(mLocalPath) &&
        !InboxThumbnails::isPlayableVideo(mLocalPath)) {
        return false;
    }
    const QImage image = InboxThumbnails::load(thumb);
    if (!image.isNull()) {
        _imgView->setImageName({});
        _imgView->setImage(image);
    }
    return true;
}

std::string LocalFileTableViewCell::getDefaultImageWithLocalPath(const std::string& path) {
    return fileKindIconName(path);
}

// Replaces the icon once a video's thumbnail has been made. The owner is null after the controller
// has gone, and then nothing is drawn. An image that does not load leaves the icon in place.
void LocalFileTableViewCell::getVideoThumbnailOperationCompleted(int taskId,
                                                                 const std::string& videoPath) {
    // The row may show another file at the same index by now (the list
    // was read again): only its own file's thumbnail is shown.
    if (taskId != _index || !_ownerController || videoPath != mLocalPath) {
        return;
    }
    const QImage image = InboxThumbnails::load(InboxThumbnails::thumbPathFor(videoPath));
    if (!image.isNull()) {
        _imgView->setImageName({});
        _imgView->setImage(image);
    }
}

LocalFileShadowCell::LocalFileShadowCell() : kit::TableViewCell(kReuseIdentifier) {
    setSelectionStyle(kit::SelectionStyle::None);
    _imageView = new kit::ImageView(QRectF(0, 0, 306, LocalFileTableViewController::kShadowHeight),
                                    "local_content_shadow");
    contentView()->addSubview(_imageView);
}

// ---- LocalFileTableViewController ----

LocalFileTableViewController::LocalFileTableViewController(const QRectF& viewFrame, int type,
                                                           std::shared_ptr<TpRerave> rerave)
    : LocalFileBaseViewController(viewFrame, std::move(rerave)), fileType(type) {}

// A tap's delayed opening holds this controller, so it is cancelled first. The table is then cut
// off from its data source and delegate, and the visible rows lose their raw pointer back, since
// they may still be around when the controller is not.
LocalFileTableViewController::~LocalFileTableViewController() {
    platform::logf("%d,dealloc", fileType);
    kit::cancelDelayed(this);
    if (tableView) {
        tableView->setDataSource(nullptr);
        tableView->setTableDelegate(nullptr);
        for (auto* cell : tableView->visibleCells()) {
            if (auto* row = dynamic_cast<LocalFileTableViewCell*>(cell)) {
                row->_ownerController = nullptr;
            }
        }
    }
}

char LocalFileTableViewController::pinyinFirstLetter(char16_t unit) {
    return inboxPinyinFirstLetter(unit);
}

void LocalFileTableViewController::viewDidLoad() {
    LocalFileBaseViewController::viewDidLoad();
    const double h = ViewFrame.height();
    // Centred: in a view 320 wide the table starts at x = 7. The lowest 47 points are left free
    // for a bar; resetScrollViewHeight changes the height later.
    tableView = new kit::TableView(QRectF((ViewFrame.width() - 306) / 2, 0, 306, h - kBarHeight));
    tableView->setBackgroundColor(Qt::transparent);
    tableView->setShowsHorizontalScrollIndicator(false);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    view()->insertSubview(tableView, 0);
}

// Each appearance reads the files again. If a read is already under way, getFileList drops the
// call.
void LocalFileTableViewController::viewWillAppear(bool animated) {
    LocalFileBaseViewController::viewWillAppear(animated);
    getFileList();
}

void LocalFileTableViewController::resetScrollViewHeight(double height) {
    if (tableView) {
        QRectF frame = tableView->frame();
        frame.setHeight(height);
        tableView->setFrame(frame);
    }
}

// Static and fed by value or shared pointer, so it touches no member of the list while the main
// thread uses it. Types other than 0, 1 and 3 give an empty result.
LocalFileBaseViewController::LoadResult LocalFileTableViewController::readFiles(
    int type, const std::optional<std::string>& userId, const std::shared_ptr<TpRerave>& rerave) {
    LoadResult result;
    if (type != 0 && type != 1 && type != 3) {
        return result;
    }
    // With nobody signed in the downloads are left out, and the list holds just the received
    // files.
    if (userId && !userId->empty()) {
        BpFileManager files;
        if (type == 0) {
            result.paths = files.getAllLocalPathListWithUserID(*userId);
        } else if (type == 1) {
            result.paths = files.getVideoLocalPathListWithUserID(*userId);
        } else {
            result.paths = files.getOtherLocalPathListWithUserID(*userId);
        }
    }
    if (rerave) {
        if (type == 0) {
            result.records = rerave->getAllFileList();
        } else if (type == 1) {
            result.records = rerave->getFileListForType(1);
        } else {
            // Type 3 gathers several categories: 3, 0 and 4 are taken whole, while a record of
            // category 2 counts only if its path is detected as type 3.
            for (int category : {3, 0, 4}) {
                auto more = rerave->getFileListForType(category);
                result.records.insert(result.records.end(), more.begin(), more.end());
            }
            for (auto& record : rerave->getFileListForType(2)) {
                if (record && KSFileUtility::detectFileType(record->mLocalPath()) == 3) {
                    result.records.push_back(record);
                }
            }
        }
    }
    // Only records with a path to a non-empty file add to the paths, yet result.records keeps them
    // all. With the downloads in front and the sort below, an index into paths is no index into
    // records.
    for (const auto& record : result.records) {
        if (!record) {
            continue;
        }
        const auto path = record->mLocalPath();
        if (path && isNonEmptyFile(*path)) {
            result.paths.push_back(*path);
        }
    }
    // Sorted after both sources are joined, so downloads and received files mix by name; this also
    // keeps the work on the reading thread.
    LocalFileNameOrder::sortPaths(result.paths);
    return result;
}

void LocalFileTableViewController::getFileList() {
    // A call during a read is dropped, not queued, so there is one read at a time.
    if (threadRunning) {
        return;
    }
    startLoading();
    threadRunning = true;
    // Everything the read needs is copied here, before the hand-over. The lambda does not capture
    // the list, and the user id is the one at the time of the request.
    const int type = fileType;
    const auto userId = BPSystem::getUserId();
    auto rerave = mRerave;
    startReading([type, userId, rerave] { return readFiles(type, userId, rerave); });
}

void LocalFileTableViewController::reloadViewData() {
    if (tableView) {
        tableView->reloadData();
    }
}

// One row more than there are files, for the closing shadow: 3 files give 4 rows, row 3 being the
// shadow. An empty list has no rows, so no shadow either.
int LocalFileTableViewController::numberOfRows(kit::TableView&, int) {
    return localFileItemArray.empty() ? 0 : static_cast<int>(localFileItemArray.size()) + 1;
}

// With 3 files, rows 0 to 2 are 61 high and row 3 is 9.5, together 192.5.
double LocalFileTableViewController::heightForRow(kit::TableView&, const kit::IndexPath& path) {
    return static_cast<std::size_t>(path.row) >= localFileItemArray.size() ? kShadowHeight
                                                                           : kRowHeight;
}

kit::TableViewCell* LocalFileTableViewController::cellForRow(kit::TableView& table,
                                                             const kit::IndexPath& path) {
    if (static_cast<std::size_t>(path.row) >= localFileItemArray.size()) {
        auto* shadow = table.dequeueReusableCell(LocalFileShadowCell::kReuseIdentifier);
        return shadow ? shadow : new LocalFileShadowCell();
    }
    const std::string identifier = "LocalFileTableView_Reuse_Identify_" + std::to_string(fileType);
    auto* cell = dynamic_cast<LocalFileTableViewCell*>(table.dequeueReusableCell(identifier));
    if (!cell) {
        cell = new LocalFileTableViewCell(identifier, this);
    }
    // Read before configureCellWithIndex overwrites it. The slide is animated only if the cell
    // already stood for this row, as after a change of mode; a new cell has index -1 and a cell
    // taken from another row has a different one, so both are placed at once.
    const int before = cell->getIndex();
    const int row = path.row;
    cell->setLocalPath(getLocalPathAtIndex(row));
    // A row beyond the end of selectedArray counts as not chosen.
    const bool selected = static_cast<std::size_t>(row) < selectedArray.size() &&
                          selectedArray[static_cast<std::size_t>(row)];
    cell->configureCellWithIndex(row, isEditMode || isTransMode, selected, before == row);
    return cell;
}

void LocalFileTableViewController::didSelectRow(kit::TableView& table, const kit::IndexPath& path) {
    table.deselectRow(path, false);
    const auto row = static_cast<std::size_t>(path.row);
    // The shadow row lies past the last file and does nothing when tapped.
    if (row >= localFileItemArray.size()) {
        return;
    }
    auto* cell = dynamic_cast<LocalFileTableViewCell*>(table.cellForRow(path));
    if (isEditMode || isTransMode) {
        if (row >= selectedArray.size()) {
            return;
        }
        // The flag is flipped in the array first, because the cell may be null; the mark follows
        // if there is one, and updateIsSelected is told last.
        const bool selected = !selectedArray[row];
        selectedArray[row] = selected;
        if (cell) {
            cell->setSelectStatus(selected);
        }
        updateIsSelected(selected, path.row);
        return;
    }
    if (cell) {
        auto* highlight = new kit::View(cell->backgroundView()->bounds());
        highlight->setBackgroundColor(QColor(220, 70, 95));
        cell->backgroundView()->insertSubview(highlight, 0);
    }
    // The wait of 0.1 s (100 ms) lets the highlight show before the file opens. Passing this as
    // the owner is what allows the destructor to cancel the call.
    kit::performAfter(
        std::chrono::milliseconds(static_cast<int>(kHighlightSeconds * 1000)),
        [this, path] { clickCellAtIndexPath(path); }, this);
}

// Runs after the highlight delay. Every child of the row's background is deleted, so nothing
// lasting may be put there.
void LocalFileTableViewController::clickCellAtIndexPath(const kit::IndexPath& path) {
    goToFileConsumerWithIndex(path.row);
    if (!tableView) {
        return;
    }
    if (auto* cell = dynamic_cast<LocalFileTableViewCell*>(tableView->cellForRow(path))) {
        for (auto* child : cell->backgroundView()->subviews()) {
            delete child;
        }
    }
}

// The index is checked again, since the list may have been read anew during the highlight delay.
void LocalFileTableViewController::goToFileConsumerWithIndex(int index) {
    if (!hasLocalPathAtIndex(index)) {
        return;
    }
    const std::string path = getLocalPathAtIndex(index);
    std::vector<std::string> pictures;
    // A picture is handed over with all pictures of the list in list order: with a.jpg, b.txt and
    // c.jpg, a tap on c.jpg passes a.jpg and c.jpg. Other files go with an empty list.
    if (BpFileManager::isSupportedImageFormats(path)) {
        for (const auto& p : localFileItemArray) {
            if (BpFileManager::isSupportedImageFormats(p)) {
                pictures.push_back(p);
            }
        }
    }
    // Without an opener, or when it has no viewer for this file, another application is asked
    // instead.
    auto* opener = ScreenOpener::current();
    auto viewer = opener ? opener->fileViewer({}, path, pictures) : nullptr;
    if (viewer) {
        if (auto* nav = navigation()) {
            nav->pushViewController(viewer, true);
        }
        return;
    }
    openLocalFileWithOtherApp(path);
}

void LocalFileTableViewController::openLocalFileWithOtherApp(const std::string& path) {
    platform::logf("path=%s", path.c_str());
    if (path.empty()) {
        return;
    }
    const bool opened = openWithOtherApp ? openWithOtherApp(path)
                                         : platform::OtherApplications::shared()->open(path);
    if (!opened) {
        KSViewController::showNoApplicationNotice();
    }
}
