/*
 * Builds the inbox screen: the title buttons, four tabs with one list each, and a close bar. A tab
 * press goes through switchTo, which takes the other lists off the content layer, puts the chosen
 * one on and asks it to read its files. Edit, transfer and normal mode are set on all four lists
 * together, so the mode holds across tabs. The lists are made in viewDidLoad, and switching tabs
 * or modes needs them. Closing pops the stack this screen stands on, or else the one
 * mainNavigation gives.
 */
#include "ui/inbox/LocalFileViewExplorer.h"

#include "peer/TpRerave.h"
#include "ui/kit/Controller.h"
#include "ui/shell/NavigationTransition.h"

LocalFileViewExplorer::LocalFileViewExplorer(std::shared_ptr<TpRerave> rerave)
    : LocalFileViewExplorer(std::move(rerave), 0) {}

// A null rerave is replaced by the default one, so the lists made later share one source. The
// frame kept here is what viewDidLoad gives each list: below the tabs, with bottomHeight left free
// at the bottom.
LocalFileViewExplorer::LocalFileViewExplorer(std::shared_ptr<TpRerave> rerave, double bottomHeight)
    : mRerave(rerave ? std::move(rerave) : TpRerave::defaultRerave()), mBottomHeight(bottomHeight) {
    const double h = contentLayerViewSize.height();
    _viewFrame = QRectF(0, kTabHeight, 320, h - kTabHeight - bottomHeight);
}

LocalFileViewExplorer::~LocalFileViewExplorer() = default;

// In the order of the tabs. The pointers are null until viewDidLoad has made the lists.
std::vector<LocalFileBaseViewController*> LocalFileViewExplorer::lists() const {
    return {_allFileViewController.get(), _pictureViewController.get(), _videoViewController.get(),
            _otherFileViewController.get()};
}

void LocalFileViewExplorer::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("收件夹"));
    const double h = contentLayerViewSize.height();

    auto* background = new kit::ImageView(contentLayerView->bounds(), "local_background.png");
    contentLayerView->addSubview(background);

    auto titleButton = [this](const QRectF& frame, const std::string& normal,
                              const std::string& hover) {
        auto* button = new kit::Button(frame);
        button->setBackgroundImage(normal);
        button->setBackgroundImage(hover, kit::ControlState::Highlighted);
        titleLayerView->addSubview(button);
        return button;
    };
    _editBtn = titleButton(QRectF(216, (44 - 42) / 2.0, 56, 42), "delete_button_normal",
                           "delete_button_hover");
    _editBtn->addTarget([this](kit::Button&) { editModeButtonClick(); });
    _tranBtn = titleButton(QRectF(261, 1, 56, 42), "transfer_normal", "transfer_hover");
    _tranBtn->addTarget([this](kit::Button&) { transferButtonClick(); });
    // Exit has the same frame as transfer, so the two must not show together: the mode methods
    // below hide one whenever they show the other.
    _exitBtn = titleButton(QRectF(261, 1, 56, 42), "button_exit_normal", "button_exit_hover");
    _exitBtn->addTarget([this](kit::Button&) { normalModeButtonClick(); });
    _exitBtn->setHidden(true);

    // Above the bar of a page that holds the screen, where the lists end:
    // under that bar it could be neither seen nor pressed.
    _bottomView =
        new kit::View(QRectF(0, h - mBottomHeight - kCloseBarHeight, 320, kCloseBarHeight));
    _bottomView->setBackgroundColor(QColor(128, 128, 128));
    _closeBtn = new kit::Button(QRectF(4, 4, 313, 39));
    _closeBtn->setBackgroundImage("local_close_normal");
    _closeBtn->setBackgroundImage("local_close_hover", kit::ControlState::Highlighted);
    _closeBtn->addTarget([this](kit::Button&) { closeButtonClick(); });
    _bottomView->addSubview(_closeBtn);
    _closeBtnClicked = false;
    contentLayerView->addSubview(_bottomView);

    auto tab = [this](double x, const std::string& normal, const std::string& hover) {
        auto* button = new kit::Button(QRectF(x, 0, 80, kTabHeight));
        button->setBackgroundImage(normal);
        button->setBackgroundImage(hover, kit::ControlState::Highlighted);
        button->setBackgroundImage(hover, kit::ControlState::Selected);
        contentLayerView->addSubview(button);
        return button;
    };
    _allFileViewBtn = tab(0, "local_all_normal", "local_all_hover");
    _allFileViewBtn->addTarget([this](kit::Button&) { switchToWholeFileView(); });
    _pictureViewBtn = tab(80, "local_image_normal", "local_image_hover");
    _pictureViewBtn->addTarget([this](kit::Button&) { switchToPictureView(); });
    _videoViewBtn = tab(160, "local_video_normal", "local_video_hover");
    _videoViewBtn->addTarget([this](kit::Button&) { switchToVideoView(); });
    _otherFileViewBtn = tab(240, "local_other_normal", "local_other_hover");
    _otherFileViewBtn->addTarget([this](kit::Button&) { switchOtherFileView(); });

    // Types 0, 1 and 3 are table lists that differ by what they read; pictures have a controller
    // of their own.
    _allFileViewController = std::make_shared<LocalFileTableViewController>(_viewFrame, 0, mRerave);
    _pictureViewController = std::make_shared<LocalPictureViewController>(_viewFrame, mRerave);
    _videoViewController = std::make_shared<LocalFileTableViewController>(_viewFrame, 1, mRerave);
    _otherFileViewController =
        std::make_shared<LocalFileTableViewController>(_viewFrame, 3, mRerave);
    for (auto* list : lists()) {
        // Looked up at each use, not now, so a mainNavigation set on this screen later still
        // counts. Without one the lists use this screen's own stack.
        list->mainNavigation = [this] {
            return mainNavigation ? mainNavigation() : navigationController();
        };
    }

    _allFileViewBtn->setSelected(true);
    _pictureViewBtn->setSelected(false);
    _videoViewBtn->setSelected(false);
    _otherFileViewBtn->setSelected(false);
    // Does by hand for the first tab what switchTo does for the others: the view is attached, then
    // the read is asked for.
    contentLayerView->addSubview(_allFileViewController->view());
    _allFileViewController->getFileList();
}

