#pragma once

#include <QRectF>

#include <functional>
#include <memory>

#include "ui/inbox/LocalFileTableViewController.h"
#include "ui/inbox/LocalPictureViewController.h"
#include "ui/shell/TwoLayerViewController.h"

class TpRerave;

// The inbox: what came to the device from elsewhere (received from nearby
// devices, downloaded from the cloud drive) in four tabs: all, pictures,
// videos and other files. The mode buttons of the title switch every list
// together between browsing, choosing files to delete and choosing files
// to send; the bar at the bottom closes the screen, which leaves towards
// the top where it came from.
class LocalFileViewExplorer : public TwoLayerViewController {
public:
    static constexpr double kTabHeight = 29;
    static constexpr double kCloseBarHeight = 47;
    // The slide in from the top and back, in seconds.
    static constexpr double kTransitionSeconds = 0.3;
    // showView's slide, in seconds.
    static constexpr double kShowSeconds = 0.2;

    // The engine's lists (the process's engine when none is given).
    explicit LocalFileViewExplorer(std::shared_ptr<TpRerave> rerave);
    // Leaves room for a bar of that height under the lists.
    LocalFileViewExplorer(std::shared_ptr<TpRerave> rerave, double bottomHeight);
    ~LocalFileViewExplorer() override;

    void viewDidLoad() override;

    void switchToWholeFileView();
    void switchToPictureView();
    void switchToVideoView();
    void switchOtherFileView();
    void editModeButtonClick();
    void transferButtonClick();
    void normalModeButtonClick();
    void closeButtonClick();
    // Operations no control of the screen calls.
    void leaveLocalFileViewExplorer();
    void removeSelfFromSuperView();
    void showView();

    // The four lists in tab order.
    std::vector<LocalFileBaseViewController*> lists() const;

    kit::Button* _allFileViewBtn = nullptr;
    kit::Button* _pictureViewBtn = nullptr;
    kit::Button* _videoViewBtn = nullptr;
    kit::Button* _otherFileViewBtn = nullptr;
    kit::Button* _editBtn = nullptr;
    kit::Button* _tranBtn = nullptr;
    kit::Button* _exitBtn = nullptr;
    kit::View* _bottomView = nullptr;
    kit::Button* _closeBtn = nullptr;
    std::shared_ptr<LocalFileTableViewController> _allFileViewController;
    std::shared_ptr<LocalPictureViewController> _pictureViewController;
    std::shared_ptr<LocalFileTableViewController> _videoViewController;
    std::shared_ptr<LocalFileTableViewController> _otherFileViewController;
    QRectF _viewFrame;
    // Where the lists push their viewers when the screen stands inside
    // another page rather than on a stack of its own; unset, its own stack.
    std::function<kit::NavigationController*()> mainNavigation;
    bool _closeBtnClicked = false;

private:
    void switchTo(LocalFileBaseViewController* list, kit::Button* tab);
    std::shared_ptr<TpRerave> mRerave;
    // The bar of a page holding the screen, under the lists and close bar.
    double mBottomHeight = 0;
};
