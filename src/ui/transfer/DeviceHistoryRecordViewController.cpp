/*
 * Shows the transfer history as a table and lets its tasks be opened or deleted. readRows loads
 * the tasks into tableArray with one mark for each in selectArray; the two must keep the same
 * length and order, and delNum follows the number of marks. Cells and page talk through two
 * notifications: the page posts a mode change, on which the cells slide, and a cell's check button
 * posts its row, which didCellTag marks. Outside edit mode a row tap opens a conversation; within
 * it, the tap toggles the mark. Deletion runs from deleteBtnClick through the alert's answer.
 */
#include "ui/transfer/DeviceHistoryRecordViewController.h"

#include <QImage>

#include <algorithm>

#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/db/DeviceInfoTable.h"
#include "peer/db/TaskInfoTable.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/kit/ShownName.h"
#include "ui/shell/NavigationTransition.h"
#include "ui/shell/TransferFailure.h"
#include "ui/transfer/EditingSlide.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferNotifications.h"

using namespace std::chrono_literals;

namespace {

const QRectF kContentFrame(0, 0, 320, 69);
// The check button lies left of the content's edge, from -34.5 to -7.5, and so out of sight until
// editing moves the content 60 to the right; it then spans 25.5 to 52.5.
const QRectF kCheckFrame(-34.5, 21.5, 27, 27);

}  // namespace

DeviceHistoryCell::DeviceHistoryCell() : kit::TableViewCell(kReuseIdentifier) {
    setBackgroundColor(Qt::transparent);
    listbackgroud = new kit::View(QRectF(6, 0, 308, 70));
    listbackgroud->setBackgroundColor(Qt::white);
    addSubview(listbackgroud);
    virtualLine = new DottedLine(QRectF(6, 69, 308, 1), 0);
    addSubview(virtualLine);
    contentView = new kit::View(QRectF(6, 0, 308, 69));
    addSubview(contentView);
    selectBtn = new kit::Button(kCheckFrame);
    selectBtn->setImage("edit_button_normal.png");
    selectBtn->setImage("edit_button_select.png", kit::ControlState::Selected);
    selectBtn->setHidden(true);
    // The cell flips its own mark before it posts, so the page has only its array and count to
    // bring up to date. The row travels as text in TagValue, which the page turns back into a
    // number.
    selectBtn->addTarget([this](kit::Button&) {
        setCellSelect(!isSelected);
        platform::NotificationCenter::defaultCenter().post(
            kHistoryCellTapNotification, {}, nullptr,
            nlohmann::json{{"TagValue", std::to_string(tagValue)}});
    });
    contentView->addSubview(selectBtn);
    imagehead = new kit::ImageView(QRectF(8, 15, 40, 40));
    contentView->addSubview(imagehead);
    name = new kit::Label(QRectF(55, 15, 150, 18));
    name->setFont(kit::Fonts::system(18));
    name->setTextColor(QColor::fromRgbF(0.22, 0.22, 0.22));
    contentView->addSubview(name);
    product = new kit::Label(QRectF(205, 15, 50, 18));
    product->setFont(kit::Fonts::system(18));
    product->setTextColor(Qt::gray);
    contentView->addSubview(product);
    message = new kit::Label(QRectF(55, 30, 200, 30));
    message->setFont(kit::Fonts::system(14));
    // A sentence that says failed files as well is longer than the label.
    message->setAdjustsFontSizeToFitWidth(true, 10);
    message->setTextColor(Qt::gray);
    contentView->addSubview(message);
    arrow = new kit::ImageView(QRectF(280, 25, 18, 18), "list_right.png");
    contentView->addSubview(arrow);
    bottomLineImg = new kit::ImageView(QRectF(4, 68, 310, 6));
    contentView->addSubview(bottomLineImg);
    // The notification carries no mode, so each cell decides by its own isEdit. The last argument
    // is the key by which the destructor removes the observer; left in place, the lambda would
    // call into a deleted cell.
    platform::NotificationCenter::defaultCenter().addObserver(
        kHistoryModeChangeNotification, nullptr,
        [this](const platform::Notification&) {
            if (isEdit) {
                exitEditingWithAnimation(true);
            } else {
                enterEditingWithAnimation(true);
            }
        },
        this);
}

