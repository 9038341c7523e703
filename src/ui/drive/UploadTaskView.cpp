/*
 * Shows the upload queue as a table that reads the live list through taskList() and keeps no copy
 * of the rows. Queue updates arrive as a notification that runs startPresentation, which drops the
 * choice and reloads. In edit mode, taps on cells and the select-all button change
 * isSelectedInEditMode, from which the delete count, the row marks and the paths to delete or send
 * are all taken. Deleting goes through a confirming alert that calls back here. The controls exist
 * between viewDidLoad and viewDidUnload, so the refresh methods test their pointers.
 */
#include "ui/drive/UploadTaskView.h"

#include <algorithm>

#include "platform/NotificationCenter.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/NavigationTransition.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"

UploadTaskView::UploadTaskView() {
    // The closure holds a bare this, so the registration must not outlive the page. The last
    // argument names this as the owner, which lets the destructor drop it with removeObserversOf.
    platform::NotificationCenter::defaultCenter().addObserver(
        kUploadTaskViewUpdateNotification, nullptr, [this](const auto&) { startPresentation(); },
        this);
}

UploadTaskView::~UploadTaskView() {
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    // The alert is shared and may be held elsewhere after the page goes, so its pointer back to
    // the page is cleared.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
}

// Can run before the view is loaded, because the observer is set in the constructor: every control
// is tested for null on the way. An update that arrives in edit mode empties the choice but leaves
// the mode on.
void UploadTaskView::startPresentation() {
    if (mNoTaskTipLabel) {
        mNoTaskTipLabel->setHidden(!taskList().empty());
    }
    // Cleared before the reload, since cellForRow asks isSelected for each row it builds.
    isSelectedInEditMode.clear();
    reloadTableView();
}

void UploadTaskView::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("上传列表"));
    const double titleH = titleLayerViewSize.height();
    const double h = contentLayerViewSize.height();

    // The title buttons are centred by height: in a title 44 high, this one, 37 high, starts at
    // (44 - 37) / 2 = 3.5. The right one spans 264 to 320, flush with the 320-wide page.
    auto* back = new kit::Button(QRectF(6, (titleH - 37) / 2, 50, 37));
    back->setBackgroundImage("setting_back_normal.png");
    back->setBackgroundImage("setting_back_hover.png", kit::ControlState::Highlighted);
    back->setTitleFont(kit::Fonts::system(14));
    back->addTarget([this](kit::Button&) { btnGoBack(); });
    titleLayerView->addSubview(back);
    mRightUpBtn = new kit::Button(QRectF(264, (titleH - 42) / 2, 56, 42));
    mRightUpBtn->setImage("delete_button_normal.png");
    mRightUpBtn->setImage("delete_button_hover.png", kit::ControlState::Highlighted);
    // This tag is the edit mode itself: 0 is normal, 1 is editing, and isEditMode reads it from
    // here.
    mRightUpBtn->setTag(0);
    mRightUpBtn->addTarget([this](kit::Button&) { onRightUpButtonClick(); });
    titleLayerView->addSubview(mRightUpBtn);

    tableView = new kit::TableView(QRectF(0, 0, 320, h));
    tableView->setBackgroundColor(Qt::transparent);
    tableView->setDataSource(this);
    tableView->setTableDelegate(this);
    contentLayerView->addSubview(tableView);

    // The bar covers the lowest 47 points and starts hidden. Its 39-high buttons have 4 points
    // above and below, 4 + 39 + 4 = 47. Across, delete ends at 248 and select-all runs from 253 to
    // 316.
    mBottomView = new kit::View(QRectF(0, h - kBottomBarHeight, 320, kBottomBarHeight));
    mBottomView->setBackgroundColor(Qt::gray);
    mBottomView->setHidden(true);
    contentLayerView->addSubview(mBottomView);
    mDelBtn = new kit::Button(QRectF(4, 4, 244, 39));
    mDelBtn->setBackgroundImage("local_delete_normal.png");
    mDelBtn->setBackgroundImage("local_delete_hover.png", kit::ControlState::Highlighted);
    mDelBtn->setTitleFont(kit::Fonts::system(14));
    mDelBtn->addTarget([this](kit::Button&) { btnDelete(); });
    mBottomView->addSubview(mDelBtn);
    mSelectAllBtn = new kit::Button(QRectF(253, 4, 63, 39));
    mSelectAllBtn->setBackgroundImage("local_all_unselect_normal.png");
    mSelectAllBtn->setBackgroundImage("local_all_unselect_hover.png",
                                      kit::ControlState::Highlighted);
    // kAllSelectedTag means everything is chosen and the next tap clears. It is the starting value
    // because entering edit mode chooses the whole list.
    mSelectAllBtn->setTag(kAllSelectedTag);
    mSelectAllBtn->addTarget([this](kit::Button&) { btnSelectAll(); });
    mBottomView->addSubview(mSelectAllBtn);

    mNoTaskTipLabel = new kit::Label(QRectF(0, 0, 150, 30), QString::fromUtf8("暂无上传任务"));
    mNoTaskTipLabel->setCenter(QRectF(0, 0, 320, h).center());
    mNoTaskTipLabel->setTextColor(QColor(0, 0, 0, 128));
    mNoTaskTipLabel->setTextAlignment(kit::TextAlignment::Center);
    mNoTaskTipLabel->setFont(kit::Fonts::system(12));
    mNoTaskTipLabel->setBackgroundColor(Qt::transparent);
    contentLayerView->addSubview(mNoTaskTipLabel);
    mNoTaskTipLabel->setHidden(!taskList().empty());
    isSelectedInEditMode.clear();
    reloadTableView();
}

