/*
 * Shows one device's transfer tasks as table sections with a row per file, and starts sends,
 * retries, deletions and openings from there. analysisTaskList copies the engine's tasks into
 * groupary and builds mSelMarkArray in the same section and row order; the table callbacks read
 * both, so once the table exists a reload follows each rebuild. A repeating timer runs that pair
 * of steps, and entering edit mode stops it because a rebuild clears the marks. A choice is held
 * twice: as a mark for drawing its cell, and in editSelectList for the count and the deletion.
 * Alerts, the download panel and notifications answer later through callbacks, and the alerts are
 * told apart by tag.
 */
#include "ui/transfer/TransferDevInteractionViewController.h"

#include <QDateTime>

#include <algorithm>

#include "common/NSDateUtilities.h"
#include "common/ks_common.h"
#include "peer/PeerNotifications.h"
#include "peer/TpFileManager.h"
#include "peer/TpProxyDevice.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/task/TpTaskManager.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "services/AppNetwork.h"
#include "services/TransitManage.h"
#include "services/UsageReport.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/MoviePlayerController.h"
#include "ui/kit/Services.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/DownloadView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ShellNotifications.h"
#include "ui/transfer/TransferSendActionView.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"

namespace {

// Gives the part after the last slash: "a/b/c.txt" becomes "c.txt". A path without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The playback-failure offer on screen, whichever conversation showed it:
// at most one at a time in the process.
std::weak_ptr<KSAlertView>& playbackFailureAlert() {
    // The weak pointer does not keep the alert alive. Once the alert is destroyed, lock() gives
    // null, so an old offer cannot hold back a new one.
    static std::weak_ptr<KSAlertView> alert;
    return alert;
}

}  // namespace

TransferDevInteractionViewController::TransferDevInteractionViewController(
    std::shared_ptr<TpDevice> target, std::shared_ptr<TpRerave> rerave)
    : device(std::move(target)), mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()) {
    // This must run in the body, after device and mRerave are set, since it reads both. No table
    // exists yet, so there is nothing to reload.
    analysisTaskList();
}

TransferDevInteractionViewController::~TransferDevInteractionViewController() {
    // The panel reports to a raw delegate pointer when its download ends, and it may outlast this
    // screen. The QPointer already reads null if the panel was deleted first.
    if (mDownloadPanel) {
        mDownloadPanel->setMDelegate(nullptr);
    }
    stopRefresh();
    // The observers, and the refresh posted to the main loop, capture this and were registered
    // with it as their owner. Both have to be dropped before the members they use are destroyed.
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    platform::RunLoop::main().cancelOwner(this);
    kit::IdleTimer::setDisabled(false);
    // A virtual call made from a destructor runs this class's version, so an override in a
    // subclass is not reached here.
    saveTaskToDatabase();
}

// Finds the engine's own object for the peer by comparing peer ids, since the device held here may
// be a different object with the same id. The engine's list is searched afresh on each call. When
// no entry matches, the given device is returned, and a null device comes back as null.
std::shared_ptr<TpDevice> TransferDevInteractionViewController::getRealDeviceWithPeerId(
    const std::shared_ptr<TpDevice>& given) const {
    if (!given) {
        return given;
    }
    const Text peerId = given->getPeerId();
    for (const auto& entry : mRerave->getDeviceList()) {
        if (entry && entry->getPeerId() == peerId) {
            return entry;
        }
    }
    return given;
}

// Rebuilds the sections and their marks from the engine. With no list for the device, groupary
// becomes empty and the table has no sections. New marks start unselected, while editSelectList is
// left alone, so callers that end a selection clear it themselves.
void TransferDevInteractionViewController::analysisTaskList() {
    groupary = mRerave->getTaskListForDevice(getRealDeviceWithPeerId(device))
                   .value_or(TpRerave::TaskList{});
    mSelMarkArray.clear();
    for (const auto& task : groupary) {
        std::vector<std::shared_ptr<TranserFile>> marks;
        if (auto list = task->mFileInfoList()) {
            for (const auto& file : list->snapshot()) {
                marks.push_back(std::make_shared<TranserFile>(TranserFile{file, false}));
            }
        }
        // A task without a file list still adds an empty entry, so that index n in mSelMarkArray
        // stays the same task as index n in groupary.
        mSelMarkArray.push_back(std::move(marks));
    }
    isSelectedAll = false;
}

void TransferDevInteractionViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(kit::shownName(device ? device->getDeviceName().value_or("") : ""));
    const double titleH = titleLayerViewSize.height();
    const double h = contentLayerViewSize.height();

    // The title buttons are centred by their own height: in a title layer 44 high, this one starts
    // at (44 - 37) / 2 = 3.5.
    backBtn = new kit::Button(QRectF(6, (titleH - 37) / 2, 50, 37));
    backBtn->setBackgroundImage("setting_back_normal");
    backBtn->setBackgroundImage("setting_back_hover", kit::ControlState::Highlighted);
    backBtn->addTarget([this](kit::Button&) { backAction(); });
    titleLayerView->addSubview(backBtn);
    editBtn = new kit::Button(QRectF(264, (titleH - 42) / 2, 56, 42));
    editBtn->setBackgroundImage("delete_button_normal.png");
    editBtn->setBackgroundImage("delete_button_hover.png", kit::ControlState::Highlighted);
    editBtn->addTarget([this](kit::Button&) { editAction(); });
    titleLayerView->addSubview(editBtn);

    // The list ends just above the bottom bar. With a content height of 416, the table covers 0 to
    // 368, the bar 369 to 416, and the send button starts at 372.5.
    mTableView = new kit::TableView(QRectF(0, 0, 320, h - 48));
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(kit::FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    // The rows' check and retry buttons take their taps too: a tap in edit
    // mode only flashes the row, so the two never act twice.
    for (const auto& recognizer : mTableView->gestureRecognizers()) {
        recognizer->setCancelsTouchesInView(false);
    }
    contentLayerView->addSubview(mTableView);

    bottomBar = new kit::ImageView(QRectF(0, h - 47, 320, 47), "transfer_list_btn_bg.png");
    bottomBar->setSwallowsTouches(true);
    contentLayerView->addSubview(bottomBar);
    sendBtn = new kit::Button(QRectF(6.75, h - 47 + 3.5, 306.5, 41));
    sendBtn->setBackgroundImage("transfer_list_btn.png");
    sendBtn->setBackgroundImage("transfer_list_btn_hover.png", kit::ControlState::Highlighted);
    sendBtn->setTitle(QStringLiteral("发送文件"));
    sendBtn->setTitleColor(Qt::white);
    sendBtn->addTarget([this](kit::Button&) { sendFileAction(); });
    contentLayerView->addSubview(sendBtn);

    selectAllBtn = new kit::Button(QRectF(253, h - 45.5, 63, 39));
    selectAllBtn->addTarget([this](kit::Button&) { selectAllAct(); });
    deleteBtn = new kit::Button(QRectF(4, h - 45.5, 244, 39));
    deleteBtn->setImage("local_delete_normal.png");
    deleteBtn->setImage("local_delete_hover.png", kit::ControlState::Highlighted);
    deleteBtn->addTarget([this](kit::Button&) { editDelete(); });
    countLabel = new kit::Label(QRectF(80, 10, 40, 20));
    countLabel->setTextAlignment(kit::TextAlignment::Right);
    countLabel->setTextColor(QColor(228, 228, 228));
    // As a child of the delete button, the count is hidden and shown together with it and needs no
    // switching of its own.
    deleteBtn->addSubview(countLabel);
    // Shown only in edit mode.
    selectAllBtn->setHidden(true);
    deleteBtn->setHidden(true);
    contentLayerView->addSubview(selectAllBtn);
    contentLayerView->addSubview(deleteBtn);
    refreshEditButtons();

    // Added to the whole view, not the content layer, and after the other controls, so while shown
    // it also covers the title buttons.
    bigBtn = new kit::View(QRectF(0, 0, 320, 287));
    bigBtn->setBackgroundColor(Qt::transparent);
    bigBtn->setHidden(true);
    bigBtn->addGestureRecognizer(
        std::make_shared<kit::TapGestureRecognizer>([this](auto&) { bigBtnAction(); }));
    view()->addSubview(bigBtn);

    // The list read in the constructor may be out of date by the time the view loads, so it is
    // read again before the first reload.
    analysisTaskList();
    reload();
    startRefresh();
    editSelectList.clear();
    addObservers();
}

