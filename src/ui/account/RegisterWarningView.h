#pragma once

#include <QPointF>
#include <QString>

#include "ui/kit/Controls.h"

// The red bubble that points at a field of the registration page and says
// what is wrong with it, sized to its text.
class RegisterWarningView : public kit::View {
public:
    RegisterWarningView();
    explicit RegisterWarningView(const QRectF& frame);

    // Lays the bubble out for the text, its right edge and top at
    // mAligningPoint, and shows it.
    void showWarning(const QString& text);
    // Empties the label and hides the bubble.
    void hideWarning();

    kit::Label* mWarningLabel = nullptr;
    kit::ImageView* mBackgroundLeftView = nullptr;
    kit::ImageView* mBackgroundMiddleView = nullptr;
    kit::ImageView* mBackgroundRightView = nullptr;
    kit::ImageView* mLeftView = nullptr;
    kit::ImageView* mRightView = nullptr;
    kit::ImageView* mIconView = nullptr;
    QPointF mAligningPoint;

private:
    void build();
};