DeviceHistoryCell::~DeviceHistoryCell() {
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
}

// Puts the content back at its unshifted place. cellForRow needs this before
// enterEditingWithAnimation, which adds 60 to the current frame: a reused cell that is still
// shifted would otherwise end at 120.
void DeviceHistoryCell::resetUI() {
    contentView->setFrame(kContentFrame);
    selectBtn->setFrame(kCheckFrame);
}

// Sets the product right after the name and narrows the name when both don't fit. With the name
// starting at 55, widths of 100 and 50 put the product at 158, after a gap of 3. Widths of 160 and
// 50 reach the limit of 180, so the name is cut to 125 and the product starts at its right edge,
// 180, and ends at 230. sizeToFit comes first because a reused cell still has the widths of its
// last row.
void DeviceHistoryCell::adjustUILabel() {
    name->sizeToFit();
    product->sizeToFit();
    QRectF n = name->frame();
    QRectF p = product->frame();
    if (n.width() + p.width() < 180) {
        p.moveLeft(n.right() + 3);
    } else {
        n.setWidth(175 - p.width());
        name->setFrame(n);
        p.moveLeft(n.right());
    }
    product->setFrame(p);
}

void DeviceHistoryCell::enterEditingWithAnimation(bool animated) {
    isEdit = true;
    selectBtn->setHidden(false);
    slideEditing(animated,
                 [this] { contentView->setFrame(contentView->frame().translated(60, 0)); });
}

// The shift is relative, so it is right only after a matching enterEditingWithAnimation; called on
// content at rest it would move it to -60.
void DeviceHistoryCell::exitEditingWithAnimation(bool animated) {
    isEdit = false;
    slideEditing(
        animated, [this] { contentView->setFrame(contentView->frame().translated(-60, 0)); },
        selectBtn);
}

// Changes the button's look and the cell's flag but posts nothing, so the page can call it while
// filling a row without the change coming back through didCellTag.
void DeviceHistoryCell::setCellSelect(bool selected) {
    selectBtn->setSelected(selected);
    isSelected = selected;
}

DeviceHistoryRecordViewController::DeviceHistoryRecordViewController(
    std::shared_ptr<TpRerave> rerave)
    : mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()) {}

DeviceHistoryRecordViewController::~DeviceHistoryRecordViewController() {
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
}

void DeviceHistoryRecordViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    platform::NotificationCenter::defaultCenter().addObserver(
        kHistoryCellTapNotification, nullptr,
        [this](const platform::Notification& note) {
            if (note.userInfo.is_object() && note.userInfo.contains("TagValue")) {
                didCellTag(std::atoi(note.userInfo["TagValue"].get<std::string>().c_str()));
            }
        },
        this);
    // Read before the table gets its data source, so that its questions about rows meet a filled
    // array.
    readRows();
    setTitleLayerTitle(QStringLiteral("对话"));
    const double titleH = titleLayerViewSize.height();
    const double h = contentLayerViewSize.height();

    editBtn = new kit::Button(QRectF(264, (titleH - 42) / 2, 56, 42));
    editBtn->setImage("delete_button_normal.png");
    editBtn->setImage("delete_button_fover.png", kit::ControlState::Highlighted);
    editBtn->addTarget([this](kit::Button&) { editPress(); });
    titleLayerView->addSubview(editBtn);
    // Lies exactly on editBtn; editPress and exitPress show one and hide the other. In the bar at
    // the foot, closeBtn changes places with deleteBtn and selectBtn in the same way.
    exitBtn = new kit::Button(editBtn->frame());
    exitBtn->setImage("jv_exit_normal.png");
    exitBtn->setImage("jv_exit_hover.png", kit::ControlState::Highlighted);
    exitBtn->setHidden(true);
    exitBtn->addTarget([this](kit::Button&) { exitPress(); });
    titleLayerView->addSubview(exitBtn);

    // Held above the bar of another page, the table and the bar at the
    // foot stand that much higher, clear of it.
    mTableView = new kit::TableView(QRectF(0, 0, 320, 360 - barRoom));
    mTableView->setBackgroundColor(Qt::transparent);
    mTableView->setAutoresizingMask(kit::FlexibleHeight);
    mTableView->setDataSource(this);
    mTableView->setTableDelegate(this);
    contentLayerView->addSubview(mTableView);

    // With a content height of 400 and a barRoom of 50 the bar runs from 303 to 350.
    bottomBar = new kit::View(QRectF(0, h - barRoom - 47, 320, 47));
    bottomBar->setBackgroundColor(Qt::gray);
    contentLayerView->addSubview(bottomBar);
    closeBtn = new kit::Button(QRectF(4, 4, 313, 39));
    closeBtn->setImage("local_close_normal.png");
    closeBtn->setImage("local_close_hover.png", kit::ControlState::Highlighted);
    closeBtn->addTarget([this](kit::Button&) { closeButtonClick(); });
    bottomBar->addSubview(closeBtn);
    deleteBtn = new kit::Button(QRectF(4, 4, 244, 39));
    deleteBtn->setImage("local_delete_normal.png");
    deleteBtn->setImage("local_delete_hover.png", kit::ControlState::Highlighted);
    deleteBtn->setTitleFont(kit::Fonts::system(14));
    deleteBtn->setTitle(QStringLiteral("0      "));
    deleteBtn->setHidden(true);
    deleteBtn->addTarget([this](kit::Button&) { deleteBtnClick(); });
    countLabel = new kit::Label(QRectF(80, 10, 40, 20));
    countLabel->setTextAlignment(kit::TextAlignment::Right);
    countLabel->setTextColor(QColor(228, 228, 228));
    deleteBtn->addSubview(countLabel);
    bottomBar->addSubview(deleteBtn);
    selectBtn = new kit::Button(QRectF(253, 4, 63, 39));
    selectBtn->setImage("local_all_select_normal.png");
    selectBtn->setImage("local_all_select_hover.png", kit::ControlState::Highlighted);
    selectBtn->setHidden(true);
    selectBtn->addTarget([this](kit::Button&) { selectButtonClick(); });
    bottomBar->addSubview(selectBtn);
    delNum = 0;
    showCount();
    mTableView->reloadData();
}

void DeviceHistoryRecordViewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // Marks made in edit mode name rows by place: they stay with the rows
    // they were made on.
    if (isEditMode || mTableView == nullptr) {
        return;
    }
    // delNum needs no reset here: it is 0 outside edit mode, since exitPress clears it.
    readRows();
    mTableView->reloadData();
}

// Replaces tasks and marks together, so every row has a mark and none is set. Marks made before
// are lost, and delNum is left to the callers.
void DeviceHistoryRecordViewController::readRows() {
    tableArray = mRerave->getTaskList();
    selectArray.assign(tableArray.size(), false);
}

void DeviceHistoryRecordViewController::showCount() {
    countLabel->setText(QString::number(delNum));
}

QString DeviceHistoryRecordViewController::nameFor(const QString& deviceName) {
    // One character inside the range is enough to choose the Chinese ending: "Tom小明" gives
    // "Tom小明的", while "Tom" gives "Tom's".
    for (QChar c : deviceName) {
        if (c.unicode() > 0x4E00 && c.unicode() < 0x9FFF) {
            return deviceName + QStringLiteral("的");
        }
    }
    return deviceName + "'s";
}

