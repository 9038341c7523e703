/*
 * Builds a scrolling registration form, checks its entries locally and sends them to BpFeedBox,
 * whose answers come back through one shared Listener. When a field's editing ends its detect
 * method runs, and regist() runs all of them in order before it sends anything. detectAccount sets
 * the account type that the requests carry, and a fetched picture brings the key that goes out
 * with the typed code. Answers can arrive after the view is unloaded, so each handler first tests
 * a view pointer that viewDidUnload clears. After success an alert leads off the page and, on
 * confirmation, to sign-in.
 */
#include "ui/account/NetBoxRegisterViewController.h"

#include <QLineEdit>

#include "cloud/box/BpFeedBox.h"
#include "cloud/member/UserCenterListener.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "ui/account/VerifyPicture.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/ScreenOpener.h"

using namespace kit;

namespace {

// Both ends of these ranges are allowed. The warnings insert the numbers themselves, but the
// nickname placeholder in viewDidLoad spells out 16, so a change of kNicknameMax needs a change
// there too.
constexpr int kNicknameMin = 2;
constexpr int kNicknameMax = 16;
constexpr int kPasswordMin = 6;
constexpr int kPasswordMax = 16;
// Both the visible size of the scroll view and its content size at rest, to which backgroundTab
// and keyboardWillHide return it.
constexpr QSizeF kFormSize(320, 416);
constexpr auto kLoginDelay = std::chrono::milliseconds(300);

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// A null field reads as an empty string, so callers need no test of their own. The result is
// UTF-8.
std::string text(const TextField* field) {
    return field ? field->text().toStdString() : std::string();
}

// Plain ranges instead of QChar::isLetter, which would also accept accented, Chinese and
// full-width letters.
bool isAsciiLetter(QChar c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(QChar c) {
    return c >= '0' && c <= '9';
}

// The pointer form of any_cast gives null on a type mismatch instead of throwing. Data that is not
// exactly a std::string, a const char* included, therefore comes out as an empty string.
std::string anyText(const std::any& data) {
    if (auto* s = std::any_cast<std::string>(&data)) {
        return *s;
    }
    return {};
}

}  // namespace

// Stands between the cloud client and the page, so that an answer can arrive after the page is
// gone. Requests are given the shared listener, not the page, and each callback does nothing once
// mPage is null. The two availability callbacks also unpack the text that was sent along with the
// question.
class NetBoxRegisterViewController::Listener : public UserCenterListener {
public:
    explicit Listener(NetBoxRegisterViewController* page) : mPage(page) {}
    void getImageVerificationRet(const std::optional<std::string>& picture,
                                 const std::optional<std::string>& verifyKey, int code,
                                 const std::any&, std::uint32_t) override {
        if (mPage) {
            mPage->getImageVerificationRet(picture, verifyKey, code);
        }
    }
    void queryIsAvailableAccountRet(int result, const std::any& userData, std::uint32_t) override {
        if (mPage) {
            mPage->queryIsAvailableAccountRet(result, anyText(userData));
        }
    }
    void queryIsAvailablePasswordRet(int result, const std::any& userData, std::uint32_t) override {
        if (mPage) {
            mPage->queryIsAvailablePasswordRet(result, anyText(userData));
        }
    }
    void registerAccountRet(const std::optional<std::string>& userNewNo, int result,
                            const std::any&, std::uint32_t taskId) override {
        if (mPage) {
            mPage->registerAccountRet(userNewNo, result, taskId);
        }
    }
    // Not owned. The page's destructor sets it to null.
    NetBoxRegisterViewController* mPage;
};

// Returns a reference, so callers assign through it. True makes detectPassword show the "too
// simple" warning; false lets it go on to the length checks.
bool& NetBoxRegisterViewController::pwdValid() {
    static bool flag = false;
    return flag;
}

NetBoxRegisterViewController::NetBoxRegisterViewController()
    : mListener(std::make_shared<Listener>(this)) {}

NetBoxRegisterViewController::~NetBoxRegisterViewController() {
    // The registration itself is not withdrawn; only its answer goes
    // unheard.
    mListener->mPage = nullptr;
    // The tasks posted when editing ends name this page as their owner. Left in the queue, they
    // would call keyboardWillHideUnlessEditing on a destroyed object.
    platform::RunLoop::main().cancelOwner(this);
}

void NetBoxRegisterViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(utf8("注册"));
    const double titleHeight = titleLayerViewSize.height();

