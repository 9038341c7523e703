#pragma once

#include <QString>

#include <memory>

#include "ui/kit/Controls.h"

class KSAlertView;

class KSAlertViewDelegate {
public:
    virtual ~KSAlertViewDelegate() = default;
    virtual void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
        (void)alert;
        (void)index;
    }
};

// The modal alert over the window: optional title, a message of up to two
// lines, the confirm button (index 10) on the right and the cancel button
// (index 11) on the left or alone.
class KSAlertView : public std::enable_shared_from_this<KSAlertView> {
public:
    static constexpr int kConfirmIndex = 10;
    static constexpr int kCancelIndex = 11;

    KSAlertView(const QString& title, const QString& message, KSAlertViewDelegate* delegate,
                const QString& cancelTitle, const QString& confirmTitle);
    ~KSAlertView();

    void show();
    void hidden();
    void promptViewSelect(kit::Button& button);
    int tag() const { return mTag; }
    void setTag(int tag) { mTag = tag; }
    bool isShowing() const { return backgroudView != nullptr; }

    // The alerts on screen now, oldest first.
    static std::vector<std::shared_ptr<KSAlertView>> showing();

    KSAlertViewDelegate* mDelegate;
    QString mTitle;
    QString mCancelTitle;
    QString mConfirmTitle;
    QString mMsg;
    kit::ImageView* backgroudView = nullptr;
    kit::ImageView* promptImageView = nullptr;

private:
    int mTag = 0;
};