// The three observers are registered with this as owner, so one removeObserversOf(this) drops them
// all. viewDidUnload does that, and the next viewDidLoad adds them again without doubling them.
void TransferDevInteractionViewController::addObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        kApplicationDidEnterBackgroundNotification, nullptr,
        [this](const platform::Notification&) { saveTaskToDatabase(); }, this);
    center.addObserver(
        kMoviePlayerPlaybackDidFinishNotification, nullptr,
        [this](const platform::Notification& note) {
            // A userInfo that is not an object is treated like one without the key. The integer
            // check comes before get<int>(), so a missing or mistyped reason is ignored.
            const auto reason =
                note.userInfo.is_object()
                    ? note.userInfo.find(kMoviePlayerPlaybackDidFinishReasonUserInfoKey)
                    : note.userInfo.end();
            if (reason != note.userInfo.end() && reason->is_number_integer()) {
                moviePlayBackDidFinish(reason->get<int>());
            }
        },
        this);
    center.addObserver(
        kTransferFinishUpdateUiNotification, nullptr,
        [this](const platform::Notification& note) {
            // Only a notification that carries a task leads to a refresh.
            if (!note.object.has_value() || !note.objectAs<TpTaskInfo>()) {
                return;
            }
            auto refresh = platform::NotificationCenter::guard([this] {
                // startRefresh does nothing while the timer runs, so it must be stopped first to
                // begin a new full interval. If a transfer finishes 1.5 s into the 2 s interval,
                // the next tick comes 2 s after this refresh, not 0.5 s.
                stopRefresh();
                analysisTaskList();
                reload();
                startRefresh();
            });
            // The rebuild is posted to the main loop, so it does not run inside the delivery of
            // the notification. With this as owner, the destructor can cancel it while it is still
            // waiting.
            platform::RunLoop::main().post(std::move(refresh), this);
        },
        this);
}

void TransferDevInteractionViewController::viewDidUnload() {
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    // The null pointers are what reload, addFileSendView and removeFileSendView test to see
    // whether the view is there. cellArray holds raw pointers to cells made for this table, so it
    // must be emptied with it; cellForRow fills it again for the next one.
    mTableView = nullptr;
    bigBtn = nullptr;
    cellArray.clear();
    TwoLayerViewController::viewDidUnload();
}

void TransferDevInteractionViewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // Coming back to the screen in edit mode must not restart the timer, or the next tick would
    // replace the marks with unselected ones.
    if (!isEditing) {
        startRefresh();
    }
}

void TransferDevInteractionViewController::viewWillDisappear(bool animated) {
    TwoLayerViewController::viewWillDisappear(animated);
    stopRefresh();
}

// Points the same screen at another device. The title, the sections and the marks are all renewed,
// and the timer callback needs no change because it reads device at every tick.
void TransferDevInteractionViewController::updataViewByDevice(std::shared_ptr<TpDevice> target) {
    device = std::move(target);
    setTitleLayerTitle(kit::shownName(device ? device->getDeviceName().value_or("") : ""));
    analysisTaskList();
    reload();
    startRefresh();
}

void TransferDevInteractionViewController::reload() {
    // The list can be rebuilt before the view loads or after it unloads; the table is null then
    // and only the data changes.
    if (mTableView != nullptr) {
        mTableView->reloadData();
    }
}

// Starts the repeating rebuild and reload. A second call while the timer is valid changes nothing,
// so callers need not know whether it is already running.
void TransferDevInteractionViewController::startRefresh() {
    if (mRefreshTimer.isValid()) {
        return;
    }
    mRefreshTimer.start(kRefreshInterval, true, [this] {
        analysisTaskList();
        reload();
    });
}

void TransferDevInteractionViewController::stopRefresh() {
    mRefreshTimer.invalidate();
}

// An unset date gives an empty title. A task from today at 09:05:07 reads "今天 09:05:07", and one
// from yesterday has the same form with "昨天". Older tasks drop the seconds and put the time before
// the month, day and year.
QString TransferDevInteractionViewController::sectionTitle(const TpDate& date) {
    if (!date) {
        return {};
    }
    // Qt takes milliseconds since the epoch and turns them into local time, so the clock's own
    // unit is converted first.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
    if (NSDateUtilities::isToday(*date)) {
        return QStringLiteral("今天 ") + local.toString("HH:mm:ss");
    }
    if (NSDateUtilities::isYesterday(*date)) {
        return QStringLiteral("昨天 ") + local.toString("HH:mm:ss");
    }
    return local.toString(QStringLiteral("HH:mm    MM月dd日    yyyy年"));
}

int TransferDevInteractionViewController::numberOfSections(kit::TableView&) {
    return int(groupary.size());
}

// The count comes from the task's live file list, which may change between two rebuilds. A section
// out of range, or a task without a list, has no rows.
int TransferDevInteractionViewController::numberOfRows(kit::TableView&, int section) {
    if (section < 0 || section >= int(groupary.size())) {
        return 0;
    }
    auto list = groupary[section]->mFileInfoList();
    return list ? int(list->count()) : 0;
}

