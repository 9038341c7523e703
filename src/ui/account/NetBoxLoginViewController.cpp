/*
 * Runs the sign-in page as a small state machine around asynchronous cloud requests. login() tests
 * the fields and then, by isVerifyCodeReady, signs in, waits for a check under way or starts one;
 * isUserInfoReady remembers that a press is waiting, so checkVerifyCodeRet can finish it. When the
 * service wants a picture, the press ends and the user types its characters and presses again.
 * Answers arrive through Listener, and mRequestId holds the latest request so that leaving the
 * page or the application can cancel it. loginRet stores a signed-in member before exit() pops the
 * page and posts the result.
 */
#include "ui/account/NetBoxLoginViewController.h"

#include <QLineEdit>

#include <utility>

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/member/UserCenterListener.h"
#include "platform/Log.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "services/ServiceNotifications.h"
#include "ui/account/VerifyPicture.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/KitNotifications.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"

using namespace kit;

namespace {

constexpr auto kMessageDelay = std::chrono::milliseconds(500);

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// A null field reads as empty text, which covers the time after viewDidUnload has cleared the
// pointers.
std::string text(const TextField* field) {
    return field ? field->text().toStdString() : std::string();
}

}  // namespace

// The cloud client keeps its observers; this one forwards to the page while
// the page lives and is cut off when it goes.
class NetBoxLoginViewController::Listener : public UserCenterListener {
public:
    explicit Listener(NetBoxLoginViewController* page) : mPage(page) {}
    void checkVerifyCodeRet(int result, const std::optional<std::string>& code,
                            const std::optional<std::string>& verifyKey, const std::any&,
                            std::uint32_t taskId) override {
        if (mPage) {
            mPage->checkVerifyCodeRet(result, code, verifyKey, taskId);
        }
    }
    void getVerifyCodeRet(const std::optional<std::string>& picture,
                          const std::optional<std::string>& verifyKey, int retCode, const std::any&,
                          std::uint32_t taskId) override {
        if (mPage) {
            mPage->getVerifyCodeRet(picture, verifyKey, retCode, taskId);
        }
    }
    void loginRet(const std::shared_ptr<User>& user, int retCode, const std::any&,
                  std::uint32_t taskId) override {
        if (mPage) {
            mPage->loginRet(user, retCode, taskId);
        }
    }
    // Just notes the failure. The answer handler for the same task picks it up through
    // loadFailureReason and decides what to show.
    void memberLoadFailed(int code, const std::any&, std::uint32_t taskId) override {
        if (mPage) {
            mPage->mLoadFailure = {taskId, code};
        }
    }
    // Not owned. The page's destructor sets it to null, after which the callbacks above do
    // nothing.
    NetBoxLoginViewController* mPage;
};

NetBoxLoginViewController::NetBoxLoginViewController(int viewTag)
    : mListener(std::make_shared<Listener>(this)), mViewTag(viewTag) {}

NetBoxLoginViewController::~NetBoxLoginViewController() {
    // The listener is shared with the cloud client and can outlive the page, so its pointer back
    // is cleared here; a late answer would otherwise reach a destroyed object.
    mListener->mPage = nullptr;
    stopObserving();
}

// Reached from both viewDidUnload and the destructor. An id of 0 means nothing is registered, so
// the second call does nothing.
void NetBoxLoginViewController::stopObserving() {
    if (mResignObserver != 0) {
        platform::NotificationCenter::defaultCenter().removeObserver(mResignObserver);
        mResignObserver = 0;
    }
}

void NetBoxLoginViewController::loadView() {
    auto* root = new View(QRectF(0, 0, 320, isTallScreen() ? 548 : 460));
    root->setBackgroundColor(Qt::transparent);
    // Lets the background image, which is flexible in width and height, follow the root view when
    // its size changes.
    root->setAutoresizesSubviews(true);
    setView(root);
}

