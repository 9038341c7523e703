/*
 * Builds a fixed help page once, when the view loads: a title bar with a back button, then two
 * numbered steps, each a picture with its caption underneath. Everything stands at set
 * coordinates, and the back button pops the page when there is a navigation controller.
 */
#include "ui/device/TransferGuideView.h"

#include "ui/kit/Fonts.h"

using namespace kit;

void TransferGuideView::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("如何传输"));
    mBackButton = new Button(QRectF(6, 6, 61, 31));
    mBackButton->setBackgroundImage("bt_normal_back");
    mBackButton->setBackgroundImage("bt_press_back", ControlState::Highlighted);
    mBackButton->setTitle(QString::fromUtf8(" 返回"));
    mBackButton->setTitleFont(Fonts::system(14));
    mBackButton->addTarget([this](Button&) {
        if (auto* nav = navigationController()) {
            nav->popViewController(true);
        }
    });
    titleLayerView->addSubview(mBackButton);
    const QColor blue = QColor::fromRgbF(0.435f, 0.56f, 0.792f);
    // Both states get the same picture and no target is attached, so a press does nothing. The
    // picture at y 20 is 158 high and ends at 178, two points above its caption at 180.
    auto picture = [this](double y, const char* name) {
        auto* b = new Button(QRectF(44, y, 232, 158));
        b->setBackgroundImage(name);
        b->setBackgroundImage(name, ControlState::Highlighted);
        contentLayerView->addSubview(b);
    };
    auto text = [this, blue](const QRectF& frame, const QString& words, int lines) {
        auto* l = new Label(frame, words);
        l->setFont(Fonts::system(9));
        l->setTextColor(blue);
        l->setNumberOfLines(lines);
        l->setBackgroundColor(Qt::transparent);
        contentLayerView->addSubview(l);
    };
    picture(20, "transfer_guide1");
    text(QRectF(44, 180, 232, 40),
         QString::fromUtf8("1、从 kestrova.example/download 下载桌面客户端，"
                           "手机与电脑连上同一Wi-Fi即可互传文件。"),
         2);
    picture(220, "transfer_guide2");
    text(QRectF(44, 380, 232, 20),
         QString::fromUtf8("2、你也可以和安装了本客户端的好友之间互传文件。"), 1);
}