kit::View* TransferDevInteractionViewController::viewForHeader(kit::TableView&, int section) {
    auto* header = new kit::View(QRectF(0, 0, 320, 31.5));
    auto* label = new kit::Label(QRectF(80, 0, 200, 31.5));
    label->setFont(kit::Fonts::system(16));
    label->setTextColor(QColor(57, 79, 121));
    // A task without a file list gets a header with no text.
    if (section >= 0 && section < int(groupary.size()) && groupary[section]->mFileInfoList()) {
        label->setText(sectionTitle(groupary[section]->mDate()));
    }
    header->addSubview(label);
    return header;
}

kit::TableViewCell* TransferDevInteractionViewController::cellForRow(kit::TableView& table,
                                                                     const kit::IndexPath& path) {
    // The cast gives null both when no cell is waiting for reuse and when the waiting one is of
    // another class; a new cell is made in either case.
    auto* cell = dynamic_cast<TransferInteractionCell*>(
        table.dequeueReusableCell(TransferInteractionCell::kReuseIdentifier));
    if (cell == nullptr) {
        cell = new TransferInteractionCell();
        cell->setSelectionStyle(kit::SelectionStyle::None);
        cell->interactionView = this;
        cell->delegate = this;
        // Only new cells are added. A reused cell is already in the list, so each appears once and
        // editAction can reach them all.
        cellArray.push_back(cell);
    }
    // A reused cell keeps the state of its former row, so everything that differs between rows is
    // set again from here on. The change is not animated, because the cell is only now being
    // placed.
    if (isEditing) {
        cell->enterEditingWithAnimation(false);
    } else {
        cell->exitEditingWithAnimation(false);
    }
    const auto& task = groupary[path.section];
    const auto files = task->mFileInfoList() ? task->mFileInfoList()->snapshot()
                                             : std::vector<std::shared_ptr<TpFileInfo>>{};
    const int count = int(files.size());
    bool selected = false;
    // The marks date from the last rebuild while the files are read now, so the list may have
    // grown past them. A row without a mark is drawn as unselected.
    if (path.section < int(mSelMarkArray.size()) &&
        path.row < int(mSelMarkArray[path.section].size())) {
        selected = mSelMarkArray[path.section][path.row]->isSelected;
    }
    // The cell gets its own TranserFile, not the one in mSelMarkArray. A change in the cell
    // therefore reaches the marks only through transferInteractionCellWillChangeSelectionStatus. A
    // row past the end gets a null file, which that method ignores.
    cell->mFile = std::make_shared<TranserFile>(
        TranserFile{path.row < count ? files[path.row] : nullptr, selected});
    cell->setIsSelected(selected);
    cell->token = task->mToken();
    int position = kRowMiddle;
    // A lone row is both first and last, so it is tested before the others. Three files give
    // first, middle, last; two give first, last.
    if (count == 1) {
        position = kRowSingle;
    } else if (path.row == 0) {
        position = kRowFirst;
    } else if (path.row == count - 1) {
        position = kRowLast;
    }
    // Only the plain send type passes true; a relay-sent task passes false.
    cell->refresh(task->mType() == TpTaskTypeSend, position);
    return cell;
}

void TransferDevInteractionViewController::beforeSend() {
    // The type is stored before the notification is posted, so an observer that reads it then
    // finds the new value. The timer stays stopped until afterSend, which each sending method
    // calls at its end.
    ks_common::setTransferType("0");
    platform::NotificationCenter::defaultCenter().post(kTransferSwitchChangeNotification);
    stopRefresh();
}

void TransferDevInteractionViewController::afterSend() {
    analysisTaskList();
    reload();
    startRefresh();
}

void TransferDevInteractionViewController::sendFileWithPaths(
    const std::vector<std::string>& paths) {
    beforeSend();
    mRerave->sendFiles(paths, getRealDeviceWithPeerId(device));
    afterSend();
}

void TransferDevInteractionViewController::sendFileWithBoxFileListReport(
    const std::vector<std::shared_ptr<TpShakeFile>>& files) {
    if (files.empty() || AppNetwork::getCurNetStatus() != 1) {
        return;
    }
    // The time is read once, so all reports of one batch share a key: peer id "abc" at second 1000
    // gives "abc_1000".
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::wallNow().time_since_epoch())
            .count();
    const std::string peerId = device ? device->getPeerId().value_or("") : "";
    const std::string key = peerId + "_" + std::to_string(now);
    // The count is the length of the whole list, including entries that get no report. Three
    // files, one of them without a name, give two reports that each carry 3.
    const int count = static_cast<int>(files.size());
    for (const auto& entry : files) {
        // What is no shared file ends the reports; the share still goes.
        if (!entry) {
            break;
        }
        UsageReport::FileAction action;
        action.operation = 2;
        action.errorCode = 0;
        action.name = entry->mFilePath().value_or("");
        action.size = entry->mFileSize();
        if (action.name.empty()) {
            continue;
        }
        UsageReport::send(UsageReport::actionQuery(UsageReport::currentIdentity(), action, now, key,
                                                   count, UsageReport::randomPart()));
    }
}