void NetBoxLoginViewController::addViewBackground() {
    mBackgroundImageView = new ImageView(view()->bounds(), "bg.png");
    mBackgroundImageView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view()->addSubview(mBackgroundImageView);
}

void NetBoxLoginViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    // exit() reads this tag back from the view to recognise a page opened after an expired
    // session. A tag of 0 leaves the view's own value alone.
    if (mViewTag != 0) {
        view()->setTag(mViewTag);
    }
    setTitleLayerTitle(utf8("TavrelZandrovek"));
    // The callback captures this, so the id is kept for stopObserving() to end the registration
    // before the page goes.
    mResignObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kApplicationWillResignActiveNotification, nullptr,
        [this](const auto&) { onApplicationWillResignActive(); }, this);

    // The title buttons are centred by halving the height left over: in a title 44 high the 37
    // high back button starts at (44 - 37) / 2 = 3.5.
    const double titleHeight = titleLayerViewSize.height();
    mBackButton = new Button(QRectF(6, (titleHeight - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal.png", ControlState::Normal);
    mBackButton->setBackgroundImage("setting_back_hover.png", ControlState::Highlighted);
    mBackButton->addTarget([this](Button&) { backBtnTap(); });
    titleLayerView->addSubview(mBackButton);

    mLoginButton = new Button(QRectF(270, (titleHeight - 38) / 2, 38, 38));
    mLoginButton->setBackgroundImage("btn_login.png", ControlState::Normal);
    mLoginButton->setBackgroundImage("btn_login_h.png", ControlState::Highlighted);
    mLoginButton->setBackgroundImage("btn_login_d.png", ControlState::Disabled);
    mLoginButton->addTarget([this](Button&) { login(); });
    titleLayerView->addSubview(mLoginButton);

    // Added ahead of the fields and buttons so that they lie over it: a tap that misses them lands
    // here and ends the editing.
    auto* tapArea = new View(QRectF(0, 0, 320, contentLayerViewSize.height()));
    tapArea->setBackgroundColor(Qt::transparent);
    tapArea->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([this](auto&) { backgroundTap(); }));
    contentLayerView->addSubview(tapArea);

    // Builds the frame behind one text field. The wide form serves name and password; the narrow
    // one leaves room for the picture beside the code.
    auto backdrop = [](const QRectF& frame, bool wide, const std::string& icon, QSizeF iconSize) {
        auto* b = new TxtFieldBcakgrountView(frame);
        b->makeUIWithIcon();
        // The field lies inside the backdrop, so the backdrop passes
        // touches on to it.
        b->setUserInteractionEnabled(true);
        b->mHoverView->setImageName(wide ? "txtfield_hover.png" : "txtfield_s_hover.png");
        b->mNormalView->setImageName(wide ? "txtfield_normal.png" : "txtfield_s_normal.png");
        b->mNormalView->setFrame(wide ? QRectF(5.5, 6.5, 300, 40) : QRectF(5, 6.5, 198, 40));
        b->mIconView->setImageName(icon);
        // The size is set at the origin and the centre moved afterwards, so icons of different
        // heights share one middle line: the 23 by 12 icon runs from y 20 to 32, a 23 by 23 one
        // from 14.5 to 37.5.
        b->mIconView->setFrame(QRectF(QPointF(0, 0), iconSize));
        b->mIconView->setCenter(QPointF(50, 26));
        return b;
    };
    auto field = [](const QRectF& frame) {
        auto* f = new TextField(frame);
        f->setFont(Fonts::system(14));
        f->lineEdit()->setClearButtonEnabled(true);
        f->lineEdit()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return f;
    };

    mNameBcakgrountView = backdrop(QRectF(4.5, 5.5, 311, 53), true, "icon_user.png", {23, 23});
    contentLayerView->addSubview(mNameBcakgrountView);
    mNameTextField = field(QRectF(88, 0, 216, 51));
    mNameBcakgrountView->addSubview(mNameTextField);

    mPasswordBcakgrountView = backdrop(QRectF(4.5, 55.5, 311, 53), true, "icon_pwd.png", {23, 12});
    contentLayerView->addSubview(mPasswordBcakgrountView);
    mPasswordTextField = field(QRectF(88, 0, 216, 48));
    mPasswordTextField->setSecureTextEntry(true);
    mPasswordBcakgrountView->addSubview(mPasswordTextField);

    // Field, picture, spinner and tap areas of the code share this one parent, so
    // setCodeViewHidden shows or hides them together, and login() reads its hidden state to learn
    // whether a code must be typed.
    mVerifycodeView = new View(QRectF(0, 125.5, 320, 53));
    mVerifycodeView->setBackgroundColor(Qt::transparent);
    contentLayerView->addSubview(mVerifycodeView);
    mCodeBcakgrountView = backdrop(QRectF(4.5, 0, 211, 53), false, "icon_code.png", {23, 23});
    mVerifycodeView->addSubview(mCodeBcakgrountView);
    mVerifycodeTextField = field(QRectF(88, 0, 116, 51));
    mCodeBcakgrountView->addSubview(mVerifycodeTextField);
    auto* pictureFrame = new ImageView(QRectF(216, 6.5, 94, 39), "code_bg.png");
    mVerifycodeView->addSubview(pictureFrame);
    // Placed by its centre inside the picture frame: that frame's centre is (263, 26), so the 80
    // by 38 picture covers x 223 to 303 and y 7 to 45.
    mVerifyImageView = new ImageView(QRectF(0, 0, 80, 38));
    mVerifyImageView->setCenter(pictureFrame->center());
    mVerifycodeView->addSubview(mVerifyImageView);
    mCodeActivityIndicator = new ActivityIndicator(ActivityIndicator::Style::Gray);
    mCodeActivityIndicator->setCenter(mVerifyImageView->center());
    mVerifycodeView->addSubview(mCodeActivityIndicator);
    // Lies over the picture: a tap asks for a new one when the characters cannot be read.
    mGetmVerifyCodeBtn = new TapArea(QRectF(216, 5.5, 88, 40), [this] { getVerifyCode(); });
    mVerifycodeView->addSubview(mGetmVerifyCodeBtn);

    mLoginBtn = new Button(QRectF(8.25, 115.5, 303.5, 46.5));
    mLoginBtn->setBackgroundImage("login_l.png", ControlState::Normal);
    mLoginBtn->setBackgroundImage("login_l_h.png", ControlState::Highlighted);
    mLoginBtn->addTarget([this](Button&) { login(); });
    contentLayerView->addSubview(mLoginBtn);

    // The areas over the icons give the keyboard to their field; the
    // code's lies in the verification row and hides with it.
    contentLayerView->addSubview(
        new TapArea(QRectF(12, 12, 76, 50), [this] { nameBcakgrountViewTap(); }));
    contentLayerView->addSubview(
        new TapArea(QRectF(12, 71, 76, 50), [this] { passwordBcakgrountViewTap(); }));
    // 130 is a position in the content layer; less the row's own top of 125.5 it becomes 4.5
    // inside the row.
    mVerifycodeView->addSubview(
        new TapArea(QRectF(12, 130 - 125.5, 76, 50), [this] { codeBcakgrountViewTap(); }));

    // Ties a field to its backdrop: the highlight follows the editing, and the end of editing puts
    // the content layer back directly under the title.
    auto editing = [this](TextField* f, TxtFieldBcakgrountView* b) {
        f->onEditingBegan = [b] { b->setSelected(true); };
        f->onEditingEnded = [this, f, b] {
            b->setSelected(false);
            QRectF frame = contentLayerView->frame();
            frame.moveTopLeft(QPointF(0, titleLayerViewSize.height()));
            contentLayerView->setFrame(frame);
            // Leaving a filled name field starts the check ahead of the press, so its answer may
            // already be there when the user has typed the password.
            if (f == mNameTextField && !f->text().isEmpty()) {
                checkVerifyCode();
            }
        };
    };
    editing(mNameTextField, mNameBcakgrountView);
    editing(mPasswordTextField, mPasswordBcakgrountView);
    editing(mVerifycodeTextField, mCodeBcakgrountView);
    mNameTextField->onReturn = [this] { mPasswordTextField->becomeFirstResponder(); };
    // Return walks through the fields and signs in from the last visible one, which is the
    // password while the code row is hidden.
    mPasswordTextField->onReturn = [this] {
        if (!mVerifycodeView->isHidden()) {
            mVerifycodeTextField->becomeFirstResponder();
        } else {
            login();
        }
    };
    mVerifycodeTextField->onReturn = [this] { login(); };
    // A picture on show was fetched for the previous name, so a changed name hides the row until a
    // new check asks for one. QLineEdit emits textChanged for setText too, so fillLoginInfo has
    // the same effect.
    QObject::connect(mNameTextField->lineEdit(), &QLineEdit::textChanged,
                     [this](const QString&) { setCodeViewHidden(true); });

    setCodeViewHidden(true);
    // login() treats this state like a needed or failed check and asks the service before it signs
    // in.
    isVerifyCodeReady = kNothingKnown;
    isUserInfoReady = false;
    // Comes last because it may call login() at once, which reads the fields, the code row and the
    // state set above.
    tryAutoLogin();
}

void NetBoxLoginViewController::viewDidUnload() {
    stopObserving();
    // The views go with the unload, so the pointers are cleared and later answers can test them.
    // mSignInName and mSignInPassword stay, because loginRet still needs them for a sign-in on its
    // way.
    mNameTextField = mPasswordTextField = mVerifycodeTextField = nullptr;
    mNameBcakgrountView = mPasswordBcakgrountView = mCodeBcakgrountView = nullptr;
    mVerifycodeView = nullptr;
    mVerifyImageView = nullptr;
    mCodeActivityIndicator = nullptr;
    mGetmVerifyCodeBtn = nullptr;
    mBackButton = mLoginButton = mLoginBtn = nullptr;
    mBackgroundImageView = nullptr;
    TwoLayerViewController::viewDidUnload();
}

bool NetBoxLoginViewController::isAccountIllegal(const std::string& name) {
    // Works on bytes, so the bytes of a non-ASCII UTF-8 character, being 0x80 or above, are
    // refused as well. "a.b-1@x_y" passes and "a b" fails at the space. An empty name counts as
    // legal here; login() tests for that beforehand.
    for (unsigned char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '@' || c == '_';
        if (!allowed) {
            return true;
        }
    }
    return false;
}

bool NetBoxLoginViewController::isAccountIllegal() const {
    return isAccountIllegal(text(mNameTextField));
}

void NetBoxLoginViewController::showAlert(const QString& title, const QString& message, int tag) {
    auto alert = std::make_shared<KSAlertView>(title, message, nullptr, utf8("确定"), QString());
    alert->setTag(tag);
    alert->show();
}

void NetBoxLoginViewController::endEditing() {
    for (auto* f : {mNameTextField, mPasswordTextField, mVerifycodeTextField}) {
        // Fields not being edited are passed over, as are those already cleared by an unload.
        if (f && f->isEditing()) {
            f->resignFirstResponder();
        }
    }
}

void NetBoxLoginViewController::login() {
    if (!isViewLoaded()) {
        return;
    }
    // Withdrawn before the tests: a press refused by the field tests must not let a check still on
    // its way sign in with what was refused.
    isUserInfoReady = false;
    if (mNameTextField->text().isEmpty() || mPasswordTextField->text().isEmpty()) {
        showAlert(utf8("登录失败"), utf8("用户名密码不能为空"), kEmptyFieldsTag);
        return;
    }
    // The code is demanded just while its row is visible. With the row hidden, a code the service
    // handed out by itself may be used.
    if (!mVerifycodeView->isHidden() && mVerifycodeTextField->text().isEmpty()) {
        showAlert(utf8("登录失败"), utf8("验证码不能为空"), kEmptyCodeTag);
        return;
    }
    if (isAccountIllegal()) {
        showAlert(utf8("登录失败"), utf8("用户名中含有非法字符,请重新输入"), kIllegalNameTag);
        return;
    }
    // Set before endEditing(), since ending the name's editing can start a check, and
    // checkVerifyCodeRet signs in just when this flag is up.
    isUserInfoReady = true;
    endEditing();
    // A service the device has a route to (on the loopback, on a LAN
    // without a router) is asked whatever the network status: its answer,
    // or the failure to reach it, says more than 无可用网络 would.
    if (AppNetwork::getCurNetStatus() == 0 && !BpProtocolAdapter::hasRouteTo(BpService::Member)) {
        showAlert(utf8("登录失败"), utf8("无可用网络"), kNoNetworkTag);
        return;
    }
    // From here the controls stay locked until handBack() releases them, whichever answer ends the
    // press.
    showActivity();
    viewToucAbale(false);
    switch (isVerifyCodeReady) {
        case kChecking:
            // Nothing to send: the answer to the running check finds isUserInfoReady set and
            // continues the sign-in.
            break;
        case kCodeReady:
            // The code is read from its field in both cases, typed from a picture or filled in by
            // checkVerifyCodeRet; mVerifyKey is the key that came with it.
            doLoginWithUser(mNameTextField->text(), mPasswordTextField->text(),
                            mVerifycodeTextField->text(), mVerifyKey);
            break;
        // Nothing known, needed or failed: a fresh check goes first, and its answer leads on to
        // the sign-in, a picture or an alert.
        default:
            checkVerifyCode();
            break;
    }
}

void NetBoxLoginViewController::checkVerifyCode() {
    if (!mNameTextField || mNameTextField->text().isEmpty()) {
        return;
    }
    // A press during the request sees this state and waits instead of sending a second check.
    isVerifyCodeReady = kChecking;
    mRequestId = BpFeedBox::instance().checkVerifyCodeWithUser(text(mNameTextField), {}, mListener);
}

// Result 0 with both code and key lets the sign-in go ahead without a picture, result 1 asks for a
// picture, and anything else, including a 0 lacking code or key, is a failed check.
void NetBoxLoginViewController::checkVerifyCodeRet(int result,
                                                   const std::optional<std::string>& code,
                                                   const std::optional<std::string>& verifyKey,
                                                   std::uint32_t taskId) {
    // An answer to an older task leaves the id of the newer request in place, so that one can
    // still be cancelled.
    if (taskId == mRequestId) {
        mRequestId = 0;
    }
    // Read before the branches because the call also clears the noted failure, which must not
    // linger until a later answer.
    const QString reason = loadFailureReason(taskId);
    // The old pair is dropped whatever the result, so a key is not sent with a code from another
    // check.
    mVerifyKey.reset();
    mVerifyCode.reset();
    if (result == 0 && code && verifyKey) {
        isVerifyCodeReady = kCodeReady;
        mVerifyKey = verifyKey;
        mVerifyCode = code;
        // login() takes the code from this field in the ready state, so the service's code has to
        // be there even while the row is hidden.
        if (mVerifycodeTextField) {
            mVerifycodeTextField->setText(QString::fromStdString(*code));
        }
        // A press was waiting for this answer. Without one, the code and key are kept for the next
        // press.
        if (isUserInfoReady && mNameTextField) {
            doLoginWithUser(mNameTextField->text(), mPasswordTextField->text(),
                            QString::fromStdString(*mVerifyCode), mVerifyKey);
        }
    } else if (result == 1) {
        // Stays at needed until a readable picture arrives; getVerifyCodeRet then moves it on to
        // ready.
        isVerifyCodeReady = kCheckNeeded;
        getVerifyCode();
    } else {
        isVerifyCodeReady = kCheckFailed;
        // A check started by leaving the name field fails silently; the alert is for a user who
        // has pressed sign in. The next press checks again.
        if (isUserInfoReady) {
            handBack();
            showAlert(utf8("登录失败"), reason, kCheckFailedTag);
        }
    }
}

void NetBoxLoginViewController::getVerifyCode() {
    // The running spinner doubles as the mark of a picture request under way, so a second call
    // returns without asking. Whatever ends the request has to stop the spinner.
    if (!mCodeActivityIndicator || mCodeActivityIndicator->isAnimating()) {
        return;
    }
    mCodeActivityIndicator->startAnimating();
    mRequestId = BpFeedBox::instance().getVerifyCode({}, mListener);
    mGetmVerifyCodeBtn->setEnabled(false);
}

void NetBoxLoginViewController::getVerifyCodeRet(const std::optional<std::string>& picture,
                                                 const std::optional<std::string>& verifyKey,
                                                 int retCode, std::uint32_t taskId) {
    if (taskId == mRequestId) {
        mRequestId = 0;
    }
    // The view was unloaded while the picture was on its way, so there is nothing left to show it
    // in.
    if (!isViewLoaded() || !mCodeActivityIndicator) {
        return;
    }
    mCodeActivityIndicator->stopAnimating();
    mGetmVerifyCodeBtn->setEnabled(true);
    // A picture that does not decode (or is too large to) is no picture: the
    // user could not read a code from it.
    std::optional<QImage> image;
    if (retCode == 0 && picture && verifyKey) {
        // The limit is 1 << 20 = 1,048,576 pixels, as many as a 1024 by 1024 picture holds.
        image = VerifyPicture::decode(*picture, kMaxVerifyPicturePixels);
    }
    if (!image) {
        // State, key and row stay as they were, and the enabled tap area lets the user ask again.
        showAlert(QString(), utf8("获取验证码失败"), 0);
    } else {
        setCodeViewHidden(false);
        // Ready means here that the key is held; the characters are still to be typed, and login()
        // insists on them because the row is now visible.
        isVerifyCodeReady = kCodeReady;
        mVerifyKey = verifyKey;
        mVerifyImageView->setImage(*image);
    }
    // Runs for a failure as well as a picture. A waiting press ends here, since the user must be
    // able to type and press again.
    handBack();
}

void NetBoxLoginViewController::doLoginWithUser(const QString& user, const QString& password,
                                                const QString& verifycode,
                                                const std::optional<std::string>& verifykey) {
    // Copies of what is sent, kept until loginRet writes them as the remembered account.
    mSignInName = user.toStdString();
    mSignInPassword = password.toStdString();
    mRequestId = BpFeedBox::instance().login(mSignInName, mSignInPassword, verifycode.toStdString(),
                                             verifykey, {}, mListener);
}

QString NetBoxLoginViewController::loadFailureReason(std::uint32_t taskId) {
    // Taking the record empties it, so a failure is reported once at most. If task 7 failed and
    // the answer is for task 8, the result is empty and the record is gone. The test against 0
    // keeps the empty record {0, 0} from matching a task id of 0.
    const auto [failedTask, code] = std::exchange(mLoadFailure, {});
    return failedTask == taskId && taskId != 0 ? serviceFailureReason(code) : QString();
}

QString NetBoxLoginViewController::loginFailureMessage(int retCode) {
    // An empty text for other codes tells loginRet to fall back on the reason it has from the
    // loader: 2 has a message of its own, 3 has none.
    switch (retCode) {
        case 1:
            return utf8("验证码错误");
        case 2:
            return utf8("帐号或密码错误");
        case 4:
            return utf8("帐号不存在");
        case 9:
            return utf8("用户被锁定");
        default:
            return QString();
    }
}

void NetBoxLoginViewController::loginRet(const std::shared_ptr<User>& user, int retCode,
                                         std::uint32_t taskId) {
    if (taskId == mRequestId) {
        mRequestId = 0;
    }
    QString reason = loadFailureReason(taskId);
    if (reason.isEmpty()) {
        // The cloud steps after the member's hand on their loader's code.
        reason = serviceUnreachedReason(retCode);
    }
    // The code and key went out with this try, so the next press starts with a new check unless a
    // picture arrives first.
    isVerifyCodeReady = kCheckNeeded;
    mVerifyKey.reset();
    mVerifyCode.reset();
    // The texts the sign-in went out with: the fields may have gone with
    // the view, but a member the service signed in is kept all the same.
    const auto name = std::exchange(mSignInName, {});
    const auto password = std::exchange(mSignInPassword, {});
    // Both are required: a 0 without a member would leave nothing to store and is handled as a
    // failure.
    const bool signedIn = retCode == 0 && user;
    if (isViewLoaded() && mVerifycodeTextField) {
        mVerifycodeTextField->setText(QString());
        handBack();
        if (!signedIn) {
            // The service's own message wins; the loader's reason fills in when there is none.
            QString message = loginFailureMessage(retCode);
            showAlert(utf8("登录失败"), message.isEmpty() ? reason : message, kLoginFailedTag);
            // The service takes a picture's characters once: after any
            // failed try with the row shown, its picture is spent and a new
            // one comes, or the next try would use characters no longer
            // valid.
            if (retCode == 1 || !mVerifycodeView->isHidden()) {
                // A refused code brings a picture even if the row was hidden, as when the code had
                // come from the check itself. getVerifyCodeRet then shows the row.
                getVerifyCode();
            }
            return;
        }
    } else {
        // There are no controls to release, so just the waiting press is dropped. A failure ends
        // here without an alert; a success goes on to be stored.
        isUserInfoReady = false;
        if (!signedIn) {
            return;
        }
    }
    // Any result but 0 counts as a failed write, and the remembered account is then cleaned up
    // instead of being left in an uncertain state.
    if (BPSystem::writeAccountInfoToPlist(name, password) != 0) {
        BPSystem::cleanAccountInfoFromPlist();
    }
    // The member is set before exit(), which asks BPSystem::isLoged() to choose the message it
    // posts.
    BPSystem::setUser(user);
    BPSystem::writeUserInfoToPlist(user);
    BPSystem::writePondrelInfoToPlist(BpFeedBox::instance().getPondrel());
    exit();
}

bool NetBoxLoginViewController::fillLoginInfo() {
    auto account = BPSystem::loadAccountInfoFromPlist();
    // A record with either half empty is not used at all, so the fields are filled together or
    // left untouched.
    if (!account || account->first.empty() || account->second.empty()) {
        return false;
    }
    mNameTextField->setText(QString::fromStdString(account->first));
    mPasswordTextField->setText(QString::fromStdString(account->second));
    return true;
}

// fillLoginInfo() stands first in the condition, so the fields are filled after an expired session
// too; just the automatic press is held back.
void NetBoxLoginViewController::tryAutoLogin() {
    // The service has just ended the session: signed in again by itself
    // within a moment, the page left as the person saw it come, and the
    // pages that had shown the expiry stayed signed out.
    if (fillLoginInfo() && mViewTag != ScreenOpener::kSessionExpireSignInTag) {
        login();
    }
}

void NetBoxLoginViewController::setCodeViewHidden(bool hidden) {
    if (!mVerifycodeView) {
        return;
    }
    mVerifycodeView->setHidden(hidden);
    // The button drops by 65 to make room for the row, which ends at 125.5 + 53 = 178.5, 2 above
    // the button's lower place at 180.5.
    mLoginBtn->setFrame(QRectF(8.25, hidden ? 115.5 : 180.5, 303.5, 46.5));
}

void NetBoxLoginViewController::viewToucAbale(bool enabled) {
    // The back button is not among the controls locked here, so a sign-in under way can still be
    // given up.
    for (auto* f : {mNameTextField, mPasswordTextField, mVerifycodeTextField}) {
        if (f) {
            f->lineEdit()->setEnabled(enabled);
            f->setUserInteractionEnabled(enabled);
        }
    }
    for (auto* b : {mLoginButton, mLoginBtn}) {
        if (b) {
            b->setEnabled(enabled);
        }
    }
}

void NetBoxLoginViewController::backgroundTap() {
    endEditing();
}

void NetBoxLoginViewController::nameBcakgrountViewTap() {
    mNameTextField->becomeFirstResponder();
}

void NetBoxLoginViewController::passwordBcakgrountViewTap() {
    mPasswordTextField->becomeFirstResponder();
}

void NetBoxLoginViewController::codeBcakgrountViewTap() {
    mVerifycodeTextField->becomeFirstResponder();
}

void NetBoxLoginViewController::backBtnTap() {
    // The request is cancelled before leaving. With nobody signed in, exit() then posts the cancel
    // message.
    BpFeedBox::instance().cancel(mRequestId);
    mRequestId = 0;
    hideActivity();
    exit();
}

void NetBoxLoginViewController::exit() {
    // Settled before the pop, while the view and its tag can still be read: 3 when nobody is
    // signed in, 2 after a renewed expired session, 1 otherwise.
    int number = 1;
    if (!BPSystem::isLoged()) {
        number = 3;
    } else if (isViewLoaded() && view()->tag() == ScreenOpener::kSessionExpireSignInTag) {
        number = 2;
    }
    // Leaving drops the stack's hold on the page while this runs.
    auto self = weak_from_this().lock();
    // Without a navigation controller there is nothing to pop, but the message still goes out to
    // the opener.
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
    // The page may be gone by then: the post holds only the number.
    kit::performAfter(kMessageDelay, [number] { sendMessage(number); });
}

// Static, since the delayed call may come after the page is destroyed. A number outside 1 to 3
// posts nothing.
void NetBoxLoginViewController::sendMessage(int number) {
    const char* name = nullptr;
    switch (number) {
        case 1:
            name = kLoginSucceedMessage;
            break;
        case 2:
            name = kSessionExpireReloginSucceedMessage;
            break;
        case 3:
            name = kLoginCancelMessage;
            break;
        default:
            return;
    }
    platform::NotificationCenter::defaultCenter().post(name);
}

// Leaving the foreground gives up the request and the press behind it. A ready state is kept, so a
// picture already on show can still be answered afterwards.
void NetBoxLoginViewController::onApplicationWillResignActive() {
    BpFeedBox::instance().cancel(mRequestId);
    mRequestId = 0;
    // A check cancelled here will never answer: the next press starts a
    // new one instead of waiting for it.
    if (isVerifyCodeReady == kChecking) {
        isVerifyCodeReady = kCheckNeeded;
    }
    // Likewise a cancelled picture: its spinner would bar every new one.
    if (mCodeActivityIndicator && mCodeActivityIndicator->isAnimating()) {
        mCodeActivityIndicator->stopAnimating();
        mGetmVerifyCodeBtn->setEnabled(true);
    }
    handBack();
}

// Undoes the lock and the activity display that login() sets. It also runs with no press waiting,
// for example after a picture fetched by a tap.
void NetBoxLoginViewController::handBack() {
    // The press's sign-in is over, answered or not: a check that hands out
    // a code later (the name's end of editing) waits for the next press.
    isUserInfoReady = false;
    hideActivity();
    viewToucAbale(true);
}