QString DeviceHistoryRecordViewController::messageFor(const TpTaskInfo& task) {
    const auto list = task.mFileInfoList();
    // A task without a file list counts as one with 0 files and still gets its sentence.
    const auto files = list ? list->snapshot() : std::vector<std::shared_ptr<TpFileInfo>>();
    const int n = int(files.size());
    QString sentence;
    switch (task.mType()) {
        case TpTaskTypeSend:
            sentence = QStringLiteral("您向他发送了%1个文件").arg(n);
            break;
        case TpTaskTypeReceive:
            sentence = QStringLiteral("他向您发送了%1个文件").arg(n);
            break;
        case TpTaskTypeShare:
            sentence = QStringLiteral("他的网盘分享了%1个文件").arg(n);
            break;
        case TpTaskTypeReceiveShare:
            sentence = QStringLiteral("您的网盘分享了%1个文件").arg(n);
            break;
        case TpTaskTypeRelaySent:
        case TpTaskTypeRelayReceived:
            sentence = QStringLiteral("他的网盘中转了%1个文件").arg(n);
            break;
        default:
            // A type without a sentence leaves the message empty, and its failures are not
            // counted.
            return {};
    }
    // The sentence says the files went: with some failed it says how many,
    // and when none went it gives way to the words every page says a
    // failed file with.
    const auto failed = std::count_if(files.begin(), files.end(), [](const auto& file) {
        return file && transfer_failure::failed(*file);
    });
    const QString words = transfer_failure::words(task.mType());
    // An empty list ends here as well, with 0 failed, so the comparison with n below never meets 0
    // against 0.
    if (failed == 0 || words.isEmpty()) {
        return sentence;
    }
    // With 5 files and 5 failed the text is "5个文件" and the failure words alone; with 2 failed it
    // is the whole sentence, then "，2个" and those words.
    if (failed == n) {
        return QStringLiteral("%1个文件").arg(n) + words;
    }
    return sentence + QStringLiteral("，%1个").arg(failed) + words;
}

// Looks the peer up in the device table on every call, once for each row drawn and once for a tap.
// The result is null when the table has no row for the peer's id, so callers must test it.
std::shared_ptr<TpPeer> DeviceHistoryRecordViewController::peerOf(const TpTaskInfo& task) const {
    const auto token = task.mToken();
    auto rows = DeviceInfoTable().selectItemWherePeerId(token ? token->mPeerId() : std::nullopt);
    return rows && !rows->empty() ? rows->front() : nullptr;
}

kit::TableViewCell* DeviceHistoryRecordViewController::cellForRow(kit::TableView& table,
                                                                  const kit::IndexPath& path) {
    platform::logf("cellForRowAtIndexPath indexPath = %d", path.row);
    auto* cell = dynamic_cast<DeviceHistoryCell*>(
        table.dequeueReusableCell(DeviceHistoryCell::kReuseIdentifier));
    if (cell == nullptr) {
        cell = new DeviceHistoryCell();
    }
    cell->setSelectionStyle(kit::SelectionStyle::None);
    // Runs for new and reused cells alike, so both start from the same frames before any editing
    // shift.
    cell->resetUI();
    const auto& task = *tableArray[path.row];
    if (auto d = peerOf(task)) {
        cell->name->setText(nameFor(kit::shownName(d->getDeviceName().value_or(""))));
        switch (d->getProductType()) {
            case TpProductDesktop:
                cell->product->setText("PC");
                break;
            case TpProductIPhone:
                cell->product->setText("iPhone");
                break;
            case TpProductAndroid:
                cell->product->setText("Android");
                break;
            case TpProductRelay:
                cell->product->setText("Cloud");
                break;
            default:
                break;
        }
        cell->adjustUILabel();
        // A reused cell may still carry the shadow it got as the last row. It is taken off and the
        // dotted line shown again; if this row is the last one, the end of the method puts a new
        // shadow on.
        if (auto* shadow = cell->viewWithTag(DeviceHistoryCell::kShadowTag)) {
            shadow->removeFromSuperview();
            shadow->deleteLater();
            cell->virtualLine->setHidden(false);
        }
        cell->message->setText(messageFor(task));
        auto files = TpFileManager::manager();
        QImage avatar;
        const Text avatarPath = files->getAvatarPath(d->getPeerId());
        // The file must exist and also load as an image, or the default portrait is used. Each
        // branch clears the other's source, so that a reused cell keeps no picture of an earlier
        // peer.
        if (files->isAvatarExist(d->getPeerId()) && avatarPath &&
            avatar.load(QString::fromStdString(*avatarPath))) {
            cell->imagehead->setImageName({});
            cell->imagehead->setImage(avatar);
        } else {
            cell->imagehead->setImage({});
            cell->imagehead->setImageName("default_user_patrait.png");
        }
    }
    // The check button reports this number as its row, so it has to follow the row's place: after
    // a deletion the reload sets it anew.
    cell->tagValue = path.row;
    // Cells made or reused during editing missed the mode notification, so they are put into edit
    // mode here, without a slide.
    if (isEditMode) {
        cell->enterEditingWithAnimation(false);
    }
    // The mark comes from selectArray and not from the cell, which may have shown another row
    // before.
    cell->setCellSelect(path.row < int(selectArray.size()) && selectArray[path.row]);
    if (path.row == int(tableArray.size()) - 1) {
        auto* shadow = new kit::ImageView(QRectF(8, 69, 304, 9.5), "local_content_shadow.png");
        shadow->setTag(DeviceHistoryCell::kShadowTag);
        cell->addSubview(shadow);
        cell->virtualLine->setHidden(true);
    }
    return cell;
}