void TransferDevInteractionViewController::sendFileWithBoxFileList(
    const std::vector<std::shared_ptr<TpShakeFile>>& files) {
    beforeSend();
    sendFileWithBoxFileListReport(files);
    // An empty list skips the share, but the steps before and after still run, so the stored
    // transfer type changes and the list is refreshed.
    if (!files.empty()) {
        mRerave->shareFiles(files, getRealDeviceWithPeerId(device));
    }
    afterSend();
}

// The three lists are independent, and any of them may be empty. Local files and box files go to
// the engine, while localBoxList goes through TransitManage as relay-sent. The device is looked up
// once for all three, and a null dictionary leaves only the refresh.
void TransferDevInteractionViewController::sendFileWithDictionary(
    const SendDictionary* dictionary) {
    beforeSend();
    if (dictionary != nullptr) {
        const auto live = getRealDeviceWithPeerId(device);
        if (!dictionary->localFileList.empty()) {
            mRerave->sendFiles(dictionary->localFileList, live);
        }
        if (!dictionary->boxFileList.empty()) {
            sendFileWithBoxFileListReport(dictionary->boxFileList);
            mRerave->shareFiles(dictionary->boxFileList, live);
        }
        if (!dictionary->localBoxList.empty()) {
            TransitManage::transitFiles(dictionary->localBoxList, live, TpTaskTypeRelaySent);
        }
    }
    afterSend();
}

void TransferDevInteractionViewController::sendRetryFileWithPaths(
    const std::vector<std::string>& paths, TransferInteractionCell* cell) {
    // The old entry is removed before the new send, so that the retry takes its place instead of
    // standing beside it. Without a cell or its file, the paths are simply sent.
    if (cell != nullptr && cell->mFile && cell->mFile->file) {
        mRerave->removeFile(cell->mFile->file, cell->token, getRealDeviceWithPeerId(device));
    }
    sendFileWithPaths(paths);
}

std::size_t TransferDevInteractionViewController::totalFiles() const {
    std::size_t n = 0;
    for (const auto& task : groupary) {
        if (auto list = task->mFileInfoList()) {
            n += list->count();
        }
    }
    return n;
}

void TransferDevInteractionViewController::showCount() {
    // With nothing chosen the label is blank instead of showing 0.
    countLabel->setText(editSelectList.empty() ? QString()
                                               : QString::number(editSelectList.size()));
}

void TransferDevInteractionViewController::showSelectAll(bool clears) {
    selectAllBtn->setImage(clears ? "local_all_unselect_normal.png"
                                  : "local_all_select_normal.png");
    selectAllBtn->setImage(clears ? "local_all_unselect_hover.png" : "local_all_select_hover.png",
                           kit::ControlState::Highlighted);
    selectAllBtn->setTitle(clears ? QStringLiteral("取消全选") : QStringLiteral("全选"));
}

void TransferDevInteractionViewController::refreshEditButtons() {
    // The flag follows from the counts after each single choice. With five files, choosing the
    // fifth makes 5 >= 5 true and the button offers to clear; unchecking one makes 4 >= 5 false
    // and it offers to select all.
    isSelectedAll = editSelectList.size() >= totalFiles();
    // The words a person reads are those of the picture (the picture takes
    // the whole button): it follows the title, so that they say what a
    // press does also after single choices.
    showSelectAll(isSelectedAll);
}