    auto* titleTap = new View(QRectF(0, 0, 320, 44));
    titleTap->setBackgroundColor(Qt::transparent);
    titleTap->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([this](auto&) { backgroundTab(); }));
    titleLayerView->addSubview(titleTap);
    mBackButton = new Button(QRectF(6, (titleHeight - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal.png", ControlState::Normal);
    mBackButton->setBackgroundImage("setting_back_hover.png", ControlState::Highlighted);
    mBackButton->addTarget([this](Button&) { exit(true); });
    titleLayerView->addSubview(mBackButton);
    mRegistBtn = new Button(QRectF(270, (titleHeight - 38) / 2, 38, 38));
    mRegistBtn->setBackgroundImage("btn_login.png", ControlState::Normal);
    mRegistBtn->setBackgroundImage("btn_login_h.png", ControlState::Highlighted);
    mRegistBtn->setBackgroundImage("btn_login_d.png", ControlState::Disabled);
    mRegistBtn->addTarget([this](Button&) { regist(); });
    titleLayerView->addSubview(mRegistBtn);

    mScrollView = new ScrollView(QRectF(QPointF(0, 0), kFormSize));
    mScrollView->setContentSize(kFormSize);
    contentLayerView->addSubview(mScrollView);
    auto* tapArea = new View(QRectF(QPointF(0, 0), kFormSize));
    tapArea->setBackgroundColor(Qt::transparent);
    tapArea->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([this](auto&) { backgroundTab(); }));
    mScrollView->addSubview(tapArea);

    auto backdrop = [](const QRectF& frame, bool wide, const char* caption, double labelHeight) {
        auto* b = new TxtFieldBcakgrountView(frame);
        b->makeUIWithLabel();
        b->setUserInteractionEnabled(true);
        b->mHoverView->setImageName(wide ? "txtfield_hover.png" : "txtfield_s_hover.png");
        b->mNormalView->setImageName(wide ? "txtfield_normal.png" : "txtfield_s_normal.png");
        b->mNormalView->setFrame(wide ? QRectF(5.5, 6.5, 300, 40) : QRectF(5, 6.5, 198, 40));
        b->mLabelView->setFrame(QRectF(15, 0, 100, labelHeight));
        b->mLabelView->setText(utf8(caption));
        b->mLabelView->setFont(Fonts::system(14));
        return b;
    };
    auto field = [](const QRectF& frame, const char* placeholder) {
        auto* f = new TextField(frame);
        f->setFont(Fonts::system(14));
        f->setPlaceholder(utf8(placeholder));
        f->lineEdit()->setClearButtonEnabled(true);
        f->lineEdit()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return f;
    };

    // Row tops lie 50 apart, at 7, 57, 107 and 157, with the code row's container at 207. Each
    // backdrop is 53 high, so neighbours overlap by 3. A new row means moving the rows below it,
    // the bubble points and the large button.
    mAccountBcakgrountView = backdrop(QRectF(4.5, 7, 311, 53), true, "帐号", 51);
    mAccountField = field(QRectF(88, 0, 216, 51), "邮箱或者其他非纯数字用户名");
    mAccountBcakgrountView->addSubview(mAccountField);
    mNickNameBcakgrountView = backdrop(QRectF(4.5, 57, 311, 53), true, "昵称", 51);
    mNickNameField = field(QRectF(88, 0, 216, 53), "昵称不能超过16字符");
    mNickNameBcakgrountView->addSubview(mNickNameField);
    mPwd1BcakgrountView = backdrop(QRectF(4.5, 107, 311, 53), true, "密码", 51);
    mPwd1Field = field(QRectF(88, 0, 216, 53), "请输入密码");
    mPwd1Field->setSecureTextEntry(true);
    mPwd1BcakgrountView->addSubview(mPwd1Field);
    mPwd2BcakgrountView = backdrop(QRectF(4.5, 157, 311, 53), true, "确认密码", 53);
    mPwd2Field = field(QRectF(88, 0, 216, 53), "请确认密码");
    mPwd2Field->setSecureTextEntry(true);
    mPwd2BcakgrountView->addSubview(mPwd2Field);
    for (auto* b : {mAccountBcakgrountView, mNickNameBcakgrountView, mPwd1BcakgrountView,
                    mPwd2BcakgrountView}) {
        mScrollView->addSubview(b);
    }

    mVerifyCodeView = new View(QRectF(0, 207, 320, 53));
    mVerifyCodeView->setBackgroundColor(Qt::transparent);
    mScrollView->addSubview(mVerifyCodeView);
    mVerifyCodeBcakgrountView = backdrop(QRectF(4.5, 0, 211, 53), false, "验证码", 51);
    mVerifyCodeView->addSubview(mVerifyCodeBcakgrountView);
    mVerifyCodeField = field(QRectF(88, 0, 116, 51), "请输入验证码");
    mVerifyCodeBcakgrountView->addSubview(mVerifyCodeField);
    auto* pictureFrame = new ImageView(QRectF(216, 6.5, 94, 40), "code_bg.png");
    mVerifyCodeView->addSubview(pictureFrame);
    mVerifyCodeImageView = new ImageView(QRectF(0, 0, 93, 39));
    // The picture and its frame are both children of mVerifyCodeView, so the center carries over
    // without conversion: (216 + 47, 6.5 + 20) = (263, 26.5).
    mVerifyCodeImageView->setCenter(pictureFrame->center());
    mVerifyCodeImageView->setCornerRadius(2);
    mVerifyCodeImageView->setClipsToBounds(true);
    mVerifyCodeView->addSubview(mVerifyCodeImageView);
    mCodeActivityIndicator = new ActivityIndicator(ActivityIndicator::Style::Gray);
    mCodeActivityIndicator->setCenter(mVerifyCodeImageView->center());
    mVerifyCodeView->addSubview(mCodeActivityIndicator);
    mGetmVerifyCodeBtn = new TapArea(QRectF(216, 5.5, 88, 40), [this] { getVerifyImage(); });
    mVerifyCodeView->addSubview(mGetmVerifyCodeBtn);

    auto bubble = [this](QPointF aligning) {
        // The 40 by 40 frame is a placeholder that showWarning replaces, working from
        // mAligningPoint. Each point lies 12 above its row's top, as in 7 - 12 = -5 and 207 - 12 =
        // 195; x is 208 for the code row because its backdrop is narrower.
        auto* w = new RegisterWarningView(QRectF(0, 0, 40, 40));
        w->mAligningPoint = aligning;
        w->setHidden(true);
        mScrollView->addSubview(w);
        return w;
    };
    mAccountWarningView = bubble({308, -5});
    mNickNameWarningView = bubble({308, 45});
    mPwd1WarningView = bubble({308, 95});
    mPwd2WarningView = bubble({308, 145});
    mVerifyCodeWarningView = bubble({208, 195});

    mRegistLBtn = new Button(QRectF(8.25, 262, 303.5, 46.5));
    mRegistLBtn->setBackgroundImage("regist_l.png", ControlState::Normal);
    mRegistLBtn->setBackgroundImage("regist_l_h.png", ControlState::Highlighted);
    mRegistLBtn->addTarget([this](Button&) { regist(); });
    mScrollView->addSubview(mRegistLBtn);

    // Ties a field to its backdrop, its bubble, its check and the field that the Return key goes
    // to. A null next marks the last field, where Return submits the form.
    struct Row {
        TextField* field;
        TxtFieldBcakgrountView* backdrop;
        RegisterWarningView* bubble;
        std::function<bool()> rule;
        TextField* next;
    };
    const Row rows[] = {
        {mAccountField, mAccountBcakgrountView, mAccountWarningView,
         [this] { return detectAccount(); }, mNickNameField},
        {mNickNameField, mNickNameBcakgrountView, mNickNameWarningView,
         [this] { return detectNickname(); }, mPwd1Field},
        {mPwd1Field, mPwd1BcakgrountView, mPwd1WarningView, [this] { return detectPassword(); },
         mPwd2Field},
        {mPwd2Field, mPwd2BcakgrountView, mPwd2WarningView, [this] { return detectPassword(); },
         mVerifyCodeField},
        {mVerifyCodeField, mVerifyCodeBcakgrountView, mVerifyCodeWarningView,
         [this] { return detectVerifyCode(); }, nullptr},
    };
    for (const auto& row : rows) {
        auto* b = row.backdrop;
        auto* w = row.bubble;
        row.field->onEditingBegan = [this, b, w] {
            // Clears the highlight on all five rows first, so that one row at most is highlighted
            // whatever order the begin and end events come in.
            for (auto* each : {mAccountBcakgrountView, mNickNameBcakgrountView, mPwd1BcakgrountView,
                               mPwd2BcakgrountView, mVerifyCodeBcakgrountView}) {
                each->setSelected(false);
            }
            b->setSelected(true);
            w->hideWarning();
            keyboardWillShow(kKeyboardHeight);
        };
        // Copied because rows is a local array that is gone by the time the handlers run;
        // capturing row by reference would dangle.
        auto rule = row.rule;
        row.field->onEditingEnded = [this, b, rule] {
            // The result is dropped here: the rule is run for its bubble and for the query it may
            // send. regist() runs the rules again and does heed the results.
            rule();
            b->setSelected(false);
            // The Next key ends one field's editing before the next begins:
            // the keyboard goes only when, after that, no field is edited.
            platform::RunLoop::main().post([this] { keyboardWillHideUnlessEditing(); }, this);
        };
        if (row.next) {
            auto* next = row.next;
            row.field->onReturn = [next] { next->becomeFirstResponder(); };
        } else {
            row.field->onReturn = [this] { regist(); };
        }
    }
    // Has to follow the creation of mGetmVerifyCodeBtn and the indicator, because getVerifyImage
    // returns at once while the button is null.
    getVerifyImage();
}

// Clears the view pointers together, which lets one null test in a handler stand for the whole
// form. A view member added to the page belongs in this list too, or a late answer could reach it
// after the unload.
void NetBoxRegisterViewController::viewDidUnload() {
    mAccountField = mNickNameField = mPwd1Field = mPwd2Field = mVerifyCodeField = nullptr;
    mAccountBcakgrountView = mNickNameBcakgrountView = mPwd1BcakgrountView = nullptr;
    mPwd2BcakgrountView = mVerifyCodeBcakgrountView = nullptr;
    mAccountWarningView = mNickNameWarningView = mPwd1WarningView = nullptr;
    mPwd2WarningView = mVerifyCodeWarningView = nullptr;
    mVerifyCodeView = nullptr;
    mVerifyCodeImageView = nullptr;
    mCodeActivityIndicator = nullptr;
    mGetmVerifyCodeBtn = nullptr;
    mRegistBtn = mRegistLBtn = mBackButton = nullptr;
    mScrollView = nullptr;
    TwoLayerViewController::viewDidUnload();
}

bool NetBoxRegisterViewController::isEmailString(const QString& text) {
    // Whole text: something, "@", something, ".", then two or more
    // letters. The letters after the dot hold no dot, so that dot is the
    // last one; read so, the test takes one pass however long the text.
    if (text.contains('\n') || text.contains('\r') || text.contains(QChar(0x2028)) ||
        text.contains(QChar(0x2029))) {
        return false;
    }
    const qsizetype dot = text.lastIndexOf('.');
    if (dot < 0) {
        return false;
    }
    const qsizetype letters = text.size() - dot - 1;
    if (letters < 2) {
        return false;
    }
    for (qsizetype i = dot + 1; i < text.size(); ++i) {
        if (!isAsciiLetter(text[i])) {
            return false;
        }
    }
    // An "@" with at least one character before it and one between it and
    // the dot.
    for (qsizetype at = 1; at + 1 < dot; ++at) {
        if (text[at] == '@') {
            return true;
        }
    }
    return false;
}

// Accepts 4 to 60 ASCII letters and digits with at least one letter: "a123" passes, while "1234"
// and "a_123" do not.
bool NetBoxRegisterViewController::isAccoutValid(const QString& text) {
    if (text.size() < 4 || text.size() > 60) {
        return false;
    }
    bool letter = false;
    for (QChar c : text) {
        if (isAsciiLetter(c)) {
            letter = true;
        } else if (!isAsciiDigit(c)) {
            return false;
        }
    }
    return letter;
}

// Empty text is refused explicitly, since the loop would otherwise let it through.
bool NetBoxRegisterViewController::isNumberString(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (!isAsciiDigit(c)) {
            return false;
        }
    }
    return true;
}

