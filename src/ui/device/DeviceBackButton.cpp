/*
 * Builds a back button of fixed place and size whose press runs the callback it was given; the
 * caller adds it to a view.
 */
#include "ui/device/DeviceBackButton.h"

#include "ui/kit/Fonts.h"

kit::Button* makeDeviceBackButton(const QString& word, std::function<void()> back) {
    auto* button = new kit::Button(QRectF(6, 6, 61, 31));
    button->setBackgroundImage("bt_normal_back");
    button->setBackgroundImage("bt_press_back", kit::ControlState::Highlighted);
    button->setTitle(" " + word);
    button->setTitleFont(kit::Fonts::system(14));
    button->addTarget([back = std::move(back)](kit::Button&) { back(); });
    return button;
}