void TransferDevInteractionViewController::editAction() {
    if (!isEditing) {
        isEditing = true;
        stopRefresh();
        editSelectList.clear();
        // The existing cells are switched in place, without a reload, so that the change can be
        // animated.
        for (auto* cell : cellArray) {
            cell->enterEditingWithAnimation(true);
            cell->setSelectionStyle(kit::SelectionStyle::None);
        }
        editBtn->setBackgroundImage("jv_exit_normal.png");
        editBtn->setBackgroundImage("jv_exit_hover.png", kit::ControlState::Highlighted);
        sendBtn->setHidden(true);
        selectAllBtn->setHidden(false);
        deleteBtn->setHidden(false);
        countLabel->setText({});
        refreshEditButtons();
    } else {
        // The flag must be false before the reload, because cellForRow reads it to decide how a
        // cell is drawn. The rebuild also replaces the marks, which drops choices that were not
        // deleted.
        isEditing = false;
        editSelectList.clear();
        analysisTaskList();
        reload();
        startRefresh();
        for (auto* cell : cellArray) {
            cell->exitEditingWithAnimation(true);
            cell->setSelectionStyle(kit::SelectionStyle::Blue);
        }
        editBtn->setBackgroundImage("delete_button_normal.png");
        editBtn->setBackgroundImage("delete_button_hover.png", kit::ControlState::Highlighted);
        selectAllBtn->setHidden(true);
        deleteBtn->setHidden(true);
        sendBtn->setHidden(false);
    }
}

// Brings a cell's new check state into both records of the choice, then updates the count and the
// select-all button. The answer is true in every case, including for a cell without a file.
bool TransferDevInteractionViewController::transferInteractionCellWillChangeSelectionStatus(
    TransferInteractionCell& cell, bool selected) {
    if (!cell.mFile || !cell.mFile->file) {
        return true;
    }
    const auto& file = cell.mFile->file;
    bool marked = false;
    for (auto& marks : mSelMarkArray) {
        for (auto& mark : marks) {
            // Files are matched by pointer, so the cell must hold the same object as the mark.
            // Only the first match is changed.
            if (!marked && mark->file == file) {
                mark->isSelected = selected;
                marked = true;
            }
        }
    }
    auto it = std::find(editSelectList.begin(), editSelectList.end(), file);
    // A file is added only if absent and erased only if present, so hearing the same state twice
    // neither doubles an entry nor upsets the count.
    if (selected && it == editSelectList.end()) {
        editSelectList.push_back(file);
    } else if (!selected && it != editSelectList.end()) {
        editSelectList.erase(it);
    }
    showCount();
    refreshEditButtons();
    return true;
}

void TransferDevInteractionViewController::selectAllAct() {
    const bool selectAll = !isSelectedAll;
    showSelectAll(selectAll);
    // The list is filled again from empty, so files already chosen one by one are not entered
    // twice. Going from two chosen of five to all gives five entries, not seven.
    editSelectList.clear();
    for (auto& marks : mSelMarkArray) {
        for (auto& mark : marks) {
            mark->isSelected = selectAll;
            if (selectAll) {
                editSelectList.push_back(mark->file);
            }
        }
    }
    showCount();
    isSelectedAll = selectAll;
    // Cells hold their own copy of the selected flag, so they show the new marks only after
    // cellForRow has run again.
    reload();
}

void TransferDevInteractionViewController::editDelete() {
    if (editSelectList.empty()) {
        return;
    }
    // Nothing is deleted yet: the question names the number chosen, and
    // KSAlertViewClickedButtonAtIndex does the work on confirmation, reading editSelectList at
    // that moment.
    mAlert = std::make_shared<KSAlertView>(
        QStringLiteral("删除提示"),
        QStringLiteral("确定要删除这%1项吗？").arg(editSelectList.size()), this,
        QStringLiteral("取消"), QStringLiteral("确定"));
    mAlert->setTag(kDeleteTag);
    mAlert->show();
}

void TransferDevInteractionViewController::moviePlayBackDidFinish(int reason) {
    if (reason != kit::MoviePlayerController::kFinishReasonPlaybackError) {
        return;
    }
    // Every conversation whose view is loaded listens for the end of playback, so one failed movie
    // can reach several of them. The first shows the offer and the others return here.
    auto up = playbackFailureAlert().lock();
    if (up && up->isShowing()) {
        return;
    }
    auto alert =
        std::make_shared<KSAlertView>("", QString::fromUtf8(kPlaybackFailed), this,
                                      QString::fromUtf8("取消"), QString::fromUtf8("确定"));
    alert->setTag(kPlaybackFailedTag);
    alert->show();
    playbackFailureAlert() = alert;
}

// The path is read when the delay ends, not when this is called, so the value selectedFilePath has
// at that time is the one opened.
void TransferDevInteractionViewController::openSelectedFileWithOtherAppLater() {
    kit::performAfter(
        kOtherAppDelay, [this] { openLocalFileWithOtherApp(selectedFilePath); }, this);
}

void TransferDevInteractionViewController::WebViewControllerCallBackToOpenFileWithOtherApp() {
    openSelectedFileWithOtherAppLater();
}

void TransferDevInteractionViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert,
                                                                           int index) {
    if (alert.tag() == kPlaybackFailedTag) {
        // The offer is over whichever button was pressed, so the shared pointer to it is cleared
        // before the button is looked at.
        playbackFailureAlert().reset();
        if (index == KSAlertView::kConfirmIndex) {
            openSelectedFileWithOtherAppLater();
        }
        return;
    }
    // The download-failure notice also reports here; its tag matches neither case, so pressing its
    // button does nothing more.
    if (alert.tag() != kDeleteTag || index != KSAlertView::kConfirmIndex) {
        return;
    }
    const auto live = getRealDeviceWithPeerId(device);
    for (const auto& task : groupary) {
        if (!task->mFileInfoList()) {
            continue;
        }
        // The loop walks a snapshot, so removing files from the engine's list does not disturb it.
        // Each file is removed with the token of the task it was found in.
        for (const auto& file : task->mFileInfoList()->snapshot()) {
            auto it = std::find(editSelectList.begin(), editSelectList.end(), file);
            if (it != editSelectList.end()) {
                mRerave->removeFile(file, task->mToken(), live);
                editSelectList.erase(it);
            }
        }
    }
    // Edit mode stays on after a deletion. The marks are rebuilt for the files that are left, and
    // the select-all button is worked out again from the new total.
    analysisTaskList();
    reload();
    countLabel->setText({});
    refreshEditButtons();
    saveTaskToDatabase();
}

void TransferDevInteractionViewController::didSelectRow(kit::TableView& table,
                                                        const kit::IndexPath& path) {
    // The flash comes before the edit mode test, so a tapped row answers in both modes. While
    // editing, choices are made through the cell's own button and not here.
    if (auto* cell = dynamic_cast<TransferInteractionCell*>(table.cellForRow(path))) {
        cell->makeUserHoverStatus();
    }
    if (isEditing || path.section >= int(groupary.size())) {
        return;
    }
    const auto& task = groupary[path.section];
    const auto files = task->mFileInfoList() ? task->mFileInfoList()->snapshot()
                                             : std::vector<std::shared_ptr<TpFileInfo>>{};
    // The file list is read at the tap and may be shorter than when the row was drawn.
    if (path.row >= int(files.size())) {
        return;
    }
    const auto& f = files[path.row];
    const std::string local = f->mLocalPath().value_or("");
    const bool present = TpFileManager::isFileExist(local);
    const int type = task->mType();
    if (tellFileGone(*f, present)) {
        return;
    }
    // A relay task opens whatever the file's status. Other files must be present, and either
    // finished or outgoing, so a file can be opened while it is still being sent. A plain received
    // file that is only partly there matches neither branch, and the tap does nothing more.
    if (type == TpTaskTypeRelayReceived || type == TpTaskTypeRelaySent ||
        (f->mStatus() == TpFileStatusDone && present) ||
        (present && (f->mType() == TpTaskTypeSend || f->mType() == TpTaskTypeRelaySent))) {
        selectedFilePath = local;
        openLocalFileWithPath(local);
    } else if (type == TpTaskTypeShare || type == TpTaskTypeReceiveShare) {
        if (present) {
            openLocalFileWithPath(local);
        } else {
            // The former panel loses its delegate before it exits, so its end cannot reach
            // DownloadCallBackWithStatus and be taken for the result of the new download.
            if (mDownloadPanel) {
                mDownloadPanel->setMDelegate(nullptr);
                mDownloadPanel->exit();
            }
            mDownloadPanel = new DownloadView(f->mUrl().value_or(""), local);
            mDownloadPanel->setMDelegate(this);
            view()->addSubview(mDownloadPanel);
        }
    }
}

bool TransferDevInteractionViewController::tellFileGone(const TpFileInfo& file, bool present) {
    // A received share that is missing is fetched again from its sharer.
    const bool fetched = file.mType() == TpTaskTypeReceiveShare && !present;
    // For a missing received share this gives false without asking the task manager, and
    // didSelectRow goes on to its download branch.
    if (fetched || !TpTaskManager::receivedFileGone(file)) {
        return false;
    }
    KSViewController::showFileGoneNotice(file.mLocalPath().value_or(""));
    return true;
}

void TransferDevInteractionViewController::openLocalFileWithPath(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // The viewer that suits the file, else another application.
    std::shared_ptr<kit::ViewController> viewer;
    if (auto* opener = ScreenOpener::current()) {
        viewer = opener->fileViewer(lastComponent(path), path, {path});
    }
    // A viewer can only be pushed onto a navigation controller. Without one, or without a viewer
    // for this file, the path is handed to another application.
    if (viewer && navigationController() != nullptr) {
        navigationController()->pushViewController(viewer, true);
        return;
    }
    openLocalFileWithOtherApp(path);
}