bool NetBoxRegisterViewController::isPhoneNumberString(const QString& text) {
    return text.size() == 11 && isNumberString(text);
}

bool NetBoxRegisterViewController::is147PhoneNumber(const QString& text) {
    return isPhoneNumberString(text) && text.startsWith(QStringLiteral("147"));
}

// Besides checking, this sets mAccountType, which both the availability query and the registration
// send, so it has to run before either. The e-mail test comes first; a plain name cannot hold "@"
// or a dot, so the two kinds do not overlap. True means that the form of the text is right: the
// service's answer comes later and shows its own bubble. An empty field fails without a bubble.
bool NetBoxRegisterViewController::detectAccount() {
    mAccountWarningView->hideWarning();
    const QString account = mAccountField->text();
    if (account.isEmpty()) {
        return false;
    }
    if (isEmailString(account)) {
        mAccountType = kTypeEmail;
        // Makes up for an earlier picture request that failed or is still unanswered; with a
        // picture on show, no new one is fetched.
        if (!mVerifyCodeImageView->hasImage()) {
            getVerifyImage();
        }
    } else if (isAccoutValid(account)) {
        mAccountType = kTypeName;
    } else {
        mAccountWarningView->showWarning(utf8("用户名不合法"));
        return false;
    }
    queryAccountIsAvailable();
    return true;
}

