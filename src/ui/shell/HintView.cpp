/*
 * Shows a short message over a host view and removes it again by itself. Both public methods
 * attach the view to the host, build the background and the label, and lead to mTimer, whose
 * callback fades the view out and then queues its deletion. The view must therefore be created
 * with new, and a caller must not use its pointer once the time is up.
 */
#include "ui/shell/HintView.h"

#include <QPointer>

#include "ui/kit/Fonts.h"

using namespace kit;

void HintView::showHintInView(View* view, const QString& title, const QString& text, double seconds,
                              int type) {
    showTime = seconds > 0 ? seconds : 0.1;
    setAlpha(0.1);
    view->addSubview(this);
    setAutoresizesSubviews(true);
    double w = frame().width();
    double h = frame().height();
    auto* bg = new ImageView(bounds(), "showMessage");
    bg->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(bg);
    double top = 0;
    if (!title.isEmpty()) {
        auto* t = new Label(QRectF(0, 0, w - 10, 20), title);
        t->setCenter(QPointF(w / 2, 20));
        t->setTextAlignment(TextAlignment::Center);
        t->setFont(Fonts::system(16));
        t->setTextColor(Qt::white);
        t->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin);
        addSubview(t);
        // The title spans y 10 to 30, so top becomes 30 and the text is centred in what is left:
        // in a box 100 high its middle is at 65, without a title at 50.
        top = t->frame().bottom();
    }
    textLabel = new Label(QRectF(0, 0, w - 10, 45), text);
    textLabel->setCenter(QPointF(w / 2, (top + h) / 2));
    textLabel->setTextAlignment(TextAlignment::Center);
    textLabel->setFont(Fonts::system(18));
    textLabel->setTextColor(Qt::white);
    textLabel->setNumberOfLines(2);
    textLabel->setLineBreakMode(LineBreak::WordWrap);
    textLabel->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin);
    addSubview(textLabel);
    if (type == kTypeRight || type == kTypeWrong) {
        // Icon and text are centred as a pair. With w 200 and a text 100 wide, the icon spans 25.5
        // to 70.5 and the text 75.5 to 175.5, a gap of 5.
        QSizeF need = textLabel->sizeThatFits(QSizeF(w - 60, 45));
        need.setHeight(std::min(need.height(), 45.0));
        textLabel->setFrame(QRectF(textLabel->frame().topLeft(), need));
        iconView = new ImageView(QRectF(0, 0, 45, 45),
                                 type == kTypeRight ? "hint_icon_right" : "hint_icon_wrong");
        iconView->setCenter(QPointF(w / 2 - need.width() / 2 - 2, (top + h) / 2));
        addSubview(iconView);
        textLabel->setCenter(QPointF(w / 2 + 25.5, (top + h) / 2));
    }
    doHintViewAppearAnimation();
}

void HintView::showInView(View* view, const QString& text, const std::string& background,
                          double seconds) {
    view->addSubview(this);
    addSubview(new ImageView(bounds(), background.empty() ? "showMessage" : background));
    textLabel = new Label(QRectF(0, 0, frame().width(), 32), text);
    textLabel->setCenter(QPointF(frame().width() / 2, frame().height() / 2));
    textLabel->setTextAlignment(TextAlignment::Center);
    textLabel->setFont(Fonts::system(24));
    textLabel->setTextColor(Qt::white);
    addSubview(textLabel);
    showTime = seconds > 0 ? seconds : 0.1;
    // There is no fade-in here, so the time runs from the call itself.
    mTimer.start(std::chrono::milliseconds(static_cast<long>(showTime * 1000)), false,
                 [this] { dismissShow(); });
}

void HintView::doHintViewAppearAnimation() {
    QPointer<View> self(this);
    View::animate(
        0.2, [this] { setAlpha(1.0); },
        [self, this](bool) {
            if (!self) {
                return;
            }
            // Starting the timer after the fade-in makes showTime count from full opacity. The
            // guard on self comes first because the host may have destroyed the view during the
            // fade.
            mTimer.start(std::chrono::milliseconds(static_cast<long>(showTime * 1000)), false,
                         [this] { dismissShow(); });
        },
        0, Curve::EaseIn);
}

void HintView::dismissShow() {
    mTimer.invalidate();
    doHintViewDisappearAnimation();
}

void HintView::doHintViewDisappearAnimation() {
    QPointer<View> self(this);
    View::animate(
        0.2, [this] { setAlpha(0.1); },
        [self](bool) {
            if (self) {
                self->deleteLater();
            }
        },
        0, Curve::EaseIn);
}
