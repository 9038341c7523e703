#pragma once

#include <memory>
#include <vector>

#include "services/UploadManager.h"
#include "ui/drive/UploadListCell.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

// The upload list: one row per record of the upload queue, in the queue's
// order, following its upload live; an edit mode chooses rows and deletes
// them from the queue, which stops the running ones. Opened from the drive
// browser: startPresentation, then a push coming down from the top.
class UploadTaskView : public TwoLayerViewController,
                       public kit::TableViewDataSource,
                       public kit::TableViewDelegate,
                       public UploadListSelectDelegate,
                       public KSAlertViewDelegate {
public:
    static constexpr int kAllSelectedTag = 100;
    static constexpr double kBottomBarHeight = 47;
    static constexpr double kPushTransition = 0.4;

    UploadTaskView();
    ~UploadTaskView() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override {
        return orientation == kit::InterfaceOrientation::Portrait;
    }

    // Shows the queue's list as it is now, with nothing chosen.
    void startPresentation();
    void reloadTableView();
    void updateButtonState();
    void btnGoBack();
    void onRightUpButtonClick();
    void btnSelectAll();
    void btnDelete();
    // Offers the chosen records' files to a device nearby.
    void btnSent();
    // Pushes the page on the main navigation stack.
    void showDlg();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;
    void didSelectCell(UploadListCell& cell) override;
    bool isSelected(const std::shared_ptr<UploadInfo>& info) const;
    bool isEditMode() const { return mRightUpBtn != nullptr && mRightUpBtn->tag() == 1; }

    int numberOfRows(kit::TableView&, int) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override {
        return UploadListCell::kHeight;
    }
    // A tap on a row is the row's own (clickTap).
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;

    // The queue's own list, which the page shows as it changes.
    static UploadManager::List& taskList() { return UploadManager::getUPloadList(); }

    kit::Button* mDelBtn = nullptr;
    kit::Button* mSelectAllBtn = nullptr;
    kit::Button* mRightUpBtn = nullptr;
    kit::View* mBottomView = nullptr;
    std::vector<std::shared_ptr<UploadInfo>> isSelectedInEditMode;
    kit::TableView* tableView = nullptr;
    kit::Label* mNoTaskTipLabel = nullptr;
    std::shared_ptr<KSAlertView> mAlert;
};