// Accepts 2 to 16 inclusive and fails silently on an empty field. QString::size() counts UTF-16
// units, so a character outside the Basic Multilingual Plane, such as many emoji, counts as two.
bool NetBoxRegisterViewController::detectNickname() {
    mNickNameWarningView->hideWarning();
    const auto length = mNickNameField->text().size();
    if (length == 0) {
        return false;
    }
    if (length > kNicknameMax) {
        mNickNameWarningView->showWarning(utf8("昵称不能超过%1字符").arg(kNicknameMax));
        return false;
    }
    if (length < kNicknameMin) {
        mNickNameWarningView->showWarning(utf8("昵称不能少于%1字符").arg(kNicknameMin));
        return false;
    }
    return true;
}

// Looks at both password rows in one pass and hides both bubbles first, so an old mismatch warning
// goes once either row is corrected. The service is asked about the password once the two texts
// are equal.
bool NetBoxRegisterViewController::detectPassword() {
    mPwd1WarningView->hideWarning();
    mPwd2WarningView->hideWarning();
    const QString password = mPwd1Field->text();
    if (password.isEmpty()) {
        return false;
    }
    if (pwdValid()) {
        mPwd1WarningView->showWarning(utf8("密码太简单,请重新输入"));
    } else if (password.size() < kPasswordMin) {
        mPwd1WarningView->showWarning(utf8("密码长度不能低于%1字符").arg(kPasswordMin));
        return false;
    } else if (password.size() > kPasswordMax) {
        mPwd1WarningView->showWarning(utf8("密码长度不能超过%1字符").arg(kPasswordMax));
        return false;
    }
    const QString confirmation = mPwd2Field->text();
    if (confirmation.isEmpty()) {
        return true;
    }
    if (confirmation == password) {
        queryPasswordIsAvailable();
        return true;
    }
    mPwd2WarningView->showWarning(utf8("密码不一致"));
    return false;
}

