/*
 * Shows the album reader's photo groups as a table of foldable sections, four tiles to a row, and
 * lays a progress cover over the screen while photos are copied. arrayOfAllFile builds the
 * sections; mSectionList holds the entries of a section and mSectionNumber how many of them are on
 * show, so folding sets the number to 0 and keeps the list. Row counts and index lookups use the
 * number, titles and tiles the list. The reader reports through forwarders, which can outlive the
 * screen and the cover.
 */
#include "ui/album/ResourceShowBaseController.h"

#include <QFont>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/album/LocalBackupCell.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/DrawingHelpers.h"

namespace {

// Forwards the album reader's reports to a screen or view that may go
// first; the reader keeps the forwarder, never the screen.
class AlbumForwarder : public LocalAlbumDelegate {
public:
    explicit AlbumForwarder(LocalAlbumDelegate* target) : mTarget(target) {}
    void currentStateOfLocalAlbumManager(int state) override {
        if (mTarget) {
            mTarget->currentStateOfLocalAlbumManager(state);
        }
    }
    void currentFileIndex(int index, int total) override {
        if (mTarget) {
            mTarget->currentFileIndex(index, total);
        }
    }
    void arrayOfAllFile(const ImageGroupList& groups) override {
        if (mTarget) {
            mTarget->arrayOfAllFile(groups);
        }
    }
    // A plain pointer that cannot notice its target's end, so the controller's destructor sets it
    // to null.
    LocalAlbumDelegate* mTarget;
};

// Passes on file progress only. The QPointer turns null by itself when the cover is deleted, so no
// one has to clear it.
class CoverForwarder : public LocalAlbumDelegate {
public:
    explicit CoverForwarder(AlbumBackupCoverView* view) : mView(view) {}
    void currentFileIndex(int index, int total) override {
        if (mView) {
            mView->currentFileIndex(index, total);
        }
    }
    QPointer<AlbumBackupCoverView> mView;
};

QFont systemFont(double size) {
    return kit::Fonts::system(size);
}

}  // namespace

TabelViewSectionHeaderView::TabelViewSectionHeaderView() : kit::View(QRectF(0, 0, 320, 60)) {}

void TabelViewSectionHeaderView::makeUI() {
    setBackgroundColor(Qt::transparent);
    auto* strip = new kit::View(QRectF(6, 0, 308, 60));
    strip->setBackgroundColor(Qt::white);
    strip->setUserInteractionEnabled(false);
    addSubview(strip);
    mLabel = new kit::Label(QRectF(36, 20, 274, 30));
    mLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    // This moves the label from the frame given above: it is 274 wide and centred at x 160, so it
    // starts at 23.
    mLabel->setCenter(QPointF(274 / 2.0 + 23, 29));
    mLabel->setTextColor(QColor(57, 79, 120));
    mLabel->setUserInteractionEnabled(false);
    addSubview(mLabel);
    // The arrow is centred on the label's height: the label is 30 high around y 29, so its top is
    // 14, the arrow starts at 24.5 and, being 9 high, has its middle at 29.
    const double labelTop = mLabel->frame().top();
    mImageView = new kit::ImageView(QRectF(14.5, labelTop + 10.5, 9, 9), "transferPhotosel.png");
    mImageView->setUserInteractionEnabled(false);
    addSubview(mImageView);
    mSeparateLine = new DottedLine(QRectF(6, 59.5, 308, 1), 0);
    mSeparateLine->setHidden(true);
    mSeparateLine->setUserInteractionEnabled(false);
    addSubview(mSeparateLine);
    addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>(
        [this](kit::GestureRecognizer&) { HeaderViewInSectionClickTap(); }));
}

void TabelViewSectionHeaderView::HeaderViewInSectionClickTap() {
    if (!mDelegate) {
        return;
    }
    isTableViewNeedRetractSection = !isTableViewNeedRetractSection;
    mImageView->setRotation(isTableViewNeedRetractSection ? kArrowTurn : 0);
    // This call must stay last: the controller reloads the table in it, and a reload deletes the
    // headers, this one included.
    mDelegate->TabelViewSectionHeaderViewClick(mSection, isTableViewNeedRetractSection);
}

