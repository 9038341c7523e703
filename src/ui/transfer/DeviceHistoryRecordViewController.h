#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "peer/TpRerave.h"
#include "peer/task/TpTaskInfo.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

class TpPeer;

// One task of the history: the peer's name and kind, a sentence with the
// file count, the avatar; a check button in edit mode.
class DeviceHistoryCell : public kit::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "history_identifier";
    static constexpr int kShadowTag = 100;

    DeviceHistoryCell();
    ~DeviceHistoryCell() override;
    void resetUI();
    void adjustUILabel();
    void enterEditingWithAnimation(bool animated);
    void exitEditingWithAnimation(bool animated);
    void setCellSelect(bool selected);
    bool cellSelected() const { return isSelected; }

    kit::View* contentView;
    kit::Button* selectBtn;
    kit::View* listbackgroud;
    kit::ImageView* imagehead;
    kit::Label* name;
    kit::Label* product;
    kit::Label* message;
    kit::ImageView* arrow;
    kit::ImageView* bottomLineImg;
    DottedLine* virtualLine;
    bool isSelected = false;
    bool isEdit = false;
    int tagValue = 0;
};

// Every task of the transfer history, newest first; a tap opens the
// conversation with its peer; edit mode deletes tasks from the history.
class DeviceHistoryRecordViewController : public TwoLayerViewController,
                                          public kit::TableViewDataSource,
                                          public kit::TableViewDelegate,
                                          public KSAlertViewDelegate {
public:
    static constexpr int kDeleteTag = 888;
    // The device panel opens the page with this tag on its view, sliding
    // it down from the top; closing then slides it back up.
    static constexpr int kOpenedFromPanelTag = 24;
    static constexpr double kPanelTransition = 0.4;

    explicit DeviceHistoryRecordViewController(std::shared_ptr<TpRerave> rerave = nullptr);
    ~DeviceHistoryRecordViewController() override;
    void viewDidLoad() override;
    // The rows are read again each time the page comes back into view: a
    // page left under another (a conversation, a send) would otherwise show
    // the history as it was when the page was made.
    void viewWillAppear(bool animated) override;

    void editPress();
    void exitPress();
    void selectButtonClick();
    void deleteBtnClick();
    void closeButtonClick();
    void didCellTag(int index);
    void updateSelectButton();

    int numberOfRows(kit::TableView&, int) override { return int(tableArray.size()); }
    kit::TableViewCell* cellForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForRow(kit::TableView&, const kit::IndexPath&) override { return 70; }
    void didSelectRow(kit::TableView&, const kit::IndexPath& path) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // The sentence of a task by its type.
    static QString messageFor(const TpTaskInfo& task);
    // The name as the row shows it ("%@的" or "%@'s").
    static QString nameFor(const QString& deviceName);

    // Pushes the conversation with a peer; unset, pushes it on the page's
    // navigation controller.
    std::function<void(std::shared_ptr<TpPeer>)> openConversation;
    // Where the close button leaves when the page stands inside another
    // page rather than on a stack; unset, its own stack.
    std::function<kit::NavigationController*()> mainNavigation;
    // The height of the holding page's bar under the page, which the table
    // and the bar at the foot keep clear of (set before the view loads).
    double barRoom = 0;

    TpRerave::TaskList tableArray;
    std::vector<bool> selectArray;
    int delNum = 0;
    bool isEditMode = false;

    kit::TableView* mTableView = nullptr;
    kit::Button* editBtn = nullptr;
    kit::Button* exitBtn = nullptr;
    kit::View* bottomBar = nullptr;
    kit::Button* closeBtn = nullptr;
    kit::Button* deleteBtn = nullptr;
    kit::Button* selectBtn = nullptr;
    kit::Label* countLabel = nullptr;

private:
    std::shared_ptr<TpPeer> peerOf(const TpTaskInfo& task) const;
    void readRows();
    void showCount();

    std::shared_ptr<TpRerave> mRerave;
    std::shared_ptr<KSAlertView> mAlert;
};
