#include "ui/shell/KSAlertView.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "ui/kit/Controller.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/TwoLayerViewController.h"

using namespace kit;

namespace {

std::vector<std::shared_ptr<KSAlertView>>& live() {
    static std::vector<std::shared_ptr<KSAlertView>> alerts;
    return alerts;
}

}  // namespace

KSAlertView::KSAlertView(const QString& title, const QString& message,
                         KSAlertViewDelegate* delegate, const QString& cancelTitle,
                         const QString& confirmTitle)
    : mDelegate(delegate),
      mTitle(title),
      mCancelTitle(cancelTitle),
      mConfirmTitle(confirmTitle),
      mMsg(message) {}

KSAlertView::~KSAlertView() {
    cancelDelayed(this);
}

std::vector<std::shared_ptr<KSAlertView>> KSAlertView::showing() {
    return live();
}

namespace {

QFont messageFont(bool titled) {
    return Fonts::bold(titled ? 12 : 16);
}

constexpr double kMessageWidth = 240;

}  // namespace

int KSAlertView::messageLines(const QString& message, bool titled) {
    Label whole(QRectF(0, 0, kMessageWidth, 0), message);
    whole.setFont(messageFont(titled));
    whole.setNumberOfLines(0);
    whole.setLineBreakMode(LineBreak::WordWrap);
    const double line = QFontMetricsF(whole.font()).height();
    return static_cast<int>(
        std::round(whole.sizeThatFits(QSizeF(kMessageWidth, 0)).height() / line));
}

void KSAlertView::show() {
    Window* window = Window::main();
    if (!window || backgroudView) {
        return;
    }
    // The overlay covers the whole window, tall or short, so that no touch
    // reaches the screens beneath (480 points left a tall window's foot
    // bright and live).
    backgroudView = new ImageView(window->rootView()->bounds(), "KSAlert_backgroud");
    backgroudView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    backgroudView->setUserInteractionEnabled(true);
    const bool buttons = !mConfirmTitle.isEmpty() || !mCancelTitle.isEmpty();
    const bool titled = !mTitle.isEmpty();
    Label* msg = nullptr;
    // Under a title the message's lines have the room of one: a message of
    // two lines (no room, ports taken) gets a line's height more, the box
    // and the buttons moving down with it, so that it stands as far from
    // the title and from the buttons as a one-line message does.
    double grown = 0;
    if (!mMsg.isEmpty()) {
        QRectF frame = titled ? QRectF(20, 40, kMessageWidth, 40)
                              : QRectF(20, 20, kMessageWidth, 60);
        // On the tall screen the message fills its space, from the title
        // (or the box's top) to the buttons (or the box's foot), and stands
        // in its middle: the short screen's frame reaches under the buttons,
        // which left a two-line message just above them and the box's top
        // empty.
        if (TwoLayerViewController::isTallScreen()) {
            const double top = titled ? 40 : 0;
            const double foot = buttons ? kButtonTop : kBoxHeight;
            frame = QRectF(20, top, kMessageWidth, foot - top);
        }
        msg = new Label(frame, mMsg);
        msg->setTextAlignment(TextAlignment::Center);
        msg->setNumberOfLines(2);
        msg->setLineBreakMode(LineBreak::WordWrap);
        msg->setTextColor(QColor(218, 218, 218));
        msg->setFont(messageFont(titled));
        if (titled && buttons) {
            const double line = QFontMetricsF(msg->font()).height();
            const double lines =
                std::round(msg->sizeThatFits(QSizeF(frame.width(), 0)).height() / line);
            grown = std::max(0.0, lines - 1) * line;
            frame.setHeight(frame.height() + grown);
            msg->setFrame(frame);
        }
    }
    // Its place on the upright window, in the middle of a turned one.
    const double boxWidth = 283;
    const QRectF box((backgroudView->bounds().width() - boxWidth) / 2, 150, boxWidth,
                     kBoxHeight + grown);
    promptImageView = new ImageView(box, "bomb_box_backgroud");
    promptImageView->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    promptImageView->setUserInteractionEnabled(true);
    backgroudView->addSubview(promptImageView);
    if (!mTitle.isEmpty()) {
        auto* title = new Label(QRectF(40, 20, 200, 20), mTitle);
        title->setTextAlignment(TextAlignment::Center);
        title->setFont(Fonts::bold(16));
        title->setTextColor(Qt::white);
        promptImageView->addSubview(title);
    }
    if (msg != nullptr) {
        promptImageView->addSubview(msg);
    }
    auto makeButton = [this, grown](double x, const QString& title, const char* normal, int tag) {
        auto* b = new Button(QRectF(x, kButtonTop + grown, 129.5, 37.5));
        b->setTitle(title);
        b->setTitleFont(Fonts::bold(16));
        b->setTitleColor(Qt::white);
        b->setBackgroundImage(normal, ControlState::Normal);
        b->setBackgroundImage("bomb_box_button_hover", ControlState::Highlighted);
        b->setTag(tag);
        std::weak_ptr<KSAlertView> weak = weak_from_this();
        b->addTarget([weak](Button& button) {
            if (auto self = weak.lock()) {
                self->promptViewSelect(button);
            }
        });
        promptImageView->addSubview(b);
    };
    if (!mConfirmTitle.isEmpty()) {
        makeButton(145.5, mConfirmTitle, "bomb_box_button_off", kConfirmIndex);
        makeButton(8, mCancelTitle, "bomb_box_button_on", kCancelIndex);
    } else if (!mCancelTitle.isEmpty()) {
        makeButton(76.75, mCancelTitle, "bomb_box_button_on", kCancelIndex);
    }
    window->addSubview(backgroudView);
    // The alert keeps itself alive until it is hidden.
    live().push_back(shared_from_this());
}

void KSAlertView::promptViewSelect(Button& button) {
    auto self = shared_from_this();
    if (auto* delegate = mDelegate.get()) {
        delegate->KSAlertViewClickedButtonAtIndex(*this, button.tag());
    }
    if (!backgroudView) {
        return;
    }
    View* overlay = backgroudView;
    View::animate(0.5, [overlay] { overlay->setAlpha(0.1); });
    performAfter(
        std::chrono::milliseconds(500), [self] { self->hidden(); }, this);
}

void KSAlertView::hidden() {
    auto self = shared_from_this();
    if (backgroudView) {
        delete backgroudView;
        backgroudView = nullptr;
        promptImageView = nullptr;
    }
    auto& alerts = live();
    alerts.erase(std::remove(alerts.begin(), alerts.end(), self), alerts.end());
}