bool NetBoxRegisterViewController::detectVerifyCode() {
    mVerifyCodeWarningView->hideWarning();
    if (mVerifyCodeField->text().isEmpty()) {
        mVerifyCodeWarningView->showWarning(utf8("验证码不能为空"));
        return false;
    }
    return true;
}

// Switches the tap area off until the answer arrives, so repeated taps do not pile up requests.
// detectAccount and registerAccountRet call this directly and are not held back by that.
void NetBoxRegisterViewController::getVerifyImage() {
    if (!mGetmVerifyCodeBtn) {
        return;
    }
    mGetmVerifyCodeBtn->setEnabled(false);
    mCodeActivityIndicator->startAnimating();
    BpFeedBox::instance().getImageVerification({}, mListener);
}

void NetBoxRegisterViewController::getImageVerificationRet(
    const std::optional<std::string>& picture, const std::optional<std::string>& verifyKey,
    int code) {
    if (!mGetmVerifyCodeBtn) {
        return;
    }
    // Comes before the result is looked at, so that after a failed request the user can tap for
    // another picture.
    mGetmVerifyCodeBtn->setEnabled(true);
    if (code == 0 && picture && verifyKey) {
        // A reply that is not a readable picture leaves the last one and
        // its key in place, as a failed request does.
        if (auto image = VerifyPicture::decode(*picture, kMaxVerifyPicturePixels)) {
            mVerifyCodeImageView->setImage(*image);
            // Changes together with the picture, so the key that regist() sends belongs to the
            // picture on show.
            mVerifyKey = verifyKey;
        }
    }
    mCodeActivityIndicator->stopAnimating();
}