void DeviceHistoryRecordViewController::didSelectRow(kit::TableView& table,
                                                     const kit::IndexPath& path) {
    auto* cell = dynamic_cast<DeviceHistoryCell*>(table.cellForRow(path));
    if (cell == nullptr || path.row >= int(tableArray.size())) {
        return;
    }
    cell->listbackgroud->setBackgroundColor(QColor(220, 70, 95));
    // The cell may be gone when the delayed call runs; the QPointer is then null and the colour is
    // left alone.
    QPointer<kit::View> background(cell->listbackgroud);
    auto whiten = [background] {
        if (background) {
            background->setBackgroundColor(Qt::white);
        }
    };
    if (!isEditMode) {
        kit::performAfter(10ms, whiten, this);
        auto d = peerOf(*tableArray[path.row]);
        // The conversation gets a new peer with only the type, id and name set, not the stored
        // record itself. With no record for the task's peer it still opens, with neither id nor
        // name.
        auto peer = std::make_shared<TpPeer>();
        peer->setMDeviceType(TpDeviceTypeWifi);
        peer->setMPeerId(d ? d->getPeerId() : std::nullopt);
        if (d) {
            peer->setMDeviceName(d->getDeviceName());
        }
        if (openConversation) {
            openConversation(peer);
        } else if (navigationController() != nullptr) {
            navigationController()->pushViewController(
                std::make_shared<TransferDevInteractionViewController>(peer, mRerave), true);
        }
        return;
    }
    // A tap on the row, unlike one on the check button, does not change the cell by itself, so
    // array, cell and count are all set here.
    const bool marked = !selectArray[path.row];
    selectArray[path.row] = marked;
    cell->setCellSelect(marked);
    kit::performAfter(100ms, whiten, this);
    delNum += marked ? 1 : -1;
    showCount();
    updateSelectButton();
}

void DeviceHistoryRecordViewController::didCellTag(int index) {
    if (index < 0 || index >= int(selectArray.size())) {
        return;
    }
    // The count is taken from the old mark, so it must come before the flip: an unmarked row adds
    // 1, a marked one takes 1 away. The cell is not touched, having changed itself before it
    // posted.
    delNum += selectArray[index] ? -1 : 1;
    showCount();
    updateSelectButton();
    selectArray[index] = !selectArray[index];
}

// Changes the images only at the two ends. With 3 rows, a count of 3 brings the unselect pair and
// 0 the select pair, while 1 or 2 keep what is shown. Full is tested first, so an empty table,
// where both hold, gets the unselect pair.
void DeviceHistoryRecordViewController::updateSelectButton() {
    if (delNum == int(tableArray.size())) {
        selectBtn->setImage("local_all_unselect_normal");
        selectBtn->setImage("local_all_unselect_hover", kit::ControlState::Highlighted);
    } else if (delNum == 0) {
        selectBtn->setImage("local_all_select_normal.png");
        selectBtn->setImage("local_all_select_hover.png", kit::ControlState::Highlighted);
    }
}

void DeviceHistoryRecordViewController::selectButtonClick() {
    // Counts the marks themselves rather than trusting the button's images. With some rows marked,
    // a press marks the rest; only with all marked does it clear them. An empty list counts as all
    // marked and stays at 0.
    const bool allMarked =
        std::count(selectArray.begin(), selectArray.end(), true) == long(selectArray.size());
    if (allMarked) {
        selectBtn->setImage("local_all_select_normal.png");
        selectBtn->setImage("local_all_select_hover.png", kit::ControlState::Highlighted);
        delNum = 0;
        selectArray.assign(selectArray.size(), false);
    } else {
        selectBtn->setImage("local_all_unselect_normal");
        selectBtn->setImage("local_all_unselect_hover", kit::ControlState::Highlighted);
        delNum = int(tableArray.size());
        selectArray.assign(selectArray.size(), true);
    }
    showCount();
    // The visible cells take their new marks from selectArray only through this reload.
    mTableView->reloadData();
}