// Pressing the tab already on show changes nothing and starts no new read; coming back from
// another tab does ask for one.
void LocalFileViewExplorer::switchTo(LocalFileBaseViewController* chosen, kit::Button* tab) {
    for (auto* list : lists()) {
        // isViewLoaded is asked before view(), so lists whose tab has not been opened yet are
        // passed over.
        if (list != chosen && list->isViewLoaded() && list->view()->superview()) {
            list->view()->removeFromSuperview();
        }
    }
    if (!chosen->isViewLoaded() || chosen->view()->superview() != contentLayerView) {
        contentLayerView->addSubview(chosen->view());
        chosen->getFileList();
    }
    for (auto* button : {_allFileViewBtn, _pictureViewBtn, _videoViewBtn, _otherFileViewBtn}) {
        button->setSelected(button == tab);
    }
}

void LocalFileViewExplorer::switchToWholeFileView() {
    switchTo(_allFileViewController.get(), _allFileViewBtn);
}

void LocalFileViewExplorer::switchToPictureView() {
    switchTo(_pictureViewController.get(), _pictureViewBtn);
}

void LocalFileViewExplorer::switchToVideoView() {
    switchTo(_videoViewController.get(), _videoViewBtn);
}

void LocalFileViewExplorer::switchOtherFileView() {
    switchTo(_otherFileViewController.get(), _otherFileViewBtn);
}

// Edit and transfer are both hidden until exit is pressed, so going from one choosing mode to the
// other leads through normal mode.
void LocalFileViewExplorer::editModeButtonClick() {
    for (auto* list : lists()) {
        list->switchToEditMode();
    }
    _exitBtn->setHidden(false);
    _editBtn->setHidden(true);
    _tranBtn->setHidden(true);
}

void LocalFileViewExplorer::transferButtonClick() {
    for (auto* list : lists()) {
        list->switchToTransferMode();
    }
    _exitBtn->setHidden(false);
    _editBtn->setHidden(true);
    _tranBtn->setHidden(true);
}

// The way back from either mode; exit gives its place to transfer again.
void LocalFileViewExplorer::normalModeButtonClick() {
    for (auto* list : lists()) {
        list->switchToNormalMode();
    }
    _exitBtn->setHidden(true);
    _editBtn->setHidden(false);
    _tranBtn->setHidden(false);
}

void LocalFileViewExplorer::closeButtonClick() {
    // Held inside another page (the three-tab transfer page) the inbox is
    // no screen of a stack: its close leaves the page that holds it, which
    // stands on top of the stack the lists open their viewers on. Without
    // any stack the press is not spent, so a later one still closes.
    kit::NavigationController* nav = navigationController();
    if (nav == nullptr && mainNavigation) {
        nav = mainNavigation();
    }
    if (_closeBtnClicked || nav == nullptr) {
        return;
    }
    // Set before the transition starts, so that a second press while it runs cannot pop another
    // screen.
    _closeBtnClicked = true;
    // The pop may release this screen: nothing of it is touched after.
    navigationPushTransition(*nav, kTransitionSeconds, TransitionSide::FromBottom,
                             [nav] { nav->popViewController(false); });
}

// Takes the lists' views off and then pops with an animation. The null check lets it run before
// viewDidLoad. mainNavigation is not consulted here: without a stack of its own the screen stays
// where it is.
void LocalFileViewExplorer::leaveLocalFileViewExplorer() {
    for (auto* list : lists()) {
        if (list && list->isViewLoaded()) {
            list->view()->removeFromSuperview();
        }
    }
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

// Pops at once, without animation and without touching the lists.
void LocalFileViewExplorer::removeSelfFromSuperView() {
    if (auto* nav = navigationController()) {
        nav->popViewController(false);
    }
}

// Slides the view from wherever its frame stands to the top left corner at width 320, keeping its
// height. The animation captures the view alone, not this controller.
void LocalFileViewExplorer::showView() {
    kit::View* root = view();
    kit::View::animate(kShowSeconds,
                       [root] { root->setFrame(QRectF(0, 0, 320, root->frame().height())); });
}
