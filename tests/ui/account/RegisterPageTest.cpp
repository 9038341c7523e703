#include <QFontMetricsF>

#include "cloud/User.h"
#include "cloud/Util.h"
#include "ui/account/AccountFixture.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/account/NetBoxRegisterViewController.h"

using namespace std::chrono_literals;
using account_testing::AccountFixture;

namespace {

using RegisterPage = NetBoxRegisterViewController;

class RegisterPageTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        // The flag is static and outlives the page, so a weak answer seen in one test would
        // otherwise change what detectPassword returns in the next.
        RegisterPage::pwdValid() = false;
    }
    // Returns only after the picture indicator has stopped, because callers go on to read the key
    // and image straight away. The wait uses EXPECT, since ASSERT needs a function returning void.
    std::shared_ptr<RegisterPage> open() {
        auto page = std::make_shared<RegisterPage>();
        nav->pushViewController(page, false);
        kit::settle();
        // The first picture arrives.
        EXPECT_TRUE(waitFor([&] { return !page->mCodeActivityIndicator->isAnimating(); }));
        return page;
    }
    // A hidden view counts as no message whatever text its label holds. The null string compares
    // equal to the empty texts in the tables, so "" there means that no message may be visible.
    static QString bubble(RegisterWarningView* view) {
        return view->isHidden() ? QString() : view->mWarningLabel->text();
    }
    // The counter keeps names apart within one run and the process id keeps runs apart: the first
    // call with "taken" in process 500 gives "taken1x500". The "x" matters, as counter 1 with
    // process 23 would otherwise read the same as counter 12 with process 3.
    static std::string unique(const char* stem) {
        static int next = 0;
        return std::string(stem) + std::to_string(++next) + "x" + std::to_string(::getpid());
    }
    // Sets nothing but the texts and lets the page settle. A caller that reuses a page for several
    // cases must reset pwdValid itself.
    void fill(RegisterPage& page, const QString& account, const QString& nick, const QString& pw1,
              const QString& pw2, const QString& code) {
        page.mAccountField->setText(account);
        page.mNickNameField->setText(nick);
        page.mPwd1Field->setText(pw1);
        page.mPwd2Field->setText(pw2);
        page.mVerifyCodeField->setText(code);
        kit::settle();
    }
    // The code belongs to the key held at this moment, so it has to be read again after each new
    // picture. Without a key the result is an empty string.
    std::string pictureCode(const RegisterPage& page) {
        return page.mVerifyKey ? codeOf(*page.mVerifyKey) : std::string();
    }
};

