/*
 * Draws a one-line warning bubble from five image pieces, an icon and a label, which build()
 * creates once without frames for the pieces and showWarning() lays out anew for each text.
 */
#include "ui/account/RegisterWarningView.h"

#include <QFontMetricsF>

#include "ui/kit/Fonts.h"

using namespace kit;

RegisterWarningView::RegisterWarningView() : View(QRectF(0, 0, 40, 40)) {
    build();
}

RegisterWarningView::RegisterWarningView(const QRectF& frame) : View(frame) {
    build();
}

void RegisterWarningView::build() {
    // Lets touches pass through the bubble to what lies under it.
    setUserInteractionEnabled(false);
    setBackgroundColor(Qt::transparent);
    mLeftView = new ImageView(QRectF(), "regist_warning_left.png");
    addSubview(mLeftView);
    mBackgroundLeftView = new ImageView(QRectF(), "regist_warning_content.png");
    addSubview(mBackgroundLeftView);
    mBackgroundMiddleView = new ImageView(QRectF(), "regist_warning.png");
    addSubview(mBackgroundMiddleView);
    mBackgroundRightView = new ImageView(QRectF(), "regist_warning_content.png");
    addSubview(mBackgroundRightView);
    mRightView = new ImageView(QRectF(), "regist_warning_right.png");
    addSubview(mRightView);
    mIconView = new ImageView(QRectF(12, 9, 12, 12), "regist_warning_icon.png");
    addSubview(mIconView);
    mWarningLabel = new Label();
    mWarningLabel->setFont(Fonts::system(14));
    mWarningLabel->setTextColor(Qt::white);
    mWarningLabel->setBackgroundColor(Qt::transparent);
    addSubview(mWarningLabel);
}

// The width is the text plus 30 before it and 12 after. For a text 98 wide, W = 140 and B = 46:
// the pieces span 0-16, 16-62, 62-78, 78-124 and 124-140 without gaps. With mAligningPoint at x =
// 308 the frame starts at 168. Set mAligningPoint before the call, since the frame is computed
// from it here.
void RegisterWarningView::showWarning(const QString& text) {
    const double w = QFontMetricsF(mWarningLabel->font()).horizontalAdvance(text);
    const double W = w + 42;
    const double B = W / 2 - 24;
    setFrame(QRectF(mAligningPoint.x() - W, mAligningPoint.y(), W, 40));
    mLeftView->setFrame(QRectF(0, 0, 16, 38));
    mBackgroundLeftView->setFrame(QRectF(16, -1, B, 33));
    mBackgroundMiddleView->setFrame(QRectF(W / 2 - 8, 0, 16, 38));
    mBackgroundRightView->setFrame(QRectF(W / 2 + 8, -1, B, 33));
    mRightView->setFrame(QRectF(W - 16, 0, 16, 38));
    mWarningLabel->setFrame(QRectF(30, 0, w, 30));
    mWarningLabel->setText(text);
    setHidden(false);
}

void RegisterWarningView::hideWarning() {
    mWarningLabel->setText(QString());
    setHidden(true);
}