AlbumBackupCoverView::AlbumBackupCoverView(const QRectF& frame) : kit::View(frame) {
    makeUI();
}

// Lying leaves a delayed call keyed on this view; without the cancel it could run on a deleted
// object.
AlbumBackupCoverView::~AlbumBackupCoverView() {
    kit::cancelDelayed(this);
}

void AlbumBackupCoverView::makeUI() {
    setBackgroundColor(QColor(255, 255, 255, 128));
    // Keeps taps from reaching the page underneath while files are being prepared.
    setSwallowsTouches(true);
    auto* box = new kit::View(QRectF(70, 170, 180, 100));
    box->setBackgroundColor(Qt::black);
    box->setCornerRadius(8);
    addSubview(box);
    auto label = [this](double y) {
        auto* l = new kit::Label(QRectF(0, y, 320, 25));
        l->setTextColor(Qt::white);
        l->setTextAlignment(kit::TextAlignment::Center);
        l->setFont(systemFont(14));
        addSubview(l);
        return l;
    };
    mLabel = label(220);
    mHintLabel = label(240);
    mHintLabel->setText(QString::fromUtf8("正在准备文件,请稍后"));
}

void AlbumBackupCoverView::beginWaitting() {
    if (!mActivityIndicatorView) {
        mActivityIndicatorView = new kit::ActivityIndicator(kit::ActivityIndicator::Style::White);
        mActivityIndicatorView->setCenter(QPointF(160, 205));
        addSubview(mActivityIndicatorView);
    }
    mActivityIndicatorView->startAnimating();
}

void AlbumBackupCoverView::endWaitting() {
    if (mActivityIndicatorView && mActivityIndicatorView->isAnimating()) {
        mActivityIndicatorView->stopAnimating();
    }
}

void AlbumBackupCoverView::exit() {
    endWaitting();
    removeFromSuperview();
}

// The index counts from 0, and an index that reaches the total means the end. With a total of 3,
// index 0 shows 1/3 and index 3 finishes; a total of 0 finishes at once.
void AlbumBackupCoverView::currentFileIndex(int index, int total) {
    if (total <= index) {
        // exit only takes the view off the screen and does not delete it, so mDelegate can still
        // be read afterwards.
        exit();
        if (mDelegate) {
            mDelegate->onWriteFileFinish();
        }
        return;
    }
    mLabel->setText(QString("%1/%2").arg(index + 1).arg(total));
}

// The same forwarder is returned on each call, which lets removeObserver be given the very pointer
// that addObserver got.
std::shared_ptr<LocalAlbumDelegate> AlbumBackupCoverView::observer() {
    if (!mObserver) {
        mObserver = std::make_shared<CoverForwarder>(this);
    }
    return mObserver;
}

// Counts liarNumber extra files as already done: with liarNumber 2 and a total of 3, index 0 shows
// 3/5. The end test still uses the real numbers.
void AlbumBackupCoverViewLiar::currentFileIndex(int index, int total) {
    if (total <= index) {
        exitAndNoteWriteFinished();
        return;
    }
    mLabel->setText(QString("%1/%2").arg(liarNumber + index + 1).arg(total + liarNumber));
}

// Shows a full count and, after the configured delay, reports the end without any progress report
// from the reader. The last argument ties the call to this view for the cancel in the base
// destructor.
void AlbumBackupCoverViewLiar::Lying() {
    mLabel->setText(QString("%1/%2").arg(liarNumber).arg(liarNumber));
    kit::performAfter(
        std::chrono::milliseconds(platform::settings()->photos.coverLieMs),
        [this] { exitAndNoteWriteFinished(); }, this);
}

void AlbumBackupCoverViewLiar::exitAndNoteWriteFinished() {
    exit();
    if (mDelegate) {
        mDelegate->onWriteFileFinish();
    }
}

