#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/account/RegisterWarningView.h"
#include "ui/account/TapArea.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TextFields.h"
#include "ui/shell/TwoLayerViewController.h"

// The page on which a new member registers: account (an e-mail address or
// a plain user name), nickname, password twice and the characters of a
// verification picture. Faults of a field show in a bubble beside it; after
// a registration the page remembers the account and offers to sign in.
class NetBoxRegisterViewController : public TwoLayerViewController, public KSAlertViewDelegate {
public:
    // The account types of the cloud client that this page produces.
    static constexpr int kTypeUnknown = 0;
    static constexpr int kTypeEmail = 1;
    static constexpr int kTypeName = 3;

    NetBoxRegisterViewController();
    ~NetBoxRegisterViewController() override;

    void viewDidLoad() override;
    void viewDidUnload() override;
    void addTitleBackground() override {}

    bool detectAccount();
    bool detectNickname();
    bool detectPassword();
    bool detectVerifyCode();
    static bool isEmailString(const QString& text);
    static bool isAccoutValid(const QString& text);
    static bool isNumberString(const QString& text);
    static bool isPhoneNumberString(const QString& text);
    static bool is147PhoneNumber(const QString& text);

    void getVerifyImage();
    void queryAccountIsAvailable();
    void queryPasswordIsAvailable();
    void sendVerifyCodeToMobile();
    void regist();
    void registerSuccessfulAct();
    void login();
    void exit(bool animated);
    void backgroundTab();
    // The keyboard's end frame is this high / the keyboard goes.
    void keyboardWillShow(double keyboardHeight);
    void keyboardWillHide();
    // The phone's keyboard in portrait. The kit draws none and tells no
    // keyboard notice: a field's editing brings it, and it goes when no
    // field of the form is edited any more.
    static constexpr double kKeyboardHeight = 216;

    // The cloud client's answers.
    void getImageVerificationRet(const std::optional<std::string>& picture,
                                 const std::optional<std::string>& verifyKey, int code);
    void queryIsAvailableAccountRet(int result, const std::string& account);
    void queryIsAvailablePasswordRet(int result, const std::string& password);
    void registerAccountRet(const std::optional<std::string>& userNewNo, int result,
                            std::uint32_t taskId);

    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // Whether the service's last answer refused the password (one flag for
    // every registration page).
    static bool& pwdValid();
    static constexpr std::uint64_t kMaxVerifyPicturePixels = 1u << 20;
    static constexpr int kSuccessAlertTag = 1;

    kit::TextField* mAccountField = nullptr;
    kit::TextField* mNickNameField = nullptr;
    kit::TextField* mPwd1Field = nullptr;
    kit::TextField* mPwd2Field = nullptr;
    kit::TextField* mVerifyCodeField = nullptr;
    TxtFieldBcakgrountView* mAccountBcakgrountView = nullptr;
    TxtFieldBcakgrountView* mNickNameBcakgrountView = nullptr;
    TxtFieldBcakgrountView* mPwd1BcakgrountView = nullptr;
    TxtFieldBcakgrountView* mPwd2BcakgrountView = nullptr;
    TxtFieldBcakgrountView* mVerifyCodeBcakgrountView = nullptr;
    RegisterWarningView* mAccountWarningView = nullptr;
    RegisterWarningView* mNickNameWarningView = nullptr;
    RegisterWarningView* mPwd1WarningView = nullptr;
    RegisterWarningView* mPwd2WarningView = nullptr;
    RegisterWarningView* mVerifyCodeWarningView = nullptr;
    int mAccountType = kTypeUnknown;
    std::optional<std::string> mVerifyKey;
    kit::View* mVerifyCodeView = nullptr;
    kit::ImageView* mVerifyCodeImageView = nullptr;
    kit::ActivityIndicator* mCodeActivityIndicator = nullptr;
    TapArea* mGetmVerifyCodeBtn = nullptr;
    kit::Button* mRegistBtn = nullptr;
    kit::Button* mRegistLBtn = nullptr;
    kit::Button* mBackButton = nullptr;
    kit::ScrollView* mScrollView = nullptr;
    std::uint32_t mRequestId = 0;

private:
    class Listener;
    void showAlert(const QString& message);
    void setRegistEnabled(bool enabled);
    void keyboardWillHideUnlessEditing();
    std::shared_ptr<Listener> mListener;
};