// The account goes out twice: once as the question and once as user data, which comes back with
// the answer and tells which text was judged.
void NetBoxRegisterViewController::queryAccountIsAvailable() {
    const std::string account = text(mAccountField);
    BpFeedBox::instance().queryIsAvailableAccount(account, mAccountType, account, mListener);
}

// An answer counts while the field still holds the text that was asked about. If "anna1" was sent
// and the field now reads "anna12", the answer is dropped, as its warning would sit beside the
// wrong name. Zero needs no action, because detectAccount hid the bubble before asking.
void NetBoxRegisterViewController::queryIsAvailableAccountRet(int result,
                                                              const std::string& account) {
    if (!mAccountField || account != text(mAccountField) || result == 0) {
        return;
    }
    mAccountWarningView->showWarning(result == 1001 ? utf8("用户名已存在")
                                                    : utf8("用户名错误,请重新输入"));
}

// Drops the previous verdict before asking, so that an earlier refusal is not held against the new
// password while the answer is pending.
void NetBoxRegisterViewController::queryPasswordIsAvailable() {
    pwdValid() = false;
    const std::string password = text(mPwd1Field);
    BpFeedBox::instance().queryIsAvailablePassword(password, password, mListener);
}

void NetBoxRegisterViewController::queryIsAvailablePasswordRet(int result,
                                                               const std::string& password) {
    pwdValid() = true;
    if (!mPwd1Field || text(mPwd1Field) != password) {
        return;
    }
    if (result == 2001) {
        mPwd1WarningView->showWarning(utf8("密码太简单,请重新输入"));
        platform::logf("registration: the service finds the password too simple");
    } else if (result == 0) {
        pwdValid() = false;
    }
}