void UploadTaskView::viewDidUnload() {
    mBottomView = nullptr;
    mDelBtn = nullptr;
    mSelectAllBtn = nullptr;
    mRightUpBtn = nullptr;
    tableView = nullptr;
    mNoTaskTipLabel = nullptr;
    isSelectedInEditMode.clear();
    TwoLayerViewController::viewDidUnload();
}

// Ends in updateButtonState, so a reload also brings the delete count and the empty-list tip up to
// date.
void UploadTaskView::reloadTableView() {
    if (tableView) {
        tableView->reloadData();
    }
    updateButtonState();
}

void UploadTaskView::updateButtonState() {
    if (mDelBtn) {
        const int n = static_cast<int>(isSelectedInEditMode.size());
        // With nothing chosen the button is disabled and has no title, so a tap cannot ask to
        // delete 0 items. With three chosen, the title is "3" followed by six spaces.
        mDelBtn->setEnabled(n != 0);
        mDelBtn->setTitle(n == 0 ? QString() : QString::asprintf("%d      ", n));
    }
    // This step can only reveal the tip; hiding it is done by startPresentation and viewDidLoad.
    if (mNoTaskTipLabel && taskList().empty()) {
        mNoTaskTipLabel->setHidden(false);
    }
}

void UploadTaskView::btnGoBack() {
    auto* nav = navigationController();
    if (!nav) {
        return;
    }
    // The pop may release the navigation stack's reference to this page, so a local one keeps it
    // alive until the function returns.
    auto keep = shared_from_this();
    // The pop itself is not animated, because the transition around it supplies the movement.
    navigationPushTransition(*nav, kPushTransition, TransitionSide::FromBottom,
                             [nav] { nav->popViewController(false); });
}

void UploadTaskView::onRightUpButtonClick() {
    const double h = contentLayerViewSize.height();
    // The tag changes before the reload at the end, because cellForRow passes isEditMode to each
    // cell. The table is shortened by the bar's height while editing, so the bar doesn't cover its
    // last rows.
    if (mRightUpBtn->tag() == 0) {
        mRightUpBtn->setTag(1);
        mRightUpBtn->setImage("button_exit_normal.png");
        mRightUpBtn->setImage("button_exit_hover.png", kit::ControlState::Highlighted);
        tableView->setFrame(QRectF(0, 0, 320, h - kBottomBarHeight));
        mBottomView->setHidden(false);
    } else {
        mRightUpBtn->setTag(0);
        mRightUpBtn->setImage("delete_button_normal.png");
        mRightUpBtn->setImage("delete_button_hover.png", kit::ControlState::Highlighted);
        tableView->setFrame(QRectF(0, 0, 320, h));
        mBottomView->setHidden(true);
    }
    isSelectedInEditMode = taskList();
    reloadTableView();
}

void UploadTaskView::btnSelectAll() {
    if (mSelectAllBtn->tag() == kAllSelectedTag) {
        mSelectAllBtn->setBackgroundImage("local_all_select_normal.png");
        mSelectAllBtn->setBackgroundImage("local_all_select_hover.png",
                                          kit::ControlState::Highlighted);
        mSelectAllBtn->setTag(0);
        isSelectedInEditMode.clear();
    } else {
        mSelectAllBtn->setBackgroundImage("local_all_unselect_normal.png");
        mSelectAllBtn->setBackgroundImage("local_all_unselect_hover.png",
                                          kit::ControlState::Highlighted);
        mSelectAllBtn->setTag(kAllSelectedTag);
        // Copies the record pointers, so records that join the queue later are not chosen by
        // themselves.
        isSelectedInEditMode = taskList();
    }
    updateButtonState();
    reloadTableView();
}