void TransferDevInteractionViewController::openLocalFileWithOtherApp(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // When the hook is set it takes the place of the platform's opener. It returns nothing, so the
    // notice that no application was found belongs to the platform's path alone.
    if (openWithOtherApp) {
        openWithOtherApp(path);
    } else if (!platform::OtherApplications::shared()->open(path)) {
        KSViewController::showNoApplicationNotice();
    }
}

void TransferDevInteractionViewController::DownloadCallBackWithStatus(bool ok,
                                                                      const std::string& path) {
    // The panel is forgotten first, so that the next tap on a shared file does not try to end it
    // again. A success with an empty path is treated as a failure.
    mDownloadPanel = nullptr;
    if (ok && !path.empty()) {
        openLocalFileWithPath(path);
        return;
    }
    auto alert = std::make_shared<KSAlertView>("", QString::fromUtf8(kDownloadFailed), this,
                                               QString::fromUtf8("确定"), "");
    alert->setTag(kDownloadFailedTag);
    alert->show();
}

void TransferDevInteractionViewController::backAction() {
    stopRefresh();
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    // Back to the send-to-device list that led here, else to the root
    // controller, else one level; only the last step slides.
    const auto& stack = nav->viewControllers();
    // The search runs from the top of the stack down, so it finds the matching screen nearest to
    // this one.
    auto target = std::find_if(stack.rbegin(), stack.rend(), [](const auto& c) {
        return dynamic_cast<TransferSendListDevViewPlugController*>(c.get()) != nullptr;
    });
    if (target == stack.rend()) {
        target = std::find_if(stack.rbegin(), stack.rend(), [](const auto& c) {
            return dynamic_cast<KSViewController*>(c.get()) != nullptr;
        });
    }
    if (target == stack.rend()) {
        nav->popViewController(true);
        return;
    }
    // The plain pointer is taken before the first pop, because popping changes the stack and the
    // iterator would no longer hold. The loop uses only local variables, as a pop may release this
    // screen.
    kit::ViewController* keep = target->get();
    // With root, list, page and this screen on the stack and the list as target, the first pop
    // finds the page below and does not slide; the second finds the list below and does. The size
    // test keeps the root in place and the index size - 2 in range.
    while (nav->viewControllers().size() > 1 && nav->topViewController() != keep) {
        const auto& now = nav->viewControllers();
        const bool last = now[now.size() - 2].get() == keep;
        nav->popViewController(last);
    }
}

void TransferDevInteractionViewController::sendFileAction() {
    auto* opener = ScreenOpener::current();
    if (!opener) {
        return;
    }
    // The picker gets this screen's engine and that engine's own device object, so both screens
    // work on the same peer.
    auto picker = opener->sendPicker(mRerave, getRealDeviceWithPeerId(device), 1, nullptr, false);
    if (auto* nav = navigationController()) {
        nav->pushViewController(picker, true);
    }
}

void TransferDevInteractionViewController::addFileSendView() {
    // Both pointers are needed below, so the call does nothing before the view has loaded or after
    // it has unloaded.
    if (contentLayerView == nullptr || bigBtn == nullptr) {
        return;
    }
    if (!mFileSendView) {
        const double h = contentLayerViewSize.height();
        // The bar's foot meets the foot of the table: with a content height of 416 it runs from
        // 279.5 to 368. A bar that is already there is kept, so repeated calls do not stack a
        // second one.
        mFileSendView = new TransferSendActionView(QRectF(0, h - 136.5, 320, 88.5));
        mFileSendView->setInteractionView(this);
        contentLayerView->addSubview(mFileSendView);
    }
    bigBtn->setHidden(false);
}

void TransferDevInteractionViewController::removeFileSendView() {
    if (mFileSendView) {
        // Its own button may be asking: the bar goes once that tap is over.
        mFileSendView->setInteractionView(nullptr);
        mFileSendView->removeFromSuperview();
        mFileSendView->deleteLater();
        // The old bar may still be waiting for its deletion, so the pointer is cleared at once and
        // the next addFileSendView makes a new bar.
        mFileSendView = nullptr;
    }
    if (bigBtn != nullptr) {
        bigBtn->setHidden(true);
    }
}

void TransferDevInteractionViewController::bigBtnAction() {
    removeFileSendView();
}