void NetBoxRegisterViewController::sendVerifyCodeToMobile() {
    BpFeedBox::instance().sendVerifyCodeToMobile(text(mAccountField), {}, mListener);
}

// The checks stop at the first failure, so later fields are not looked at until the earlier ones
// pass. detectAccount comes first because the type test below and the request rely on the
// mAccountType it sets.
void NetBoxRegisterViewController::regist() {
    if (!isViewLoaded()) {
        return;
    }
    backgroundTab();
    if (!detectAccount() || !detectNickname() || !detectPassword() || !detectVerifyCode()) {
        return;
    }
    if (mAccountType != kTypeEmail && mAccountType != kTypeName) {
        return;
    }
    // Both buttons stay off and the activity display stays up until registerAccountRet undoes
    // them, so a return path added there has to do the same while the view is loaded.
    setRegistEnabled(false);
    showActivity();
    mRequestId = BpFeedBox::instance().registerAccount(
        text(mAccountField), text(mPwd1Field), text(mNickNameField), mAccountType,
        text(mVerifyCodeField), mVerifyKey, {}, mListener);
}

// Two buttons start the same registration, so they are switched together.
void NetBoxRegisterViewController::setRegistEnabled(bool enabled) {
    mRegistBtn->setEnabled(enabled);
    mRegistLBtn->setEnabled(enabled);
}

// Passes no delegate, so closing this alert does not reach KSAlertViewClickedButtonAtIndex.
void NetBoxRegisterViewController::showAlert(const QString& message) {
    auto alert =
        std::make_shared<KSAlertView>(QString(), message, nullptr, utf8("确定"), QString());
    alert->show();
}

void NetBoxRegisterViewController::registerAccountRet(const std::optional<std::string>&, int result,
                                                      std::uint32_t taskId) {
    // Done ahead of the view test, so the finished request is forgotten even when the view is
    // already unloaded.
    if (taskId == mRequestId) {
        mRequestId = 0;
    }
    if (!mRegistBtn) {
        return;
    }
    // Codes that concern one field show in that field's bubble and the rest in an alert. Each case
    // breaks out to the two lines after the switch that free the form again; a return inside a
    // case would leave the buttons off.
    switch (result) {
        case 0:
        // Handled exactly as 0: the account is stored and sign-in is offered.
        case 4010:
            registerSuccessfulAct();
            break;
        case 1:
            showAlert(utf8("注册失败(参数缺失),请重试"));
            break;
        case 2:
        case 9:
            showAlert(utf8("服务器忙,请稍后重试"));
            break;
        case 3:
            showAlert(utf8("注册失败,已超过ip次数限制"));
            break;
        case 4001:
            mAccountWarningView->showWarning(utf8("用户名不合法"));
            break;
        case 4002:
            mAccountWarningView->showWarning(utf8("用户名已被注册"));
            break;
        case 4003:
            mPwd1WarningView->showWarning(utf8("密码太简单,请重新输入"));
            break;
        case 4005:
            mNickNameWarningView->showWarning(utf8("昵称不可用,请重新输入"));
            break;
        case 4006:
            mVerifyCodeWarningView->showWarning(utf8("验证码错误"));
            // Replaces the picture after a wrong code, so the next attempt goes with a new picture
            // and key once they arrive.
            getVerifyImage();
            break;
        default:
            showAlert(utf8("注册失败,请重试"));
            break;
    }
    setRegistEnabled(true);
    hideActivity();
}