ResourceShowBaseController::ResourceShowBaseController() = default;

ResourceShowBaseController::~ResourceShowBaseController() {
    platform::traceLine(std::string(__func__) + "(" + std::to_string(__LINE__) +
                        "): ~ResourceShowBaseController");
    auto manager = LocalAlbumManager::existing();
    if (mAlbumObserver) {
        // Cutting the target comes first and does not depend on the manager, so a forwarder still
        // held elsewhere has nothing left to call.
        static_cast<AlbumForwarder*>(mAlbumObserver.get())->mTarget = nullptr;
        if (manager) {
            manager->removeObserver(mAlbumObserver.get());
        }
    }
    if (mAlbumBackupCoverView) {
        if (manager) {
            manager->removeObserver(mAlbumBackupCoverView->observer().get());
        }
        mAlbumBackupCoverView->mDelegate = nullptr;
    }
    if (mTableView) {
        // The table holds this object as data source and delegate, and must not call back into it
        // once it is gone.
        mTableView->setDataSource(nullptr);
        mTableView->setTableDelegate(nullptr);
    }
}

std::shared_ptr<LocalAlbumDelegate> ResourceShowBaseController::albumObserver() {
    if (!mAlbumObserver) {
        mAlbumObserver = std::make_shared<AlbumForwarder>(this);
    }
    return mAlbumObserver;
}

void ResourceShowBaseController::viewDidLoad() {
    // The base class goes first because contentLayerView is used below for the table's size and
    // parent.
    TwoLayerViewController::viewDidLoad();
    configTitleLayer();
    mTableView = new kit::TableView(contentLayerView->bounds());
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    mTableView->setBackgroundColor(Qt::transparent);
    contentLayerView->addSubview(mTableView);
}

// Builds the list anew, wrapping each file in a fresh entry, so whatever was kept on the old
// entries is dropped and folded sections open again. Null groups are skipped and take up no
// section index.
void ResourceShowBaseController::arrayOfAllFile(const ImageGroupList& groups) {
    mFiltItemList.clear();
    for (const auto& group : groups) {
        if (!group) {
            continue;
        }
        auto section = std::make_shared<TableViewSectionItem>();
        section->mSectionName = group->mGroupName;
        // A new section starts unfolded, with the number on show equal to its full size.
        section->mSectionNumber = static_cast<int>(group->mIamgeList.size());
        for (const auto& file : group->mIamgeList) {
            auto entry = std::make_shared<EdeitFileItem>();
            entry->mFileItem = file;
            section->mSectionList.push_back(std::move(entry));
        }
        mFiltItemList.push_back(std::move(section));
    }
    if (mTableView) {
        mTableView->reloadData();
    }
}

// Counts the entries on show, so a folded section adds 0.
int ResourceShowBaseController::filtItemListCount() const {
    int count = 0;
    for (const auto& section : mFiltItemList) {
        count += section->mSectionNumber;
    }
    return count;
}

AlbumBackupCoverView* ResourceShowBaseController::makeCoverView() {
    return new AlbumBackupCoverView(QRectF(0, 0, 320, 460));
}

// An existing cover is used again. The observer is registered here rather than in makeCoverView,
// so a cover receives progress only from the time it is shown.
void ResourceShowBaseController::showCoverView() {
    if (!mAlbumBackupCoverView) {
        mAlbumBackupCoverView = makeCoverView();
        mAlbumBackupCoverView->mDelegate = this;
    }
    kit::View* host = view();
    // Inside a navigation stack the cover goes on the top controller's view, which need not be
    // this page's own; otherwise it goes on this page.
    if (auto* nav = navigationController(); nav && nav->topViewController()) {
        host = nav->topViewController()->view();
    }
    // Over the whole screen whatever its height (a fixed 460 points left
    // the foot of a tall screen uncovered).
    mAlbumBackupCoverView->setFrame(host->bounds());
    mAlbumBackupCoverView->setAutoresizingMask(kit::FlexibleWidth | kit::FlexibleHeight);
    host->addSubview(mAlbumBackupCoverView);
    LocalAlbumManager::instance()->addObserver(mAlbumBackupCoverView->observer());
    mAlbumBackupCoverView->beginWaitting();
}

