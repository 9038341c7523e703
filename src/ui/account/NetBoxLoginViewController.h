#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/NotificationCenter.h"
#include "ui/account/TapArea.h"
#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TextFields.h"
#include "ui/shell/TwoLayerViewController.h"

struct User;

// The page on which the member signs in to the account that owns the cloud
// drive: name, password and, when the account service asks for one, the
// characters of a verification picture. A success stores the member, the
// drive record and the remembered account, pops the page and, 0.5 s later,
// posts the notification its opener waits for.
class NetBoxLoginViewController : public TwoLayerViewController {
public:
    // The verification states (isVerifyCodeReady).
    static constexpr int kNothingKnown = 0;
    static constexpr int kChecking = 1;
    static constexpr int kCodeReady = 11;
    static constexpr int kCheckNeeded = 12;
    static constexpr int kCheckFailed = 13;

    // Alert tags.
    static constexpr int kIllegalNameTag = 1;
    static constexpr int kEmptyFieldsTag = 2;
    static constexpr int kNoNetworkTag = 3;
    static constexpr int kLoginFailedTag = 4;
    static constexpr int kCheckFailedTag = 5;
    static constexpr int kEmptyCodeTag = 6;

    // viewTag: the tag the page's view takes as it loads, before anything
    // else (ScreenOpener::kSessionExpireSignInTag: opened after the service
    // expired the session).
    explicit NetBoxLoginViewController(int viewTag = 0);
    ~NetBoxLoginViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void addViewBackground() override;
    void addTitleBackground() override {}

    void login();
    void checkVerifyCode();
    void getVerifyCode();
    void doLoginWithUser(const QString& user, const QString& password, const QString& verifycode,
                         const std::optional<std::string>& verifykey);
    bool fillLoginInfo();
    // Fills the remembered account in and signs in with it, except on a page
    // opened after the session expired: there the person signs in.
    void tryAutoLogin();
    bool isAccountIllegal() const;
    static bool isAccountIllegal(const std::string& name);
    void setCodeViewHidden(bool hidden);
    void viewToucAbale(bool enabled);
    void backgroundTap();
    void nameBcakgrountViewTap();
    void passwordBcakgrountViewTap();
    void codeBcakgrountViewTap();
    void backBtnTap();
    void exit();
    static void sendMessage(int number);
    void onApplicationWillResignActive();

    // The cloud client's answers.
    void checkVerifyCodeRet(int result, const std::optional<std::string>& code,
                            const std::optional<std::string>& verifyKey, std::uint32_t taskId);
    void getVerifyCodeRet(const std::optional<std::string>& picture,
                          const std::optional<std::string>& verifyKey, int retCode,
                          std::uint32_t taskId);
    void loginRet(const std::shared_ptr<User>& user, int retCode, std::uint32_t taskId);

    // The message of a failed sign-in's alert.
    static QString loginFailureMessage(int retCode);
    // Why the member service's request of that task did not load, heard
    // just before its answer; empty for another task or none.
    QString loadFailureReason(std::uint32_t taskId);
    // The largest verification picture decoded, in pixels.
    static constexpr std::uint64_t kMaxVerifyPicturePixels = 1u << 20;

    kit::TextField* mNameTextField = nullptr;
    kit::TextField* mPasswordTextField = nullptr;
    kit::TextField* mVerifycodeTextField = nullptr;
    TxtFieldBcakgrountView* mNameBcakgrountView = nullptr;
    TxtFieldBcakgrountView* mPasswordBcakgrountView = nullptr;
    TxtFieldBcakgrountView* mCodeBcakgrountView = nullptr;
    kit::View* mVerifycodeView = nullptr;
    kit::ImageView* mVerifyImageView = nullptr;
    kit::ActivityIndicator* mCodeActivityIndicator = nullptr;
    TapArea* mGetmVerifyCodeBtn = nullptr;
    kit::Button* mBackButton = nullptr;
    kit::Button* mLoginButton = nullptr;
    kit::Button* mLoginBtn = nullptr;
    kit::ImageView* mBackgroundImageView = nullptr;

    int isVerifyCodeReady = kNothingKnown;
    bool isUserInfoReady = false;
    std::optional<std::string> mVerifyCode;
    std::optional<std::string> mVerifyKey;
    std::uint32_t mRequestId = 0;
    // The task and loader code of the last member request that did not load.
    std::pair<std::uint32_t, int> mLoadFailure{0, 0};

private:
    class Listener;
    void showAlert(const QString& title, const QString& message, int tag);
    void endEditing();
    // Gives the controls back after a press.
    void handBack();
    void stopObserving();
    std::shared_ptr<Listener> mListener;
    int mViewTag = 0;
    platform::NotificationCenter::Id mResignObserver = 0;
    // The name and password of the sign-in on its way.
    std::string mSignInName;
    std::string mSignInPassword;
};
