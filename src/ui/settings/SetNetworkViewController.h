#pragma once

#include "ui/kit/ScrollView.h"
#include "ui/shell/TwoLayerViewController.h"

// "允许使用的网络": all networks or Wi-Fi only for the cloud transfers.
class SetNetworkViewController : public TwoLayerViewController,
                                 public kit::TableViewDataSource,
                                 public kit::TableViewDelegate {
public:
    void viewDidLoad() override;
    int numberOfRows(kit::TableView&, int) override { return 2; }
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return 40; }
    double heightForHeader(kit::TableView&, int) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;
    void onBackBtnClick();
    // The preference a row stands for: row 0 all networks (1), row 1 Wi-Fi
    // only (0).
    static int netTypeOfRow(int row) { return row == 0 ? 1 : 0; }

    kit::TableView* mTableView = nullptr;
    kit::Button* mBackButton = nullptr;
};
