/*
 * Offers two rows and stores the tapped one as the network preference in BPSystem. The page keeps
 * no copy of the choice: the tick is placed from the stored value whenever a row is built, so a
 * new value must be stored before the table reloads.
 */
#include "ui/settings/SetNetworkViewController.h"

#include "services/BPSystem.h"
#include "ui/settings/SettingsLook.h"

void SetNetworkViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("允许使用的网络"));
    settings_look::styleTitle(*this);
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { onBackBtnClick(); });
    mTableView = settings_look::makeGroupedTable(*this, this, this);
    mTableView->reloadData();
}

double SetNetworkViewController::heightForHeader(kit::TableView&, int) {
    return settings_look::kGroupGap;
}

kit::TableViewCell* SetNetworkViewController::cellForRow(kit::TableView& table,
                                                         const kit::IndexPath& path) {
    auto* cell = settings_look::freshCell(
        table, path, 40, QString::fromUtf8(path.row == 0 ? "所有网络" : "仅Wifi网络"));
    // With 0 stored, row 1 (type 0) gets the tick and row 0 (type 1) gets none.
    if (BPSystem::getCurNetType() == netTypeOfRow(path.row)) {
        auto* tick = new kit::ImageView(QRectF(250, 8, 24, 24), "guide_check_select");
        tick->setUserInteractionEnabled(false);
        cell->contentView()->addSubview(tick);
    }
    return cell;
}

void SetNetworkViewController::didSelectRow(kit::TableView& table, const kit::IndexPath& path) {
    const int type = netTypeOfRow(path.row);
    // A tap on the row already ticked only drops the highlight; nothing is stored and no change is
    // posted.
    if (BPSystem::getCurNetType() == type) {
        table.deselectRow(path, false);
        return;
    }
    // Stores it and posts the network change the cloud-drive page hears.
    BPSystem::setCurNetType(type);
    table.reloadData();
}

void SetNetworkViewController::onBackBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
