/*
 * Shows two switches, one for the sound at the end of a transfer and one for vibrating on a
 * receive request, and keeps them in step with the stored settings. The stored values are read
 * whenever a row is built, and a flipped switch is written back at once, with no save step. The
 * switch's tag ties the two directions together.
 */
#include "ui/settings/SoundSettingViewController.h"

#include "common/ks_common.h"
#include "ui/settings/SettingsLook.h"

void SoundSettingViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("声音设置"));
    settings_look::styleTitle(*this);
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { onBackBtnClick(); });
    mTableView = settings_look::makeGroupedTable(*this, this, this);
    mTableView->reloadData();
}

double SoundSettingViewController::heightForHeader(kit::TableView&, int) {
    return settings_look::kGroupGap;
}

kit::TableViewCell* SoundSettingViewController::cellForRow(kit::TableView& table,
                                                           const kit::IndexPath& path) {
    // Only "1" shows on; nothing stored, or anything else, shows off.
    const bool finish = path.section == 0;
    auto value = finish ? ks_common::getTransferFinishType() : ks_common::getVibrateType();
    auto* cell = settings_look::freshCell(
        table, path, 40, QString::fromUtf8(finish ? "传输完成声音" : "收到接收请求时震动"));
    // The tag is how onSwitchChange later knows which setting to write.
    auto* control = settings_look::addSwitch(*cell, 40, finish ? kFinishSoundTag : kVibrateTag,
                                             value == std::optional<std::string>("1"));
    // The cast in the handler holds because this target is attached only to the switch made above.
    control->addTarget(kit::ControlEvent::ValueChanged,
                       [this](kit::Control& c) { onSwitchChange(static_cast<kit::Switch&>(c)); });
    return cell;
}

void SoundSettingViewController::onSwitchChange(kit::Switch& control) {
    // Written as "1" or "0" because cellForRow compares the stored text with "1". A switch with
    // neither tag stores nothing.
    const char* value = control.isOn() ? "1" : "0";
    if (control.tag() == kVibrateTag) {
        ks_common::setVibrateType(value);
    } else if (control.tag() == kFinishSoundTag) {
        ks_common::setTransferFinishType(value);
    }
}

void SoundSettingViewController::onBackBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
