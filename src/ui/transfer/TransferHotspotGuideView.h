#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"

// How to share through a hotspot friends connect to, in two pictures: one
// behind the set-up tab, one behind the add tab, paged side by side.
class TransferHotspotGuideView : public kit::ViewController, public kit::ScrollViewDelegate {
public:
    static constexpr double kSwitchDistance = 200;
    static inline const QRectF kSetupLine{79, 23, 55, 2};
    static inline const QRectF kAddLine{186, 23, 55, 2};
    static constexpr double kStatusBarHeight = 20;
    // The ground of the two pictures ("trans_guide_setup", "trans_guide_add").
    static inline const QColor kGuideGround{0x24, 0x30, 0x3D};

    TransferHotspotGuideView() = default;
    ~TransferHotspotGuideView() override;

    void loadView() override;
    void viewDidLoad() override;

    void setupHotspotBtnClick();
    void addHotspotBtnClick();
    void switchToSetupViewWithScroll(bool scroll);
    void switchToAddViewWIthScroll(bool scroll);
    void backbtnPress();

    void scrollViewWillBeginDragging(kit::ScrollView& scrollView) override;
    void scrollViewDidScroll(kit::ScrollView& scrollView) override;

    kit::Button* setupBtn = nullptr;
    kit::Button* addBtn = nullptr;
    kit::Button* okBtn = nullptr;
    kit::ImageView* whiteLine = nullptr;
    // The view tree owns it and can go first (the window closing).
    QPointer<kit::ScrollView> scrollView;
    // The pictures' ground continued below the page's 460 points on a
    // taller screen.
    kit::View* backgroundBelow = nullptr;
    QPointF dragPoint{0, 0};
    QRectF contentLayerView{0, 0, 320, 460};
};