void DeviceHistoryRecordViewController::deleteBtnClick() {
    // Only the question about deleting gets this page as its delegate and the tag; the hint that
    // nothing is marked has no answer to handle. Nothing is deleted until the alert calls back.
    const auto n = std::count(selectArray.begin(), selectArray.end(), true);
    if (n > 0) {
        mAlert = std::make_shared<KSAlertView>(QStringLiteral("删除提示"),
                                               QStringLiteral("确定要删除这%1项吗？").arg(n), this,
                                               QStringLiteral("取消"), QStringLiteral("确定"));
        mAlert->setTag(kDeleteTag);
    } else {
        mAlert = std::make_shared<KSAlertView>(QString(), QStringLiteral("您还没选择文件"), nullptr,
                                               QStringLiteral("知道了"), QString());
    }
    mAlert->show();
}

void DeviceHistoryRecordViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert,
                                                                        int index) {
    // Both must match: the tag says which alert was answered, the index that it was confirmed.
    // Cancelling leaves the marks as they are.
    if (alert.tag() != kDeleteTag || index != KSAlertView::kConfirmIndex) {
        return;
    }
    // The index moves on only past rows that stay, because an erase brings the next row to the
    // same place. With marks true, true, false, i stays at 0 for two erases and then passes the
    // row left. Both arrays lose the same place, which keeps the later marks on their tasks.
    for (std::size_t i = 0; i < tableArray.size();) {
        if (selectArray[i]) {
            const auto token = tableArray[i]->mToken();
            TaskInfoTable().deleteItemWhereTaskId(token ? Text(token->mInnerToken())
                                                        : std::nullopt);
            tableArray.erase(tableArray.begin() + long(i));
            selectArray.erase(selectArray.begin() + long(i));
        } else {
            ++i;
        }
    }
    // Every marked row is gone, so no mark is left to count; the page itself stays in edit mode.
    delNum = 0;
    showCount();
    mTableView->reloadData();
}

void DeviceHistoryRecordViewController::editPress() {
    editBtn->setHidden(true);
    closeBtn->setHidden(true);
    exitBtn->setHidden(false);
    deleteBtn->setHidden(false);
    selectBtn->setHidden(false);
    // Reaches the cells made from now on, through cellForRow; those already alive are turned by
    // the notification below.
    isEditMode = true;
    showCount();
    selectBtn->setImage("local_all_select_normal.png");
    selectBtn->setImage("local_all_select_hover.png", kit::ControlState::Highlighted);
    platform::NotificationCenter::defaultCenter().post(kHistoryModeChangeNotification);
}

void DeviceHistoryRecordViewController::exitPress() {
    editBtn->setHidden(false);
    closeBtn->setHidden(false);
    exitBtn->setHidden(true);
    deleteBtn->setHidden(true);
    selectBtn->setHidden(true);
    isEditMode = false;
    // Leaving drops the marks without deleting anything, and count and array are cleared together
    // so that the next editing starts from 0.
    delNum = 0;
    showCount();
    selectArray.assign(tableArray.size(), false);
    platform::NotificationCenter::defaultCenter().post(kHistoryModeChangeNotification);
}

void DeviceHistoryRecordViewController::closeButtonClick() {
    // Held inside another page (the three-tab transfer page) the history
    // is no screen of a stack: its close leaves the page that holds it.
    auto* nav = navigationController();
    // The page's own stack comes first; mainNavigation is asked only when there is none. If that
    // gives nothing either, the press has no effect.
    if (nav == nullptr && mainNavigation) {
        nav = mainNavigation();
    }
    if (nav == nullptr) {
        return;
    }
    // The pop is done inside the transition and is itself not animated, so the slide is the only
    // movement seen.
    if (view()->tag() == kOpenedFromPanelTag) {
        navigationPushTransition(*nav, kPanelTransition, TransitionSide::FromBottom,
                                 [nav] { nav->popViewController(false); });
        return;
    }
    nav->popViewController(false);
}