void UploadTaskView::btnDelete() {
    // An earlier alert is cut off first, so that a late answer to it cannot delete the present
    // choice.
    if (mAlert) {
        mAlert->mDelegate = nullptr;
    }
    mAlert = std::make_shared<KSAlertView>(
        QString::fromUtf8("删除提示"),
        QString::asprintf("确定要删除这%d项吗？", static_cast<int>(isSelectedInEditMode.size())),
        this, QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    mAlert->show();
}

void UploadTaskView::KSAlertViewClickedButtonAtIndex(KSAlertView&, int index) {
    // The paths are taken from the choice as it is at confirmation, not when the alert opened. If
    // a queue update has emptied it meanwhile, nothing is deleted. Cancelling keeps the choice.
    if (index == KSAlertView::kConfirmIndex) {
        std::vector<std::string> paths;
        for (const auto& info : isSelectedInEditMode) {
            paths.push_back(info->mLocalPath);
        }
        if (!paths.empty()) {
            UploadManager::globalManager()->deleteDownloadWithLocalPath(paths);
            isSelectedInEditMode.clear();
            reloadTableView();
        }
    }
    updateButtonState();
}

void UploadTaskView::btnSent() {
    std::vector<std::string> paths;
    for (const auto& info : isSelectedInEditMode) {
        paths.push_back(info->mLocalPath);
    }
    auto* nav =
        kit::Window::main()
            ? dynamic_cast<kit::NavigationController*>(kit::Window::main()->rootViewController())
            : nullptr;
    if (auto* opener = ScreenOpener::current(); opener && nav) {
        opener->openSendList(*nav, nullptr, paths);
    }
}

void UploadTaskView::showDlg() {
    auto* window = kit::Window::main();
    auto* nav =
        window ? dynamic_cast<kit::NavigationController*>(window->rootViewController()) : nullptr;
    if (nav) {
        // shared_from_this needs the page to be owned by a shared_ptr already.
        nav->pushViewController(shared_from_this(), true);
    }
}

// Brings the choice into line with the cell's isSelected, which must already hold the new state. A
// record is added only if absent, since a duplicate would inflate the count on the delete button.
void UploadTaskView::didSelectCell(UploadListCell& cell) {
    if (!cell.mUploadInfo) {
        return;
    }
    auto found =
        std::find(isSelectedInEditMode.begin(), isSelectedInEditMode.end(), cell.mUploadInfo);
    if (cell.isSelected) {
        if (found == isSelectedInEditMode.end()) {
            isSelectedInEditMode.push_back(cell.mUploadInfo);
        }
    } else if (found != isSelectedInEditMode.end()) {
        isSelectedInEditMode.erase(found);
    }
    updateButtonState();
}

// Compares pointers, not contents: two records with the same path are different entries.
bool UploadTaskView::isSelected(const std::shared_ptr<UploadInfo>& info) const {
    return std::find(isSelectedInEditMode.begin(), isSelectedInEditMode.end(), info) !=
           isSelectedInEditMode.end();
}

int UploadTaskView::numberOfRows(kit::TableView&, int) {
    return static_cast<int>(taskList().size());
}

kit::TableViewCell* UploadTaskView::cellForRow(kit::TableView& table, const kit::IndexPath& path) {
    auto* cell =
        dynamic_cast<UploadListCell*>(table.dequeueReusableCell(UploadListCell::kReuseIdentifier));
    if (!cell) {
        cell = new UploadListCell(UploadListCell::kReuseIdentifier, this);
    }
    const auto& list = taskList();
    // The list is live and may have shrunk since the table counted its rows. If it counted 3 and 2
    // remain, row 2 gets a cell without a record instead of an access past the end.
    if (path.row < 0 || path.row >= static_cast<int>(list.size())) {
        return cell;
    }
    const auto& info = list[static_cast<std::size_t>(path.row)];
    cell->showRecord(info);
    // Read before it is overwritten, to tell a reload in place from a recycled cell: a cell last
    // used for row 2 and now given row 7 passes false as the last argument.
    const int previous = cell->indexNum;
    cell->indexNum = path.row;
    cell->updateThumbnail();
    cell->makeUIWithUploadInfo(info, isEditMode(), isSelected(info), path.row == previous);
    // The last row gets the shadow and the others the dividing line: of 3 rows, row 2 is last, as
    // 2 + 1 == 3.
    const bool last = path.row + 1 == static_cast<int>(list.size());
    cell->mShadowView->setHidden(!last);
    cell->mLineView->setHidden(last);
    return cell;
}

void UploadTaskView::didSelectRow(kit::TableView& table, const kit::IndexPath& path) {
    // The table's own highlight is dropped at once, because choice is kept in
    // isSelectedInEditMode.
    table.deselectRow(path, false);
    if (auto* cell = dynamic_cast<UploadListCell*>(table.cellForRow(path))) {
        cell->clickTap();
    }
}
