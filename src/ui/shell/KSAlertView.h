#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

#include "ui/kit/Controls.h"

class KSAlertView;

class KSAlertViewDelegate {
public:
    KSAlertViewDelegate() = default;
    // A copy is another delegate with a life of its own.
    KSAlertViewDelegate(const KSAlertViewDelegate&) {}
    KSAlertViewDelegate& operator=(const KSAlertViewDelegate&) { return *this; }
    virtual ~KSAlertViewDelegate() = default;
    virtual void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
        (void)alert;
        (void)index;
    }

private:
    friend class KSAlertViewDelegateRef;
    // Ends with the delegate: the alerts it was given see it gone.
    std::shared_ptr<char> mAlertLife = std::make_shared<char>();
};

// An alert's delegate, not owned: it reads as none once the delegate has
// been destroyed, so that an alert outliving its screen (popped under it)
// tells nobody.
class KSAlertViewDelegateRef {
public:
    KSAlertViewDelegateRef(KSAlertViewDelegate* delegate = nullptr) { *this = delegate; }
    KSAlertViewDelegateRef& operator=(KSAlertViewDelegate* delegate) {
        mPointer = delegate;
        mLife = delegate ? std::weak_ptr<char>(delegate->mAlertLife) : std::weak_ptr<char>();
        return *this;
    }
    KSAlertViewDelegate* get() const { return mLife.expired() ? nullptr : mPointer; }
    KSAlertViewDelegate* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const KSAlertViewDelegateRef& ref, std::nullptr_t) {
        return ref.get() == nullptr;
    }
    friend bool operator==(const KSAlertViewDelegateRef& ref, const KSAlertViewDelegate* other) {
        return ref.get() == other;
    }

private:
    KSAlertViewDelegate* mPointer = nullptr;
    std::weak_ptr<char> mLife;
};

// The modal alert over the window: optional title, a message of up to two
// lines, the confirm button (index 10) on the right and the cancel button
// (index 11) on the left or alone.
class KSAlertView : public std::enable_shared_from_this<KSAlertView> {
public:
    static constexpr int kConfirmIndex = 10;
    static constexpr int kCancelIndex = 11;
    // The buttons' top edge in the box, and the box's height, both for a
    // message of one line under a title.
    static constexpr double kButtonTop = 75;
    static constexpr double kBoxHeight = 132;

    KSAlertView(const QString& title, const QString& message, KSAlertViewDelegate* delegate,
                const QString& cancelTitle, const QString& confirmTitle);
    ~KSAlertView();

    void show();
    void hidden();
    void promptViewSelect(kit::Button& button);
    int tag() const { return mTag; }
    void setTag(int tag) { mTag = tag; }
    bool isShowing() const { return backgroudView != nullptr; }

    // The lines a message takes in the box, under a title or alone; more
    // than two are cut.
    static int messageLines(const QString& message, bool titled);

    // The alerts on screen now, oldest first.
    static std::vector<std::shared_ptr<KSAlertView>> showing();

    KSAlertViewDelegateRef mDelegate;
    QString mTitle;
    QString mCancelTitle;
    QString mConfirmTitle;
    QString mMsg;
    kit::ImageView* backgroudView = nullptr;
    kit::ImageView* promptImageView = nullptr;

private:
    int mTag = 0;
};