void ResourceShowBaseController::hideCoverView() {
    if (!mAlbumBackupCoverView) {
        return;
    }
    // The forwarder is unregistered and the delegate cleared before the view is let go. The null
    // pointer at the end makes the next showCoverView build a new cover.
    LocalAlbumManager::instance()->removeObserver(mAlbumBackupCoverView->observer().get());
    mAlbumBackupCoverView->mDelegate = nullptr;
    mAlbumBackupCoverView->removeFromSuperview();
    mAlbumBackupCoverView->deleteLater();
    mAlbumBackupCoverView = nullptr;
}

// In mode 1 the camera tile takes one place in section 0, but only when that section shows
// entries. Eight photos then make 9 tiles and 3 rows, against 2 rows in other modes. A folded
// section has no rows, and so no camera tile either.
int ResourceShowBaseController::getRowCountWithSection(int section) const {
    if (section < 0 || section >= static_cast<int>(mFiltItemList.size())) {
        return 0;
    }
    int n = mFiltItemList[section]->mSectionNumber;
    if (mMode == 1 && section == 0 && n > 0) {
        ++n;
    }
    return n / 4 + (n % 4 ? 1 : 0);
}

// Walks the sections, taking each one's shown count off the index. With counts 3 and 5, index 4
// passes the first section, becomes 1 and lands in section 1. Folded sections are passed over, and
// an index beyond the end gives the number of sections, which callers must not use as a valid
// position.
int ResourceShowBaseController::getSectionWithLocalIndex(int index) const {
    int section = 0;
    for (const auto& item : mFiltItemList) {
        if (item->mSectionNumber >= index + 1) {
            return section;
        }
        index -= item->mSectionNumber;
        ++section;
    }
    return section;
}

// The same walk as getSectionWithLocalIndex, but it gives the place inside the section: for counts
// 3 and 5, index 4 gives 1. Beyond the end it gives what is left of the index.
int ResourceShowBaseController::getSectionIndexWithLocalIndex(int index) const {
    for (const auto& item : mFiltItemList) {
        if (item->mSectionNumber >= index + 1) {
            return index;
        }
        index -= item->mSectionNumber;
    }
    return index;
}

void ResourceShowBaseController::updateHeaderViewFileCount() {
    for (const auto& item : mFiltItemList) {
        if (auto* header =
                dynamic_cast<TabelViewSectionHeaderView*>(item->mSectionHeaderView.data())) {
            // The title uses the list size rather than mSectionNumber, so a folded section still
            // shows its full count. Sections without a live header are skipped and get their title
            // in viewForHeader.
            header->mLabel->setText(QString("%1 (%2)")
                                        .arg(QString::fromStdString(item->mSectionName))
                                        .arg(item->mSectionList.size()));
        }
    }
    platform::logf("change image view transform");
}

void ResourceShowBaseController::TabelViewSectionHeaderViewClick(int section, bool retract) {
    if (section < 0 || section >= static_cast<int>(mFiltItemList.size())) {
        return;
    }
    auto& item = mFiltItemList[section];
    const bool last = section == static_cast<int>(mFiltItemList.size()) - 1;
    auto* header = dynamic_cast<TabelViewSectionHeaderView*>(item->mSectionHeaderView.data());
    if (retract) {
        item->mSectionNumber = 0;
        if (header) {
            // The header draws its own bottom line only when folded, as there are then no rows
            // below to close the section off. The last section goes without one.
            header->mSeparateLine->setHidden(last);
        }
    } else {
        item->mSectionNumber = static_cast<int>(item->mSectionList.size());
        if (header) {
            header->mSeparateLine->setHidden(true);
        }
    }
    // Row counts come from mSectionNumber, so the fold becomes visible only with this reload.
    mTableView->reloadData();
}

