#pragma once

#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KsFileManager.h"
#include "ui/shell/TwoLayerViewController.h"

// "网盘设置": the account's cloud traffic and space, the allowed network,
// the traffic purchase, the local cache's size and its clearing.
class NetdiskSettingViewController : public TwoLayerViewController,
                                     public kit::TableViewDataSource,
                                     public kit::TableViewDelegate,
                                     public KSAlertViewDelegate,
                                     public KsCleanerListener {
public:
    static constexpr int kNetTypeLabelTag = 13;
    static constexpr int kClearCacheAlertTag = 1;

    ~NetdiskSettingViewController() override;
    void viewDidLoad() override;
    int numberOfSections(kit::TableView&) override { return 2; }
    int numberOfRows(kit::TableView&, int) override { return 3; }
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return 40; }
    double heightForHeader(kit::TableView&, int) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void netTypeChange();
    // The held cloud-drive record has new totals: the figures are shown again.
    void pondrelInfoChange();
    void onCompletedWithStatus(int status) override;
    void onBackBtnClick();

    // "used/total" of two byte counts as the page shows them.
    static QString usedOfTotal(std::uint64_t used, std::uint64_t total);
    // A byte count as the page shows it.
    static QString figure(std::uint64_t bytes);

    kit::TableView* mTableView = nullptr;
    kit::Button* mBackButton = nullptr;
    // The cover shown while the cache is cleared.
    kit::View* mModelview = nullptr;
    std::shared_ptr<KSAlertView> mAlert;
    // The figure labels of the last build, by row: traffic, space, cache.
    kit::Label* mTrafficLabel = nullptr;
    kit::Label* mSpaceLabel = nullptr;
    kit::Label* mCacheLabel = nullptr;

private:
    std::vector<platform::NotificationCenter::Id> mObservers;
};
