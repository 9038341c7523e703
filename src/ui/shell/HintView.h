#pragma once

#include <QString>

#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"

// A toast: a box with an optional title, a text and an optional right or
// wrong icon that fades in, stays for its time and fades out by itself.
class HintView : public kit::View {
public:
    static constexpr int kTypeRight = 227;
    static constexpr int kTypeWrong = 228;

    explicit HintView(const QRectF& frame) : kit::View(frame) {}

    void showHintInView(kit::View* view, const QString& title, const QString& text, double seconds,
                        int type);
    void showInView(kit::View* view, const QString& text, const std::string& background,
                    double seconds);
    double showTime = 0;
    kit::Label* textLabel = nullptr;
    kit::ImageView* iconView = nullptr;

private:
    void doHintViewAppearAnimation();
    void doHintViewDisappearAnimation();
    void dismissShow();
    kit::Timer mTimer;
};