int ResourceShowBaseController::numberOfSections(kit::TableView&) {
    return static_cast<int>(mFiltItemList.size());
}

int ResourceShowBaseController::numberOfRows(kit::TableView&, int section) {
    return getRowCountWithSection(section);
}

LocalBackupCell* ResourceShowBaseController::dequeueRow(kit::TableView& table) {
    auto* cell = dynamic_cast<LocalBackupCell*>(
        table.dequeueReusableCell(LocalBackupCell::kReuseIdentifier));
    if (cell) {
        // Must come before fillRow, which sets only the places that have an entry and would leave
        // a former row's content in the others.
        cell->cellSetnil();
        return cell;
    }
    cell = new LocalBackupCell();
    cell->setMViewControlerModel(mMode);
    cell->makeUI();
    return cell;
}

void ResourceShowBaseController::fillRow(LocalBackupCell* cell, const kit::IndexPath& path) {
    if (path.section < 0 || path.section >= static_cast<int>(mFiltItemList.size())) {
        return;
    }
    const auto& list = mFiltItemList[path.section]->mSectionList;
    const bool camera = mMode == 1 && path.section == 0;
    // The first row of section 0 in mode 1 has the camera in place 0, and places 1 to 3 take
    // entries 0 to 2.
    if (camera && path.row == 0 && !list.empty()) {
        cell->tile(0)->mImageView->setImageName("takepic_tosend.png");
        cell->tile(0)->mImageView->setTag(UIImageViewAdditions::kCameraTag);
        for (int k = 1; k < 4; ++k) {
            if (k - 1 < static_cast<int>(list.size())) {
                cell->setEntry(k, list[k - 1]);
                cell->tile(k)->getThumail();
            }
        }
        return;
    }
    // Later rows shift by one to make up for the camera tile: row 1 starts at entry 3 and runs to
    // 6. Without the camera, row 1 starts at entry 4.
    const int first = 4 * path.row - (camera ? 1 : 0);
    for (int k = 0; k < 4; ++k) {
        const int index = first + k;
        if (index >= 0 && index < static_cast<int>(list.size())) {
            cell->setEntry(k, list[index]);
            cell->tile(k)->getThumail();
        }
    }
}

kit::TableViewCell* ResourceShowBaseController::cellForRow(kit::TableView& table,
                                                           const kit::IndexPath& path) {
    auto* cell = dequeueRow(table);
    fillRow(cell, path);
    // Runs after fillRow so that it works on the entries just set.
    cell->updateCellInfo();
    cell->contentView()->setBackgroundColor(Qt::transparent);
    return cell;
}

kit::View* ResourceShowBaseController::viewForHeader(kit::TableView&, int section) {
    if (section < 0 || section >= static_cast<int>(mFiltItemList.size())) {
        return nullptr;
    }
    auto& item = mFiltItemList[section];
    auto* header = dynamic_cast<TabelViewSectionHeaderView*>(item->mSectionHeaderView.data());
    if (!header) {
        // The table deletes its headers on reload: a new one takes over the
        // section's folded look.
        header = new TabelViewSectionHeaderView();
        header->makeUI();
        header->mDelegate = this;
        // A count of 0 means folded only if the list has entries; an empty section also has 0 and
        // keeps the unfolded look.
        const bool folded = item->mSectionNumber == 0 && !item->mSectionList.empty();
        header->isTableViewNeedRetractSection = folded;
        header->mImageView->setRotation(folded ? TabelViewSectionHeaderView::kArrowTurn : 0);
        header->mSeparateLine->setHidden(!folded ||
                                         section == static_cast<int>(mFiltItemList.size()) - 1);
        item->mSectionHeaderView = header;
    }
    // Title and section index are set on a kept header too, since a tap reports mSection and it
    // has to match the current position.
    header->mLabel->setText(QString("%1 (%2)")
                                .arg(QString::fromStdString(item->mSectionName))
                                .arg(item->mSectionList.size()));
    header->mSection = section;
    return header;
}
