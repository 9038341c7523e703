/*
 * Declares a table page that is its own data source and delegate: the table asks it for two
 * sections of one row each, every row 40 high.
 */
#pragma once

#include "ui/kit/ScrollView.h"
#include "ui/kit/Switch.h"
#include "ui/shell/TwoLayerViewController.h"

// "声音设置": the finish-sound and vibrate-on-request switches.
class SoundSettingViewController : public TwoLayerViewController,
                                   public kit::TableViewDataSource,
                                   public kit::TableViewDelegate {
public:
    // The two tags must stay distinct. Both also lie in the section range 0 to 1 that
    // numberOfSections gives.
    static constexpr int kVibrateTag = 0;
    static constexpr int kFinishSoundTag = 1;

    void viewDidLoad() override;
    int numberOfSections(kit::TableView&) override { return 2; }
    int numberOfRows(kit::TableView&, int) override { return 1; }
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return 40; }
    double heightForHeader(kit::TableView&, int) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    void onSwitchChange(kit::Switch& control);
    void onBackBtnClick();

    kit::TableView* mTableView = nullptr;
    kit::Button* mBackButton = nullptr;
};