// Plain names pass from 4 to 60 characters but not when made of digits alone, and an empty field
// fails without a message. Addresses are not bound by the 60: the row with 10000 "@" signs passes
// as an email, while 10000 letters fail as a name. The row with a line break shows that the whole
// text has to match, not just its first line.
TEST_F(RegisterPageTest, AccountRule) {
    struct Case {
        QString account;
        bool passes;
        int type;
        const char* bubble;
    } cases[] = {
        {"", false, RegisterPage::kTypeUnknown, ""},
        {"abc", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {"abcd", true, RegisterPage::kTypeName, ""},
        {"1234", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {QString(60, 'a'), true, RegisterPage::kTypeName, ""},
        {QString(61, 'a'), false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {"me@example.org", true, RegisterPage::kTypeEmail, ""},
        {"me@example.c", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {"@example.org", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {"me@.org", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {"me@a.b.org", true, RegisterPage::kTypeEmail, ""},
        {"me@example.org\nx", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD123"), false, RegisterPage::kTypeUnknown,
         "用户名不合法"},
        {QString::fromUtf8("ab\U0001F600cd"), false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {QString("ab") + QChar(0x07) + "cd", false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {QString(10000, 'a'), false, RegisterPage::kTypeUnknown, "用户名不合法"},
        {QString(10000, '@') + ".org", true, RegisterPage::kTypeEmail, ""},
    };
    auto page = open();
    for (const auto& c : cases) {
        // Without this reset a refused row could still show the type left by the row before it. A
        // refusal therefore has to end with kTypeUnknown, whether detectAccount writes it or
        // leaves it alone.
        page->mAccountType = RegisterPage::kTypeUnknown;
        page->mAccountField->setText(c.account);
        // Cutting the text to 20 characters keeps a failure message readable for the rows of
        // 10000.
        EXPECT_EQ(page->detectAccount(), c.passes) << c.account.left(20).toStdString();
        EXPECT_EQ(page->mAccountType, c.type) << c.account.left(20).toStdString();
        // Read straight after the call, with no waiting in between, so this is the verdict of the
        // local rule and not an answer from the service.
        EXPECT_EQ(bubble(page->mAccountWarningView), QString::fromUtf8(c.bubble))
            << c.account.left(20).toStdString();
    }
}

TEST_F(RegisterPageTest, NicknameAndPasswordRules) {
    auto page = open();
    // Both limits are inclusive, 2 and 16, and count characters rather than bytes: the
    // two-character Chinese name passes at the lower limit although it takes six bytes in UTF-8.
    struct Nick {
        QString nick;
        bool passes;
        const char* bubble;
    } nicks[] = {
        {"", false, ""},
        {"a", false, "昵称不能少于2字符"},
        {"ab", true, ""},
        {QString(16, 'n'), true, ""},
        {QString(17, 'n'), false, "昵称不能超过16字符"},
        {QString::fromUtf8("小明"), true, ""},
        {QString(10000, QChar(0x05D0)), false, "昵称不能超过16字符"},
    };
    for (const auto& c : nicks) {
        page->mNickNameField->setText(c.nick);
        EXPECT_EQ(page->detectNickname(), c.passes) << c.nick.left(20).toStdString();
        EXPECT_EQ(bubble(page->mNickNameWarningView), QString::fromUtf8(c.bubble));
    }
    // The first password must have 6 to 16 characters. An empty confirmation is accepted, and a
    // differing one is reported at the second field, not the first.
    struct Password {
        QString pw1;
        QString pw2;
        bool passes;
        const char* bubble1;
        const char* bubble2;
    } passwords[] = {
        {"", "", false, "", ""},
        {"12345", "", false, "密码长度不能低于6字符", ""},
        {"123456", "", true, "", ""},
        {QString(16, 'p'), "", true, "", ""},
        {QString(17, 'p'), "", false, "密码长度不能超过16字符", ""},
        {"secret-1", "secret-2", false, "", "密码不一致"},
        {"secret-1", "secret-1", true, "", ""},
    };
    for (const auto& c : passwords) {
        // A raised flag would spoil the length rows: as the next test shows, a short password with
        // an empty confirmation then passes, so "12345" would no longer fail.
        RegisterPage::pwdValid() = false;
        page->mPwd1Field->setText(c.pw1);
        page->mPwd2Field->setText(c.pw2);
        EXPECT_EQ(page->detectPassword(), c.passes) << c.pw1.toStdString();
        EXPECT_EQ(bubble(page->mPwd1WarningView), QString::fromUtf8(c.bubble1));
        EXPECT_EQ(bubble(page->mPwd2WarningView), QString::fromUtf8(c.bubble2));
    }
}

TEST_F(RegisterPageTest, AWeakPasswordAnswerIsRememberedUntilAGoodOne) {
    cloud_testing::standInPost(*sStandIn, "/_account/weak", {{"password", "123456"}});
    auto page = open();
    page->mPwd1Field->setText("123456");
    page->mPwd2Field->setText("123456");
    // The local rules accept the password at once. That it is weak becomes known only with the
    // answer awaited below.
    EXPECT_TRUE(page->detectPassword());
    ASSERT_TRUE(waitFor([&] { return !page->mPwd1WarningView->isHidden(); }));
    EXPECT_EQ(bubble(page->mPwd1WarningView), QString::fromUtf8("密码太简单,请重新输入"));
    // Despite its name, the flag is true when the service has called the password too weak.
    EXPECT_TRUE(RegisterPage::pwdValid());
    // The next rule says so again, but passes with an empty or equal
    // confirmation; an equal one asks again.
    page->mPwd1Field->setText("abc");
    page->mPwd2Field->setText("");
    // "abc" is below the minimum of six characters, yet the call passes and shows the
    // weak-password text: a raised flag is considered before the length.
    EXPECT_TRUE(page->detectPassword());
    EXPECT_EQ(bubble(page->mPwd1WarningView), QString::fromUtf8("密码太简单,请重新输入"));
    page->mPwd1Field->setText("Better 42!");
    page->mPwd2Field->setText("Better 42!");
    // Counted before the check, so that the request it sends shows up as an increase.
    const auto checks = requestsTo("/register");
    EXPECT_TRUE(page->detectPassword());
    // The flag is already down when the call returns, before any answer has been waited for.
    EXPECT_FALSE(RegisterPage::pwdValid());
    // The answer 0 for the password in the field clears the flag again.
    ASSERT_TRUE(waitFor([&] { return requestsTo("/register") > checks; }));
    waitFor([] { return false; }, 300ms);
    EXPECT_FALSE(RegisterPage::pwdValid());
    page->mPwd2Field->setText("");
    // With the flag down, the ten-character password passes on length alone, the empty
    // confirmation is accepted and the old warning is gone.
    EXPECT_TRUE(page->detectPassword());
    EXPECT_TRUE(page->mPwd1WarningView->isHidden());
}

TEST_F(RegisterPageTest, TakenAccountsAreToldAndStaleAnswersIgnored) {
    const auto taken = unique("taken") + "@example.org";
    addAccount(taken, "pw", "80001");
    auto page = open();
    page->mAccountField->setText(QString::fromStdString(taken));
    // A taken address still passes here, because the call returns before the service has answered.
    // The warning comes with the answer.
    EXPECT_TRUE(page->detectAccount());
    ASSERT_TRUE(waitFor([&] { return !page->mAccountWarningView->isHidden(); }));
    EXPECT_EQ(bubble(page->mAccountWarningView), QString::fromUtf8("用户名已存在"));
    // An answer for a text no longer in the field changes nothing.
    page->mAccountWarningView->hideWarning();
    // The handler is called directly with the text the question was about. It must match the field
    // before the code is acted on, or a slow answer would put a warning on a newer entry.
    page->queryIsAvailableAccountRet(1001, "someone-else@example.org");
    EXPECT_TRUE(page->mAccountWarningView->isHidden());
    page->mAccountField->setText(QString::fromStdString(taken));
    // The same handler with the matching text does show a bubble, which proves that the silence
    // above came from the text.
    page->queryIsAvailableAccountRet(7, taken);
    EXPECT_EQ(bubble(page->mAccountWarningView), QString::fromUtf8("用户名错误,请重新输入"));
    // A plain name sends no availability request at all.
    const auto before = requestsTo("/register");
    page->mAccountField->setText("plainname1");
    EXPECT_TRUE(page->detectAccount());
    kit::settle();
    EXPECT_EQ(requestsTo("/register"), before);
}

TEST_F(RegisterPageTest, EveryAnswerCodeHasItsPlace) {
    // Each row has either an alert text or a bubble, with the other pointer null. Pointers to
    // members let the table be written before a page exists.
    struct Case {
        int code;
        const char* alert;
        RegisterWarningView* RegisterPage::*bubble;
        const char* text;
    } cases[] = {
        {1, "注册失败(参数缺失),请重试", nullptr, ""},
        {2, "服务器忙,请稍后重试", nullptr, ""},
        {9, "服务器忙,请稍后重试", nullptr, ""},
        {3, "注册失败,已超过ip次数限制", nullptr, ""},
        {4001, nullptr, &RegisterPage::mAccountWarningView, "用户名不合法"},
        {4002, nullptr, &RegisterPage::mAccountWarningView, "用户名已被注册"},
        {4003, nullptr, &RegisterPage::mPwd1WarningView, "密码太简单,请重新输入"},
        {4005, nullptr, &RegisterPage::mNickNameWarningView, "昵称不可用,请重新输入"},
        {4006, nullptr, &RegisterPage::mVerifyCodeWarningView, "验证码错误"},
        {4004, "注册失败,请重试", nullptr, ""},
        {-1, "注册失败,请重试", nullptr, ""},
    };
    auto page = open();
    for (const auto& c : cases) {
        // Puts the page into the state of a registration under way, so that the checks below prove
        // the handler itself enables the buttons and removes the indicator.
        page->mRegistBtn->setEnabled(false);
        page->mRegistLBtn->setEnabled(false);
        page->showActivity();
        const auto pictures = requestsTo("/verify");
        page->registerAccountRet(std::nullopt, c.code, 0);
        EXPECT_TRUE(page->mRegistBtn->isEnabled()) << c.code;
        EXPECT_TRUE(page->mRegistLBtn->isEnabled()) << c.code;
        EXPECT_EQ(page->mActivityIndicator, nullptr) << c.code;
        if (c.alert) {
            ASSERT_NE(lastAlert(), nullptr) << c.code;
            EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8(c.alert)) << c.code;
            EXPECT_EQ(lastAlert()->mTitle, QString()) << c.code;
            EXPECT_EQ(lastAlert()->mCancelTitle, QString::fromUtf8("确定")) << c.code;
            // Nobody is told when such an alert is closed, unlike the success alert, whose
            // delegate goes on to sign in.
            EXPECT_EQ(lastAlert()->mDelegate, nullptr) << c.code;
            // Clears the way for the next row: lastAlert must not find an old alert, and the
            // bubble rows require that there is none.
            dismissAlerts();
        } else {
            EXPECT_TRUE(alerts().empty()) << c.code;
            EXPECT_EQ(bubble((*page).*(c.bubble)), QString::fromUtf8(c.text)) << c.code;
            ((*page).*(c.bubble))->hideWarning();
        }
        // A wrong code also makes the page request one new picture, counted from just before the
        // answer.
        if (c.code == 4006) {
            ASSERT_TRUE(waitFor([&] { return requestsTo("/verify") == pictures + 1; }));
        }
    }
}

// The right edge stays at 208 and the bubble grows to the left. For a text 100 wide, W is 142: the
// frame starts at 66, the label covers 30 to 130, and the background pieces run from 16 to 63, 63
// to 79 and 79 to 126, with the right piece from 126 to 142, so they join without gaps.
TEST_F(RegisterPageTest, TheBubbleIsSizedToItsText) {
    auto page = open();
    // A short text followed by a longer one on the same view shows that each call lays the bubble
    // out afresh.
    for (const char* text : {"验证码错误", "密码太简单,请重新输入"}) {
        auto* bubbleView = page->mVerifyCodeWarningView;
        bubbleView->showWarning(QString::fromUtf8(text));
        // Measured with the label's own font, so the expected frames hold whatever font the
        // machine supplies.
        const double w = QFontMetricsF(bubbleView->mWarningLabel->font())
                             .horizontalAdvance(QString::fromUtf8(text));
        const double W = w + 42;
        EXPECT_EQ(bubbleView->frame(), QRectF(208 - W, 195, W, 40)) << text;
        EXPECT_EQ(bubbleView->mWarningLabel->frame(), QRectF(30, 0, w, 30));
        EXPECT_EQ(bubbleView->mBackgroundLeftView->frame(), QRectF(16, -1, W / 2 - 24, 33));
        EXPECT_EQ(bubbleView->mBackgroundMiddleView->frame(), QRectF(W / 2 - 8, 0, 16, 38));
        EXPECT_EQ(bubbleView->mBackgroundRightView->frame(), QRectF(W / 2 + 8, -1, W / 2 - 24, 33));
        EXPECT_EQ(bubbleView->mRightView->frame(), QRectF(W - 16, 0, 16, 38));
        EXPECT_FALSE(bubbleView->isHidden());
    }
    page->mVerifyCodeWarningView->hideWarning();
    EXPECT_TRUE(page->mVerifyCodeWarningView->isHidden());
    // Hiding also empties the label, so an old text cannot come back with the view.
    EXPECT_EQ(page->mVerifyCodeWarningView->mWarningLabel->text(), QString());
}

TEST_F(RegisterPageTest, RegistrationStopsAtTheFirstFaultAndSendsNothing) {
    auto page = open();
    // Counts only POST requests whose path begins with "/register", which leaves out requests to
    // the same path made with another method.
    auto registrations = [] {
        int n = 0;
        for (const auto& r : sStandIn->requests()) {
            n += r.value("method", "") == "POST" && r.value("path", "").rfind("/register", 0) == 0;
        }
        return n;
    };
    const int before = registrations();
    // With everything empty the attempt ends without any bubble, as an empty account fails
    // silently.
    fill(*page, "", "", "", "", "");
    page->regist();
    for (auto* b : {page->mAccountWarningView, page->mNickNameWarningView, page->mPwd1WarningView,
                    page->mPwd2WarningView, page->mVerifyCodeWarningView}) {
        EXPECT_TRUE(b->isHidden());
    }
    // The nickname and the code are both at fault here, but only the nickname is reported, which
    // shows that the checks stop at the first failure.
    fill(*page, "abcd", "a", "", "", "");
    page->regist();
    EXPECT_EQ(bubble(page->mNickNameWarningView), QString::fromUtf8("昵称不能少于2字符"));
    EXPECT_TRUE(page->mVerifyCodeWarningView->isHidden());
    // Everything before the code is valid now, so the check of the code is reached. Unlike an
    // empty account, an empty code does get a message.
    fill(*page, "abcd", "nick", "secret-1", "secret-1", "");
    page->regist();
    EXPECT_EQ(bubble(page->mVerifyCodeWarningView), QString::fromUtf8("验证码不能为空"));
    kit::settle();
    EXPECT_EQ(registrations(), before);
    // The button is disabled only while a registration is under way, and none was started.
    EXPECT_TRUE(page->mRegistBtn->isEnabled());
}

TEST_F(RegisterPageTest, ARegistrationAgainstTheServiceThenSignsIn) {
    auto page = open();
    const auto name = unique("newbie");
    fill(*page, QString::fromStdString(name), QString::fromUtf8("新人"), "Fresh 42!", "Fresh 42!",
         "");
    // A wrong code first: its bubble and a new picture.
    const auto firstKey = page->mVerifyKey;
    ASSERT_TRUE(firstKey);
    const auto code = pictureCode(*page);
    // Guarantees a wrong code: "0000" is used unless it happens to be the right one, and then
    // "1111".
    page->mVerifyCodeField->setText(code == "0000" ? "1111" : "0000");
    page->regist();
    EXPECT_FALSE(page->mRegistBtn->isEnabled());
    ASSERT_TRUE(waitFor([&] { return page->mRegistBtn->isEnabled(); }));
    EXPECT_EQ(bubble(page->mVerifyCodeWarningView), QString::fromUtf8("验证码错误"));
    // The new key must be there before the code is looked up again, or the lookup would still use
    // the first picture.
    ASSERT_TRUE(waitFor([&] { return page->mVerifyKey != firstKey; }));

    page->mVerifyCodeField->setText(QString::fromStdString(pictureCode(*page)));
    page->regist();
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    auto alert = lastAlert();
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("注册成功,是否登录"));
    EXPECT_EQ(alert->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_EQ(alert->mConfirmTitle, QString::fromUtf8("确定"));
    // The account is stored as soon as registration succeeds, before the user answers the
    // question. The sign-in page later relies on it.
    auto remembered = BPSystem::loadAccountInfoFromPlist();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->first, name);

    // The same account again is taken.
    alert->hidden();
    page->regist();
    ASSERT_TRUE(waitFor([&] { return page->mRegistBtn->isEnabled(); }));
    EXPECT_EQ(bubble(page->mAccountWarningView), QString::fromUtf8("用户名已被注册"));

    // Confirming pops the page at once and opens the sign-in page 0.3 s
    // later, which signs in with the remembered account by itself.
    page->registerSuccessfulAct();
    alert = lastAlert();
    std::weak_ptr<RegisterPage> weak = page;
    // Gives up the test's own reference. The navigation stack still holds the page, so the alert's
    // delegate stays valid until the page is popped, and the weak pointer can then show whether it
    // was released.
    page.reset();
    alert->mDelegate->KSAlertViewClickedButtonAtIndex(*alert, KSAlertView::kConfirmIndex);
    alert->hidden();
    EXPECT_EQ(nav->topViewController(), root.get());
    // Still short of the 0.3 s delay, so the root page must be on top. The next step brings the
    // total to 350 ms, past the delay.
    kit::advance(250ms);
    EXPECT_EQ(nav->topViewController(), root.get());
    kit::advance(100ms);
    ASSERT_NE(dynamic_cast<NetBoxLoginViewController*>(nav->topViewController()), nullptr);
    // The sign-in page leaves by itself once it has signed in, which brings the root page back.
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(BPSystem::getUserName(), name);
    EXPECT_TRUE(weak.expired());
}

TEST_F(RegisterPageTest, TheServiceRefusesATakenNameAWeakPasswordAndABadNickname) {
    const auto taken = unique("taken");
    addAccount(taken, "pw", "80002");
    cloud_testing::standInPost(*sStandIn, "/_account/weak", {{"password", "weakweak"}});
    // Each row passes the page's local rules, so the refusal has to come from the service. The
    // nickname with the control character has five characters, well within the limits.
    struct Case {
        std::string account;
        QString nick;
        QString password;
        RegisterWarningView* RegisterPage::*bubble;
        const char* text;
    } cases[] = {
        {taken, "nick", "Fine 42!", &RegisterPage::mAccountWarningView, "用户名已被注册"},
        {unique("weak"), "nick", "weakweak", &RegisterPage::mPwd1WarningView,
         "密码太简单,请重新输入"},
        {unique("ctrl"), QString("ni") + QChar(0x1B) + "ck", "Fine 42!",
         &RegisterPage::mNickNameWarningView, "昵称不可用,请重新输入"},
    };
    auto page = open();
    for (const auto& c : cases) {
        // The row with the weak password may raise the flag, which would then affect the row after
        // it.
        RegisterPage::pwdValid() = false;
        // The confirmation stays empty, which the password rule accepts. The code is filled in
        // separately because it depends on the picture now held.
        fill(*page, QString::fromStdString(c.account), c.nick, c.password, "", "");
        page->mVerifyCodeField->setText(QString::fromStdString(pictureCode(*page)));
        page->regist();
        ASSERT_TRUE(waitFor([&] { return page->mRegistBtn->isEnabled(); })) << c.account;
        EXPECT_EQ(bubble((*page).*(c.bubble)), QString::fromUtf8(c.text)) << c.account;
        // Each answer used up the picture: fetch the next.
        page->getVerifyImage();
        // The next row looks up its code by the new key, so the picture has to arrive first.
        ASSERT_TRUE(waitFor([&] { return !page->mCodeActivityIndicator->isAnimating(); }));
    }
}

TEST_F(RegisterPageTest, APictureThatIsNotAPictureLeavesTheLastOne) {
    auto page = open();
    const auto key = page->mVerifyKey;
    ASSERT_TRUE(key);
    const QImage shown = page->mVerifyCodeImageView->image();
    EXPECT_FALSE(shown.isNull());
    // Set only after the page has opened, so the first picture is a good one and there is
    // something to keep.
    cloud_testing::standInPost(*sStandIn, "/_account/picture",
                               {{"body_b64", "bm90IGEgcGljdHVyZQ=="}});
    page->getVerifyImage();
    ASSERT_TRUE(waitFor([&] { return !page->mCodeActivityIndicator->isAnimating(); }));
    // Key and image must stay a pair: if only one were replaced, the code read from the picture
    // would not match the key.
    EXPECT_EQ(page->mVerifyKey, key);
    EXPECT_EQ(page->mVerifyCodeImageView->image(), shown);
    EXPECT_TRUE(page->mGetmVerifyCodeBtn->isEnabled());
}

// The keyboard comes with a field's editing and goes when no field is
// edited any more: moving on with the Next key keeps it, and the form.
TEST_F(RegisterPageTest, EditingAFieldBringsTheKeyboardAndEndingItTakesItAway) {
    auto page = open();
    activate();
    const QSizeF form(320, 416);
    // The content grows by the keyboard's height, so that the lower fields can be scrolled clear
    // of it.
    const QSizeF withKeyboard(0, 416 + RegisterPage::kKeyboardHeight);
    EXPECT_EQ(page->mScrollView->contentSize(), form);
    ASSERT_TRUE(page->mAccountField->becomeFirstResponder());
    kit::settle();
    ASSERT_TRUE(page->mAccountField->isEditing());
    EXPECT_EQ(page->mScrollView->contentSize(), withKeyboard);
    // Serves as a marker. Hiding the keyboard sets the offset back to zero, so a hide followed by
    // a show between two fields would be noticed even though the content size ends up the same.
    page->mScrollView->setContentOffset(QPointF(0, 150));
    struct Step {
        kit::TextField* RegisterPage::*from;
        kit::TextField* RegisterPage::*to;
    } steps[] = {
        {&RegisterPage::mAccountField, &RegisterPage::mNickNameField},
        {&RegisterPage::mNickNameField, &RegisterPage::mPwd1Field},
        {&RegisterPage::mPwd1Field, &RegisterPage::mPwd2Field},
        {&RegisterPage::mPwd2Field, &RegisterPage::mVerifyCodeField},
    };
    for (const auto& step : steps) {
        ((*page).*(step.from))->onReturn();
        // Lets the end of editing in one field and its start in the next both be handled before
        // the form is examined.
        kit::settle();
        EXPECT_TRUE(((*page).*(step.to))->isEditing());
        EXPECT_EQ(page->mScrollView->contentSize(), withKeyboard);
        EXPECT_EQ(page->mScrollView->contentOffset(), QPointF(0, 150));
    }
    // No other field takes over this time, so the keyboard goes and the form returns to its first
    // size and position.
    page->mVerifyCodeField->resignFirstResponder();
    kit::settle();
    EXPECT_EQ(page->mScrollView->contentOffset(), QPointF(0, 0));
    EXPECT_EQ(page->mScrollView->contentSize(), form);
}

// Calls the two handlers directly, without any field being edited. A height of 216 makes the
// content 416 + 216 = 632 high, and hiding restores both the size and the offset, even after the
// user has scrolled.
TEST_F(RegisterPageTest, TheKeyboardMakesRoomAndGivesItBack) {
    auto page = open();
    page->keyboardWillShow(216);
    EXPECT_EQ(page->mScrollView->contentSize(), QSizeF(0, 416 + 216));
    page->mScrollView->setContentOffset(QPointF(0, 150));
    page->keyboardWillHide();
    EXPECT_EQ(page->mScrollView->contentOffset(), QPointF(0, 0));
    EXPECT_EQ(page->mScrollView->contentSize(), QSizeF(320, 416));
}

}  // namespace
