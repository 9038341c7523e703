#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include "ui/kit/Controls.h"

class WBLogInAlertView;

class WBLogInAlertViewDelegate {
public:
    virtual ~WBLogInAlertViewDelegate() = default;
    virtual void logInAlertView(WBLogInAlertView& alertView, const QString& userID,
                                const QString& password) = 0;
};

// An alert with a user-name and a password field over the window: "登录"
// (index 1) hands both to the delegate and closes it, but only when
// neither is empty; "取消" (index 0) closes it.
class WBLogInAlertView : public std::enable_shared_from_this<WBLogInAlertView> {
public:
    static constexpr int kCancelIndex = 0;
    static constexpr int kLogInIndex = 1;

    WBLogInAlertView();
    ~WBLogInAlertView();
    WBLogInAlertView(const WBLogInAlertView&) = delete;
    WBLogInAlertView& operator=(const WBLogInAlertView&) = delete;

    void show();
    bool isShowing() const { return mView != nullptr; }
    void dismissWithClickedButtonIndex(int index, bool animated);

    kit::View* view() const { return mView; }
    kit::TextField* userIDTextField = nullptr;
    kit::TextField* passwordTextField = nullptr;
    kit::Button* cancelButton = nullptr;
    kit::Button* logInButton = nullptr;
    WBLogInAlertViewDelegate* delegate = nullptr;

private:
    void build();
    void close();

    QPointer<kit::View> mView;
};
