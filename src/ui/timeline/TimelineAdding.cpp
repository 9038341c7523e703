/*
 * Stamps the current moment as text, makes art-backed buttons, puts two of them in a title bar and
 * leads a signed-out member to sign in. Nothing is kept between calls: addBackAndSave() returns
 * its buttons, so the calling screen can switch saving on later. Asking and opening are separate
 * steps, as askToSignIn() only shows the alert with the screen as its delegate, and openSignIn()
 * does the opening.
 */
#include "ui/timeline/TimelineAdding.h"

#include <chrono>
#include <ctime>
#include <memory>

#include "platform/Clock.h"
#include "ui/shell/ScreenOpener.h"

namespace timeline_adding {

std::string nowText() {
    auto now = std::chrono::system_clock::to_time_t(platform::wallNow());
    std::tm local{};
    // Fills the caller's own struct, so threads calling this share no static buffer as they would
    // with localtime.
    localtime_r(&now, &local);
    char text[32];
    // Fields are zero-padded: 7:05:09 ends the text as 070509. Eight date digits before it make 14
    // characters, which fit with the terminator.
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

kit::Button* button(const QRectF& frame, const std::string& name, const std::string& ext,
                    bool withDisabled) {
    auto* b = new kit::Button(frame);
    b->setBackgroundImage(name + "_normal" + ext, kit::ControlState::Normal);
    b->setBackgroundImage(name + "_hover" + ext, kit::ControlState::Highlighted);
    if (withDisabled) {
        b->setBackgroundImage(name + "_disable" + ext, kit::ControlState::Disabled);
    }
    return b;
}

std::pair<kit::Button*, kit::Button*> addBackAndSave(TwoLayerViewController& screen,
                                                     const std::string& ext,
                                                     std::function<void()> back,
                                                     std::function<void()> save) {
    double titleHeight = screen.titleLayerViewSize.height();
    // Centred in the bar: with a title height of 44, (44 - 37) / 2 puts the top at 3.5.
    auto* backBtn = button(QRectF(6, (titleHeight - 37) / 2, 50, 37), "setting_back", ext, false);
    backBtn->addTarget([back = std::move(back)](kit::Button&) { back(); });
    screen.titleLayerView->addSubview(backBtn);
    auto* saveBtn = button(QRectF(276, (titleHeight - 38) / 2, 38, 38), "save", ext, true);
    saveBtn->addTarget([save = std::move(save)](kit::Button&) { save(); });
    saveBtn->setEnabled(false);
    screen.titleLayerView->addSubview(saveBtn);
    return {backBtn, saveBtn};
}

void askToSignIn(const QString& message, KSAlertViewDelegate* screen, int tag) {
    auto alert = std::make_shared<KSAlertView>(QString(), message, screen, QStringLiteral("取消"),
                                               QStringLiteral("确定"));
    alert->setTag(tag);
    alert->show();
}

void openSignIn(kit::ViewController& screen) {
    auto* nav = screen.navigationController();
    // Does nothing without a current opener or a navigation controller.
    if (auto* opener = ScreenOpener::current(); opener && nav) {
        opener->openSignIn(*nav, 0);
    }
}

}  // namespace timeline_adding
