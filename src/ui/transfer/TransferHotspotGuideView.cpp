/*
 * Shows a two-page hotspot guide: pictures side by side in a paging scroll view, a tab button for
 * each, and a line under the chosen tab. Tabs and pages follow each other: a tap selects its tab
 * and scrolls to its page, while a drag past kSwitchDistance selects the tab without scrolling.
 * dragPoint tells the two apart, since a negative x marks a scroll begun by a tap, which
 * scrollViewDidScroll() ignores.
 */
#include "ui/transfer/TransferHotspotGuideView.h"

#include "ui/shell/TwoLayerViewController.h"

using namespace kit;

TransferHotspotGuideView::~TransferHotspotGuideView() {
    // A scroll view that is still alive must drop its pointer to this delegate; one that went
    // first reads as null here.
    if (scrollView) {
        scrollView->setDelegate(nullptr);
    }
}

void TransferHotspotGuideView::loadView() {
    setView(new View(QRectF(0, 0, 320, 460)));
}

void TransferHotspotGuideView::viewDidLoad() {
    view()->setBackgroundPattern("tabbar_background.png");
    // The page keeps its 460 points on every screen; on a taller one the
    // guide's pictures go on below it in their own ground colour, so that
    // the page ends at the window's foot with no seam or other pattern.
    const double below =
        TwoLayerViewController::screenHeight() - kStatusBarHeight - contentLayerView.height();
    // A 568-point screen leaves 568 - 20 - 460 = 88 points to fill; a 480-point one leaves 0 and
    // gets no extra view.
    if (below > 0) {
        backgroundBelow = new View(QRectF(0, contentLayerView.height(), 320, below));
        backgroundBelow->setBackgroundColor(kGuideGround);
        backgroundBelow->setUserInteractionEnabled(false);
        view()->addSubview(backgroundBelow);
    }
    scrollView = new ScrollView(contentLayerView);
    scrollView->setPagingEnabled(true);
    scrollView->setShowsIndicators(false);
    scrollView->setContentSize(QSizeF(640, 460));
    scrollView->setDelegate(this);
    view()->addSubview(scrollView);
    scrollView->addSubview(new ImageView(QRectF(0, 0, 320, 460), "trans_guide_setup"));
    scrollView->addSubview(new ImageView(QRectF(320, 0, 320, 460), "trans_guide_add"));

    // Added after the scroll view so that the title strip and the tabs stay in place over the
    // sliding pages.
    view()->addSubview(new ImageView(QRectF(0, 0, 320, 25), "trans_guide_title_background"));
    setupBtn = new Button(QRectF(82, 7, 49, 14));
    setupBtn->setImage("trans_guide_btn_setup_normal", ControlState::Normal);
    setupBtn->setImage("trans_guide_btn_setup_hover", ControlState::Highlighted);
    setupBtn->setImage("trans_guide_btn_setup_hover", ControlState::Selected);
    setupBtn->addTarget([this](Button&) { setupHotspotBtnClick(); });
    setupBtn->setSelected(true);
    view()->addSubview(setupBtn);
    addBtn = new Button(QRectF(189, 7, 49, 14));
    addBtn->setImage("trans_guide_btn_add_normal", ControlState::Normal);
    addBtn->setImage("trans_guide_btn_add_hover", ControlState::Highlighted);
    addBtn->setImage("trans_guide_btn_add_hover", ControlState::Selected);
    addBtn->addTarget([this](Button&) { addHotspotBtnClick(); });
    view()->addSubview(addBtn);
    whiteLine = new ImageView(kSetupLine, "trans_guide_white_line");
    view()->addSubview(whiteLine);
    okBtn = new Button(QRectF(28, contentLayerView.height() - 49, 264, 39));
    okBtn->setImage("trans_guide_btn_ok_normal", ControlState::Normal);
    okBtn->setImage("trans_guide_btn_ok_hover", ControlState::Highlighted);
    okBtn->addTarget([this](Button&) { backbtnPress(); });
    view()->addSubview(okBtn);
}

void TransferHotspotGuideView::setupHotspotBtnClick() {
    if (!setupBtn->isSelected()) {
        switchToSetupViewWithScroll(true);
    }
}

void TransferHotspotGuideView::addHotspotBtnClick() {
    if (!addBtn->isSelected()) {
        switchToAddViewWIthScroll(true);
    }
}

// scroll is true for a tap and false from scrollViewDidScroll(), where the page is already moving
// under the user's drag.
void TransferHotspotGuideView::switchToSetupViewWithScroll(bool scroll) {
    setupBtn->setSelected(true);
    addBtn->setSelected(false);
    View::animate(0.2, [this] { whiteLine->setFrame(kSetupLine); });
    if (scroll) {
        // Without this mark, a tap on set-up after a drag from page 0 to the add page would start
        // at offset 320, and 320 - 0 > 200 would select the add tab again.
        dragPoint = QPointF(-1, -1);
        scrollView->setContentOffset(QPointF(0, 0), true);
    }
}

void TransferHotspotGuideView::switchToAddViewWIthScroll(bool scroll) {
    addBtn->setSelected(true);
    setupBtn->setSelected(false);
    View::animate(0.2, [this] { whiteLine->setFrame(kAddLine); });
    if (scroll) {
        dragPoint = QPointF(-1, -1);
        scrollView->setContentOffset(QPointF(320, 0), true);
    }
}

void TransferHotspotGuideView::backbtnPress() {
    if (navigationController()) {
        navigationController()->popViewController(true);
    }
}

void TransferHotspotGuideView::scrollViewWillBeginDragging(ScrollView& s) {
    dragPoint = s.contentOffset();
}

void TransferHotspotGuideView::scrollViewDidScroll(ScrollView& s) {
    if (dragPoint.x() < 0) {
        return;
    }
    const double x = s.contentOffset().x();
    // Measured from where the drag began: from offset 0 the add tab is selected beyond 200, and
    // from 320 the set-up tab is selected below 120.
    if (x - dragPoint.x() > kSwitchDistance) {
        switchToAddViewWIthScroll(false);
    } else if (dragPoint.x() - x > kSwitchDistance) {
        switchToSetupViewWithScroll(false);
    }
}