// Reads the account and password from the fields, so it needs the view loaded, which
// registerAccountRet has tested. A nonzero result from the write counts as failure and has the
// stored account information cleaned. The tag lets the click handler recognise this alert.
void NetBoxRegisterViewController::registerSuccessfulAct() {
    if (BPSystem::writeAccountInfoToPlist(text(mAccountField), text(mPwd1Field)) != 0) {
        BPSystem::cleanAccountInfoFromPlist();
    }
    auto alert = std::make_shared<KSAlertView>(QString(), utf8("注册成功,是否登录"), this,
                                               utf8("取消"), utf8("确定"));
    alert->setTag(kSuccessAlertTag);
    alert->show();
}

// Either button leaves the page; the confirm button also opens sign-in after kLoginDelay.
void NetBoxRegisterViewController::KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) {
    if (alert.tag() != kSuccessAlertTag) {
        return;
    }
    // Leaving drops the stack's hold on the page while this runs.
    auto self = weak_from_this().lock();
    // Fetched before exit(), which takes the page off this stack.
    auto* nav = navigationController();
    exit(false);
    if (index == KSAlertView::kConfirmIndex && nav) {
        // The page is off the stack by then: the sign-in page goes on the
        // stack it left, while that stack lives.
        std::weak_ptr<ViewController> stack = nav->weak_from_this();
        // Captures the stack weakly and the page not at all, since the page may be destroyed
        // within the 300 ms. If the stack is gone too, held is null, the dynamic_cast yields null
        // and nothing opens.
        kit::performAfter(kLoginDelay, [stack] {
            auto held = stack.lock();
            auto* opener = ScreenOpener::current();
            if (auto* nav = dynamic_cast<NavigationController*>(held.get()); nav && opener) {
                opener->openSignIn(*nav, 0);
            }
        });
    }
}

// Opens sign-in on top of this page at once, whereas the alert's path takes the page off the stack
// first.
void NetBoxRegisterViewController::login() {
    if (auto* nav = navigationController()) {
        if (auto* opener = ScreenOpener::current()) {
            opener->openSignIn(*nav, 0);
        }
    }
}

// Pops only while this page is on top, so a repeated call cannot remove another page.
void NetBoxRegisterViewController::exit(bool animated) {
    auto* nav = navigationController();
    if (nav && nav->topViewController() == this) {
        nav->popViewController(animated);
    }
}

// Ends editing and puts the form back at its top. The scroll view's null test covers the fields as
// well, because they are created and cleared along with it.
void NetBoxRegisterViewController::backgroundTab() {
    if (!mScrollView) {
        return;
    }
    mScrollView->setContentOffset(QPointF(0, 0), false);
    mScrollView->setContentSize(kFormSize);
    for (auto* f : {mAccountField, mNickNameField, mPwd1Field, mPwd2Field, mVerifyCodeField}) {
        if (f->isEditing()) {
            f->resignFirstResponder();
        }
    }
}

// Lengthens the content so the lower rows can be scrolled clear of the keyboard: 416 + 216 = 632.
void NetBoxRegisterViewController::keyboardWillShow(double keyboardHeight) {
    if (mScrollView) {
        mScrollView->setContentSize(QSizeF(0, kFormSize.height() + keyboardHeight));
    }
}

// Runs from the run loop after a field's editing ends. Going from account to nickname, the
// nickname is already being edited by then, so the form stays lengthened. The null test covers an
// unload between posting and running.
void NetBoxRegisterViewController::keyboardWillHideUnlessEditing() {
    for (auto* f : {mAccountField, mNickNameField, mPwd1Field, mPwd2Field, mVerifyCodeField}) {
        if (f == nullptr || f->isEditing()) {
            return;
        }
    }
    keyboardWillHide();
}

void NetBoxRegisterViewController::keyboardWillHide() {
    if (mScrollView) {
        mScrollView->setContentOffset(QPointF(0, 0), false);
        mScrollView->setContentSize(kFormSize);
    }
}
