#include <QLineEdit>

#include <zlib.h>

#include "cloud/User.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "ui/account/AccountFixture.h"
#include "ui/account/NetBoxLoginViewController.h"
#include "ui/kit/KitNotifications.h"

using namespace std::chrono_literals;
using account_testing::AccountFixture;

namespace {

using LoginPage = NetBoxLoginViewController;

// PNG numbers go most significant byte first: 100000 is 0x000186A0 and becomes the bytes 00 01 86
// A0.
std::string bigEndian(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the checksum covers type and data together. An empty
// IEND chunk is therefore 12 bytes: four of length (0), four of type and four of checksum.
std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
    return bigEndian(static_cast<std::uint32_t>(data.size())) + typed +
           bigEndian(static_cast<std::uint32_t>(crc));
}

// A well-formed grey PNG of side x side pixels whose few compressed bytes
// would inflate to the whole bitmap.
std::string hugePng(std::uint32_t side) {
    // Width, height and five single bytes make the 13 bytes of an IHDR. The 5 is passed because
    // the literal holds zero bytes, at which a plain C string would end.
    std::string ihdr = bigEndian(side) + bigEndian(side) + std::string("\x08\x00\x00\x00\x00", 5);
    std::string rows(1 << 20, '\0');
    // compressBound gives room for the worst case, and compress then sets size to the bytes it
    // really wrote. Without the resize below, the unused rest of the buffer would go into the IDAT
    // chunk and be counted in its length.
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
           pngChunk("IEND", "");
}

// Adds to the account fixture what the page's tests repeat: opening a page, pressing its button
// where it lies in the window, answering its alert, and bringing an account to the point where a
// picture is demanded.
class LoginPageTest : public AccountFixture {
protected:
    // Pushes without animation, so the page is on top at once. The stack holds the page too, so a
    // test may drop the returned pointer and the sign-in still runs on. The tag has a part in
    // which notification the page sends as it leaves.
    std::shared_ptr<LoginPage> open(int tag = 0) {
        auto page = std::make_shared<LoginPage>();
        nav->pushViewController(page, false);
        if (tag != 0) {
            page->view()->setTag(tag);
        }
        kit::settle();
        return page;
    }
    // One service serves the whole suite, so tests take account names that don't meet. The counter
    // parts the names within a process and the process id parts them between processes: the first
    // call with "ada" in process 4242 gives "ada1-4242".
    static std::string unique(const char* stem) {
        static int next = 0;
        return std::string(stem) + std::to_string(++next) + "-" + std::to_string(::getpid());
    }
    // True when both sign-in buttons and both text fields take input, so a page with its controls
    // handed back in part counts as not enabled.
    static bool enabled(const LoginPage& page) {
        return page.mLoginBtn->isEnabled() && page.mLoginButton->isEnabled() &&
               page.mNameTextField->lineEdit()->isEnabled() &&
               page.mPasswordTextField->lineEdit()->isEnabled();
    }
    // Presses the wide sign-in button as a finger would.
    void press(const LoginPage& page) {
        // The centre is worked out at each press, so the tap still lands after the picture row has
        // moved the button down. Tests that call login() directly leave this step out.
        uitest::tap(*f.window, page.mLoginBtn->frameInWindow().center());
    }
    // Taps the alert's only button, as a finger would.
    void answerAlert() {
        // A failed ASSERT here ends this helper but not the test that called it. The last check
        // wants no alert left at all, so call it with a single alert showing.
        auto alert = lastAlert();
        ASSERT_NE(alert, nullptr);
        kit::Button* ok = nullptr;
        for (auto* v : alert->promptImageView->subviews()) {
            if (auto* b = dynamic_cast<kit::Button*>(v);
                b && b->currentTitle() == QString::fromUtf8("确定")) {
                ok = b;
            }
        }
        ASSERT_NE(ok, nullptr);
        uitest::tap(*f.window, ok->frameInWindow().center());
        kit::advance(500ms);
        EXPECT_TRUE(alerts().empty());
    }
    // An account that now needs a picture: three wrong passwords in a row.
    void needPicture(const std::string& name) {
        // The wrong tries are made on a page of their own, which is popped at the end, so the page
        // the test opens next starts with nothing known about the account.
        auto page = open();
        type(page->mNameTextField, QString::fromStdString(name));
        for (int i = 0; i < 3; ++i) {
            type(page->mPasswordTextField, "wrong");
            page->login();
            ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
            // The next round waits for an alert, whichever it is, so this one has to be gone
            // before the next try.
            dismissAlerts();
        }
        nav->popViewController(false);
        kit::settle();
    }
};

// Each row breaks one rule the page checks by itself. The alert's tag and message show which rule
// was met, and the unchanged request count and kNothingKnown show that no account check was
// started.
TEST_F(LoginPageTest, LocalChecksRefuseBeforeAnyRequest) {
    struct Case {
        const char* what;
        QString name;
        QString password;
        bool codeRow;
        int net;
        int tag;
        const char* message;
    } cases[] = {
        {"empty name", "", "pw", false, 1, LoginPage::kEmptyFieldsTag, "用户名密码不能为空"},
        {"empty password", "ada", "", false, 1, LoginPage::kEmptyFieldsTag, "用户名密码不能为空"},
        {"empty code", "ada", "pw", true, 1, LoginPage::kEmptyCodeTag, "验证码不能为空"},
        {"blank", "ada lovelace", "pw", false, 1, LoginPage::kIllegalNameTag,
         "用户名中含有非法字符,请重新输入"},
        {"plus", "ada+1", "pw", false, 1, LoginPage::kIllegalNameTag,
         "用户名中含有非法字符,请重新输入"},
        {"chinese", QString::fromUtf8("小明"), "pw", false, 1, LoginPage::kIllegalNameTag,
         "用户名中含有非法字符,请重新输入"},
        {"right to left", QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD"), "pw", false, 1,
         LoginPage::kIllegalNameTag, "用户名中含有非法字符,请重新输入"},
        {"emoji", QString::fromUtf8("ada\U0001F600"), "pw", false, 1, LoginPage::kIllegalNameTag,
         "用户名中含有非法字符,请重新输入"},
        {"control character", QString("ada") + QChar(0x01) + "x", "pw", false, 1,
         LoginPage::kIllegalNameTag, "用户名中含有非法字符,请重新输入"},
        {"no network", "ada", "pw", false, 0, LoginPage::kNoNetworkTag, "无可用网络"},
    };
    // Nothing reaches the service's host: no network at all.
    auto nowhere = std::make_shared<platform::FixedReachabilitySource>();
    // A status of 0 from the network reader is not enough for the "no network" row: with no source
    // installed the page still tries a service on the loopback, as the next test shows.
    platform::ReachabilitySource::install(nowhere);
    auto page = open();
    const auto before = requestsTo("/member");
    for (const auto& c : cases) {
        // The reader installed in SetUp looks at netStatus at each call, so the new value holds
        // from the next press on.
        netStatus = c.net;
        page->mNameTextField->setText(c.name);
        page->mPasswordTextField->setText(c.password);
        // The row with codeRow set shows the code field and leaves it empty, which is refused; the
        // other rows have the field empty as well, but hidden, and are refused for other reasons.
        page->setCodeViewHidden(!c.codeRow);
        page->mVerifycodeTextField->setText("");
        press(*page);
        auto alert = lastAlert();
        ASSERT_NE(alert, nullptr) << c.what;
        EXPECT_EQ(alert->tag(), c.tag) << c.what;
        EXPECT_EQ(alert->mTitle, QString::fromUtf8("登录失败")) << c.what;
        EXPECT_EQ(alert->mMsg, QString::fromUtf8(c.message)) << c.what;
        EXPECT_TRUE(enabled(*page)) << c.what;
        EXPECT_EQ(page->mNameTextField->text(), c.name) << c.what;
        dismissAlerts();
    }
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kNothingKnown);
    EXPECT_EQ(requestsTo("/member"), before);
    // Takes the routeless source out again, since the tests after this one need to reach the
    // service.
    platform::ReachabilitySource::install(nullptr);
}

// Without a network status (no Wi-Fi, no default route) a service the
// device still has a route to, here on the loopback, is asked: the
// sign-in goes through rather than stopping at 无可用网络.
TEST_F(LoginPageTest, ASignInToAServiceOnTheLoopbackIsTriedWithoutANetworkStatus) {
    const auto name = unique("lo");
    addAccount(name, "Secret 9!", "70009");
    // The two settings go together: no source of the test's own, and a network reader that reports
    // 0.
    platform::ReachabilitySource::install(nullptr);
    netStatus = 0;
    auto page = open();
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "Secret 9!");
    press(*page);
    // A refusal made on the device shows its alert within the press itself, so no alert at this
    // point means the network check was passed.
    EXPECT_EQ(lastAlert(), nullptr);
    page.reset();
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }))
        << (lastAlert() ? lastAlert()->mMsg.toStdString() : std::string());
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(BPSystem::getUserId(), "70009");
}

TEST_F(LoginPageTest, AllowedNamesPassTheRuleWhateverTheirLength) {
    EXPECT_FALSE(LoginPage::isAccountIllegal("Ada.Love-lace_1@example.org"));
    // An empty name is not an illegal one. The page refuses it by a check of its own, with
    // kEmptyFieldsTag.
    EXPECT_FALSE(LoginPage::isAccountIllegal(""));
    EXPECT_FALSE(LoginPage::isAccountIllegal(std::string(10000, 'a')));
    // The bad character is the last of 10000, so a check that stopped early would miss it.
    EXPECT_TRUE(LoginPage::isAccountIllegal(std::string(9999, 'a') + "\t"));
    // C3 A9 is one accented letter in UTF-8: letters outside ASCII are refused as well.
    EXPECT_TRUE(LoginPage::isAccountIllegal("a\xC3\xA9"));
}

TEST_F(LoginPageTest, ASignInWithAHandedOutCodeStoresEverythingAndLeaves) {
    const auto name = unique("ada");
    addAccount(name, "Secret 9!", "70001");
    auto page = open();
    // Watches the page without holding it, to see at the end that nothing else holds it either.
    std::weak_ptr<LoginPage> weak = page;
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kNothingKnown);
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "Secret 9!");
    press(*page);
    // The check went out (its answer may be in already); the page waits.
    EXPECT_NE(page->isVerifyCodeReady, LoginPage::kNothingKnown);
    EXPECT_FALSE(enabled(*page));
    EXPECT_NE(page->mActivityIndicator, nullptr);
    // From here the page lives by the stack and by its own pending work, as it does in the
    // application.
    page.reset();
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(BPSystem::getUserId(), "70001");
    // Three things are read back from the store: the member, the cloud session with its drive, and
    // the account with its password for the next sign-in.
    EXPECT_TRUE(BPSystem::loadUserInfoFromPlist());
    EXPECT_TRUE(BPSystem::loadPondrelInfoFromPlist());
    auto remembered = BPSystem::loadAccountInfoFromPlist();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->first, name);
    EXPECT_EQ(remembered->second, "Secret 9!");
    // The password must not also lie in the user defaults under this key.
    EXPECT_FALSE(platform::UserDefaults::standard().stringForKey("userpassword"));
    // The notification comes half a second after the pop, not before.
    const auto popped = platform::Clock::current()->now();
    // The clock has stood since the pop, so 490 ms falls short of the half second and 490 + 20 =
    // 510 ms has passed it.
    kit::advance(490ms);
    EXPECT_TRUE(heard.empty());
    kit::advance(20ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "LOGIN_SUCCEED_MESSAGE");
    EXPECT_GE(heard[0].at - popped, 500ms);
    // Another second lets the remaining delays run out; after that a living page would mean that
    // something still holds on to it.
    kit::advance(1000ms);
    EXPECT_TRUE(weak.expired());
}

TEST_F(LoginPageTest, FailedSignInsTellWhyAndLeaveTheStoreAlone) {
    const auto name = unique("bo");
    const auto locked = unique("locked");
    addAccount(name, "right-pw", "70002");
    // The locked account is tried with its right password, so the lock alone can be the reason for
    // the refusal.
    addAccount(locked, "right-pw", "70003", true);
    struct Case {
        std::string name;
        const char* password;
        const char* message;
    } cases[] = {
        {name, "wrong-pw", "帐号或密码错误"},
        {unique("nobody"), "pw", "帐号不存在"},
        {locked, "right-pw", "用户被锁定"},
    };
    auto page = open();
    for (const auto& c : cases) {
        type(page->mNameTextField, QString::fromStdString(c.name));
        type(page->mPasswordTextField, c.password);
        page->login();
        ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; })) << c.name;
        auto alert = lastAlert();
        EXPECT_EQ(alert->tag(), LoginPage::kLoginFailedTag) << c.name;
        EXPECT_EQ(alert->mMsg, QString::fromUtf8(c.message)) << c.name;
        // A refused sign-in uses up what the check gave, so the page goes back to needing a check
        // before the next try.
        EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCheckNeeded) << c.name;
        EXPECT_TRUE(enabled(*page)) << c.name;
        EXPECT_EQ(page->mActivityIndicator, nullptr) << c.name;
        EXPECT_EQ(page->mPasswordTextField->text(), QString(c.password)) << c.name;
        // A zero request id means that the page waits for no answer.
        EXPECT_EQ(page->mRequestId, 0u) << c.name;
        dismissAlerts();
    }
    // Looked at after all three failures: none of them may have signed a member in, stored an
    // account or made the page leave.
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_FALSE(BPSystem::loadAccountInfoFromPlist());
    EXPECT_EQ(nav->topViewController(), page.get());
}

TEST_F(LoginPageTest, APictureDemandedShowsTheRowAndTheTypedCodeSignsIn) {
    const auto name = unique("cy");
    addAccount(name, "pw-cy-1", "70004");
    needPicture(name);
    auto page = open();
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "pw-cy-1");
    page->login();
    // The state changes within login() itself, before the service can have answered.
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kChecking);
    // The answer demands a picture: the page waits for it, then hands the
    // controls back with the row shown and the button moved down.
    ASSERT_TRUE(waitFor([&] { return !page->mVerifycodeView->isHidden(); }));
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCodeReady);
    EXPECT_TRUE(enabled(*page));
    EXPECT_EQ(page->mActivityIndicator, nullptr);
    EXPECT_FALSE(page->mCodeActivityIndicator->isAnimating());
    EXPECT_FALSE(page->mVerifyImageView->image().isNull());
    EXPECT_EQ(page->mLoginBtn->frame(), QRectF(8.25, 180.5, 303.5, 46.5));
    ASSERT_TRUE(page->mVerifyKey);

    // A wrong code: "验证码错误" and a new picture; the next press checks again.
    const auto firstKey = *page->mVerifyKey;
    const auto code = codeOf(firstKey);
    ASSERT_EQ(code.size(), 4u);
    // Makes sure the code is wrong: "0000" is typed unless that is the right one, and then "1111".
    type(page->mVerifycodeTextField, code == "0000" ? "1111" : "0000");
    page->login();
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("验证码错误"));
    EXPECT_EQ(page->mVerifycodeTextField->text(), QString());
    dismissAlerts();
    // The key belongs to one picture, so a changed key is the sign that the new picture has come.
    // The code typed next has to be looked up under the new key.
    ASSERT_TRUE(waitFor([&] { return page->mVerifyKey && *page->mVerifyKey != firstKey; }));

    type(page->mVerifycodeTextField, QString::fromStdString(codeOf(*page->mVerifyKey)));
    page->login();
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_EQ(BPSystem::getUserId(), "70004");
}

// One page as a person uses it: wrong passwords until the service wants a
// picture, then the right password and the picture's characters.
TEST_F(LoginPageTest, AfterWrongPasswordsThePictureDemandedThenSignsInOnTheSamePage) {
    const auto name = unique("jo");
    addAccount(name, "pw-jo-1", "70009");
    auto page = open();
    type(page->mNameTextField, QString::fromStdString(name));
    // Each wrong password is told; the last makes the service want a
    // picture for this account.
    for (int i = 0; i < 3; ++i) {
        type(page->mPasswordTextField, "not-it");
        press(*page);
        ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; })) << i;
        EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("帐号或密码错误")) << i;
        answerAlert();
        // The answer to a wrong password does not bring the row, not even the third time; the
        // demand comes with the account check of the next press.
        EXPECT_TRUE(page->mVerifycodeView->isHidden()) << i;
    }
    // The right password: the press checks again, the answer demands a
    // picture, and the row shows with the controls handed back.
    type(page->mPasswordTextField, "pw-jo-1");
    press(*page);
    ASSERT_TRUE(waitFor([&] { return !page->mVerifycodeView->isHidden(); }))
        << "no picture row after the service demanded one";
    // The row and the controls are waited for one after the other, so the test does not lean on
    // both changing in the same turn of the loop.
    ASSERT_TRUE(waitFor([&] { return enabled(*page); }));
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCodeReady);
    EXPECT_FALSE(page->mVerifyImageView->image().isNull());
    ASSERT_TRUE(page->mVerifyKey);
    const auto code = codeOf(*page->mVerifyKey);
    ASSERT_EQ(code.size(), 4u);
    // The code typed (in small letters, as a person may) into the row's
    // field, and the wide button, moved down below the row, pressed.
    EXPECT_EQ(page->mLoginBtn->frame(), QRectF(8.25, 180.5, 303.5, 46.5));
    type(page->mVerifycodeTextField, QString::fromStdString(code).toLower());
    press(*page);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }))
        << (lastAlert() ? lastAlert()->mMsg.toStdString() : std::string("no alert"));
    EXPECT_EQ(BPSystem::getUserId(), "70009");
    // The pop came while the clock stood, so 600 ms takes it past the half second before the
    // notification.
    kit::advance(600ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "LOGIN_SUCCEED_MESSAGE");
}

// A wrong password while the picture row shows: the picture it was typed
// from is spent, so the page needs a new one before the next try.
TEST_F(LoginPageTest, AWrongPasswordBesideAPictureBringsANewPictureForTheNextTry) {
    const auto name = unique("kai");
    addAccount(name, "pw-kai-1", "70010");
    needPicture(name);
    auto page = open();
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "not-it");
    press(*page);
    ASSERT_TRUE(waitFor([&] { return !page->mVerifycodeView->isHidden() && enabled(*page); }));
    ASSERT_TRUE(page->mVerifyKey);
    const auto firstKey = *page->mVerifyKey;
    // The code typed here is the right one, so the alert can blame the password alone.
    type(page->mVerifycodeTextField, QString::fromStdString(codeOf(firstKey)));
    press(*page);
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("帐号或密码错误"));
    answerAlert();
    ASSERT_TRUE(waitFor([&] { return page->mVerifyKey && *page->mVerifyKey != firstKey; }))
        << "the spent picture stayed";
    EXPECT_FALSE(page->mVerifycodeView->isHidden());
    EXPECT_TRUE(enabled(*page));
    // Both fields are filled anew: the right password, and the code that belongs to the new key,
    // as the first one no longer counts.
    type(page->mPasswordTextField, "pw-kai-1");
    type(page->mVerifycodeTextField, QString::fromStdString(codeOf(*page->mVerifyKey)));
    press(*page);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }))
        << (lastAlert() ? lastAlert()->mMsg.toStdString() : std::string("no alert"));
    EXPECT_EQ(BPSystem::getUserId(), "70010");
}

TEST_F(LoginPageTest, TheNameEndingEditingChecksAndAPressWaitsForThatCheck) {
    const auto name = unique("di");
    addAccount(name, "pw-di", "70005");
    auto page = open();
    f.window->show();
    // The texts are set before the field has the focus, so the end of editing inside login() is
    // what starts a check here.
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "pw-di");
    ASSERT_TRUE(page->mNameTextField->becomeFirstResponder());
    kit::settle();
    // Without the focus there is no editing to end, and the rest of the test would say nothing.
    if (!page->mNameTextField->isEditing()) {
        GTEST_SKIP() << "the platform gives no focus to the field";
    }
    EXPECT_TRUE(page->mNameBcakgrountView->isSelected);
    const auto checks = requestsTo("/member/check");
    page->login();
    kit::settle();
    // Ending the name's editing started a check; the press waits for one.
    EXPECT_NE(page->isVerifyCodeReady, LoginPage::kNothingKnown);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    // Asks for more checks than before and not for an exact number; what counts is that the press
    // went through a check that was really sent.
    EXPECT_GT(requestsTo("/member/check"), checks);
}

// After a failed sign-in the person types again; the name's end of editing
// checks the account, and a check that hands out a code waits for 登录.
TEST_F(LoginPageTest, AfterAFailedSignInOnlyAPressSignsIn) {
    const auto name = unique("lea");
    addAccount(name, "pw-lea", "70011");
    auto page = open();
    // The field needs an active window to take the focus, and the end of its editing is what this
    // test is about.
    activate();
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "not-it");
    press(*page);
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("帐号或密码错误"));
    answerAlert();

    // Counted after the failed try, so the numbers below are about what follows it.
    const auto signIns = requestsTo("/member/sec2login");
    ASSERT_TRUE(page->mNameTextField->becomeFirstResponder());
    kit::settle();
    ASSERT_TRUE(page->mNameTextField->isEditing());
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "pw-lea");
    page->mNameTextField->resignFirstResponder();
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kChecking);
    ASSERT_TRUE(waitFor([&] { return page->isVerifyCodeReady != LoginPage::kChecking; }));
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCodeReady);
    // The check has handed out a code and the page keeps it, with no request running: the filled
    // fields alone must not sign the member in.
    EXPECT_EQ(page->mRequestId, 0u);
    EXPECT_EQ(nav->topViewController(), page.get());
    EXPECT_FALSE(BPSystem::isLoged());
    EXPECT_EQ(requestsTo("/member/sec2login"), signIns);

    press(*page);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_EQ(BPSystem::getUserId(), "70011");
    // The press uses the code that was kept and sends exactly one sign-in request.
    EXPECT_EQ(requestsTo("/member/sec2login"), signIns + 1);
}

// The service signed the member in while the page had let its view go (a
// memory warning): the application keeps the session all the same.
TEST_F(LoginPageTest, ASignInAnsweredAfterTheViewWentIsKeptAndThePageLeaves) {
    const auto name = unique("max");
    addAccount(name, "pw-max", "70012");
    // The cloud session is asked for after the member step. Holding back its answer leaves a gap
    // between the two in which the view can be taken away.
    sStandIn->fault({{"match", "/portal"}, {"delay", 0.5}});
    auto page = open();
    std::weak_ptr<LoginPage> weak = page;
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "pw-max");
    press(*page);
    // The member step is accepted; the cloud session is still on its way.
    ASSERT_TRUE(waitFor([] { return BpFeedBox::instance().getUser() != nullptr; }));
    // The page loses its view, and then the test's hold on it, with the answer still to come. The
    // session has to be stored and the page popped without any of the view's controls.
    page->unloadView();
    page.reset();
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(BPSystem::getUserId(), "70012");
    EXPECT_TRUE(BPSystem::loadUserInfoFromPlist());
    EXPECT_TRUE(BPSystem::loadPondrelInfoFromPlist());
    auto remembered = BPSystem::loadAccountInfoFromPlist();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->first, name);
    EXPECT_EQ(remembered->second, "pw-max");
    kit::advance(600ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "LOGIN_SUCCEED_MESSAGE");
    kit::advance(1000ms);
    EXPECT_TRUE(weak.expired());
}

TEST_F(LoginPageTest, ACheckThatFailsHandsTheControlsBack) {
    // The check itself fails here, so no code is handed out and no sign-in request can follow.
    sStandIn->fault({{"match", "/member/check"}, {"status", 500}});
    auto page = open();
    type(page->mNameTextField, "eve");
    type(page->mPasswordTextField, "pw");
    page->login();
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    EXPECT_EQ(lastAlert()->tag(), LoginPage::kCheckFailedTag);
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("服务回应状态 500"));
    // A check that failed has a state of its own, apart from the kCheckNeeded that a refused
    // sign-in leaves.
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCheckFailed);
    EXPECT_TRUE(enabled(*page));
}

// A sign-in the service did not answer, or answered with a failure status,
// says why below 登录失败, at the account check and at the sign-in itself.
TEST_F(LoginPageTest, ASignInTheServiceFailedSaysWhy) {
    const auto name = unique("cy");
    addAccount(name, "right-pw", "70004");
    // The path in the fault picks the step that fails and so the tag: /member/check gives
    // kCheckFailedTag and /member/sec2login gives kLoginFailedTag. The reason parts an answer with
    // status 500 from a connection that was dropped.
    struct Case {
        nlohmann::json fault;
        int tag;
        const char* reason;
    } cases[] = {
        {{{"match", "/member/check"}, {"times", 1}, {"status", 500}}, LoginPage::kCheckFailedTag,
         "服务回应状态 500"},
        {{{"match", "/member/check"}, {"times", 4}, {"drop", true}}, LoginPage::kCheckFailedTag,
         "无法连接服务"},
        {{{"match", "/member/sec2login"}, {"times", 1}, {"status", 500}}, LoginPage::kLoginFailedTag,
         "服务回应状态 500"},
        {{{"match", "/member/sec2login"}, {"times", 4}, {"drop", true}}, LoginPage::kLoginFailedTag,
         "无法连接服务"},
    };
    auto page = open();
    for (const auto& c : cases) {
        // Adds the fault to each failure message from this round, those from inside answerAlert
        // too.
        SCOPED_TRACE(c.fault.dump());
        sStandIn->control("clear", nlohmann::json::object());
        sStandIn->fault(c.fault);
        type(page->mNameTextField, QString::fromStdString(name));
        type(page->mPasswordTextField, "right-pw");
        press(*page);
        ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
        auto alert = lastAlert();
        EXPECT_EQ(alert->tag(), c.tag);
        EXPECT_EQ(alert->mTitle, QString::fromUtf8("登录失败"));
        EXPECT_EQ(alert->mMsg, QString::fromUtf8(c.reason));
        EXPECT_TRUE(enabled(*page));
        answerAlert();
    }
    EXPECT_FALSE(BPSystem::isLoged());
}

TEST_F(LoginPageTest, ACheckWithoutAPressFailsQuietly) {
    sStandIn->fault({{"match", "/member/check"}, {"status", 500}});
    auto page = open();
    type(page->mNameTextField, "eve");
    // Starts the check without a press, as the end of the name's editing does. The state ends as
    // kCheckFailed, as after a press, but nobody asked to sign in, so no alert may show.
    page->checkVerifyCode();
    ASSERT_TRUE(waitFor([&] { return page->isVerifyCodeReady != LoginPage::kChecking; }));
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCheckFailed);
    EXPECT_TRUE(alerts().empty());
}

// The page's tests with a watchdog of one second, short enough to wait for in real time.
class LoginWatchdogTest : public LoginPageTest {
protected:
    LoginWatchdogTest() {
        // Set in the constructor because SetUp runs the change while it builds the settings, after
        // the service's addresses are in; a change made in the test's body would come too late.
        mSettingsChange = [](platform::Settings& s) { s.cloud.dataLoaderWatchdogMs = 1000; };
    }
};

TEST_F(LoginWatchdogTest, AReplyThatNeverComesEndsWithTheWatchdogAndAnEnabledPage) {
    // The cloud client's watchdog runs on its worker's loop: this test lets
    // real time pass for it, one second.
    platform::Clock::installReal();
    // The answer is held back for longer than the 1000 ms of the watchdog, and the wait below has
    // a bound of three seconds, so the alert has to come from the watchdog.
    sStandIn->fault({{"match", "/member/check"}, {"delay", 4}});
    auto page = open();
    type(page->mNameTextField, "fay");
    type(page->mPasswordTextField, "pw");
    page->login();
    EXPECT_FALSE(enabled(*page));
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }, 3s));
    EXPECT_EQ(lastAlert()->tag(), LoginPage::kCheckFailedTag);
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("服务未及时回应"));
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCheckFailed);
    EXPECT_TRUE(enabled(*page));
    EXPECT_EQ(page->mActivityIndicator, nullptr);
}

TEST_F(LoginPageTest, ResigningActiveCancelsTheWaitAndTheNextPressChecksAgain) {
    const auto name = unique("gus");
    addAccount(name, "pw-gus", "70006");
    // Holds the check open, so that a request is still running when the application resigns
    // active.
    sStandIn->fault({{"match", "/member/check"}, {"delay", 2}});
    auto page = open();
    type(page->mNameTextField, QString::fromStdString(name));
    type(page->mPasswordTextField, "pw-gus");
    page->login();
    ASSERT_NE(page->mRequestId, 0u);
    // The expectations follow without a wait: the page has to give up the request and hand back
    // its controls while the notification is being posted.
    platform::NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
    EXPECT_EQ(page->mRequestId, 0u);
    EXPECT_TRUE(enabled(*page));
    EXPECT_EQ(page->mActivityIndicator, nullptr);
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kCheckNeeded);
    // The cancelled check never answers; a new press starts a new one.
    page->login();
    EXPECT_EQ(page->isVerifyCodeReady, LoginPage::kChecking);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    // The new press goes all the way to a sign-in, so the cancelled request leaves nothing behind
    // that stands in its way.
    EXPECT_EQ(BPSystem::getUserId(), "70006");
}

TEST_F(LoginPageTest, APictureThatIsNotAPictureShowsTheFailure) {
    const auto name = unique("hal");
    addAccount(name, "pw-hal", "70007");
    // The account check has to demand a picture, or the page would sign in without asking for one.
    needPicture(name);
    // A PNG whose header claims 100000 x 100000 pixels, and plain text.
    const std::string bomb = hugePng(100000);
    // The second body begins as a real PNG does, but at one byte a pixel its header asks for
    // 100000 x 100000 bytes, about 10 GB. Both bodies must end in the same alert.
    for (const std::string& body : {std::string("this is not a picture"), bomb}) {
        // The body goes in base64 because the request is JSON, which cannot carry raw bytes such
        // as the PNG's first one.
        cloud_testing::standInPost(
            *sStandIn, "/_account/picture",
            {{"body_b64", QByteArray::fromStdString(body).toBase64().toStdString()}});
        auto page = open();
        type(page->mNameTextField, QString::fromStdString(name));
        type(page->mPasswordTextField, "pw-hal");
        page->login();
        ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
        EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("获取验证码失败"));
        EXPECT_TRUE(page->mVerifycodeView->isHidden());
        EXPECT_FALSE(page->mCodeActivityIndicator->isAnimating());
        // The picture button has to be free again, or the person could not ask for another
        // picture.
        EXPECT_TRUE(page->mGetmVerifyCodeBtn->isEnabled());
        EXPECT_TRUE(enabled(*page));
        dismissAlerts();
        // A tap on the picture asks again, and a real picture shows.
        page->getVerifyCode();
        // The false body served one request, so this one brings a real picture and the row shows.
        // The page is then popped, and the next body starts with a new one.
        ASSERT_TRUE(waitFor([&] { return !page->mVerifycodeView->isHidden(); }));
        nav->popViewController(false);
        kit::settle();
    }
}

TEST_F(LoginPageTest, ASecondPictureRequestWhileOneRunsDoesNothing) {
    // The delay keeps the first request running while the second call is made.
    sStandIn->fault({{"match", "/verify"}, {"delay", 1}});
    auto page = open();
    const auto before = requestsTo("/verify");
    page->getVerifyCode();
    page->getVerifyCode();
    EXPECT_FALSE(page->mGetmVerifyCodeBtn->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !page->mCodeActivityIndicator->isAnimating(); }));
    // Counted once the indicator has stopped: two calls, but one request more than before.
    EXPECT_EQ(requestsTo("/verify"), before + 1);
}

TEST_F(LoginPageTest, ARememberedAccountSignsInAsThePageLoads) {
    const auto name = unique("ida");
    addAccount(name, "pw-ida", "70008");
    // Written before the page opens, since the page reads the remembered account as it loads. A
    // return of 0 means it was stored.
    ASSERT_EQ(BPSystem::writeAccountInfoToPlist(name, "pw-ida"), 0);
    auto page = open();
    EXPECT_EQ(page->mNameTextField->text().toStdString(), name);
    // No button was pressed: loading the page with a name and a password at hand has already
    // started the check.
    EXPECT_NE(page->isVerifyCodeReady, LoginPage::kNothingKnown);
    page.reset();
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == root.get(); }));
    EXPECT_EQ(BPSystem::getUserId(), "70008");
}

// Who is signed in decides first: without a member the message is the cancel one whatever the tag.
// With a member, tag 24 turns the plain success message into the one for a session that had
// expired.
TEST_F(LoginPageTest, LeavingPostsByTheSignedInStateAndTheViewTag) {
    struct Case {
        bool signedIn;
        int tag;
        const char* expected;
    } cases[] = {
        {false, 0, "LOGIN_CANCEL_MESSAGE"},
        {false, 24, "LOGIN_CANCEL_MESSAGE"},
        {true, 0, "LOGIN_SUCCEED_MESSAGE"},
        {true, 24, "SESSION_EXPIRE_RELOGIN_SUCCEED_MESSAGE"},
    };
    for (const auto& c : cases) {
        // Each round counts its own notification, so what the round before heard has to go.
        heard.clear();
        auto user = std::make_shared<User>();
        user->mUserId = "1";
        BPSystem::setUser(c.signedIn ? user : nullptr);
        auto page = open(c.tag);
        uitest::tap(*f.window, page->mBackButton->frameInWindow().center());
        EXPECT_EQ(nav->topViewController(), root.get());
        // The back button pops the page at once, but the message waits for the clock; 600 ms then
        // takes it past the half second.
        EXPECT_TRUE(heard.empty());
        kit::advance(600ms);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].name, c.expected);
    }
    // The values 0 and 4 stand for no message, so sendMessage must post nothing for them.
    for (int other : {0, 4}) {
        heard.clear();
        LoginPage::sendMessage(other);
        EXPECT_TRUE(heard.empty());
    }
}

TEST_F(LoginPageTest, ALongPasteIsSentAsTyped) {
    auto page = open();
    // 10000 plain letters pass the name rule, which sets no length. The password is 10000 Hebrew
    // letters, 20000 bytes in UTF-8, and must go through too, since the rule on characters is for
    // the name alone.
    const std::string longName(10000, 'n');
    type(page->mNameTextField, QString::fromStdString(longName));
    type(page->mPasswordTextField, QString(10000, QChar(0x05D0)));
    page->login();
    ASSERT_TRUE(waitFor([&] { return lastAlert() != nullptr; }));
    // The service knows no such account and says so, with a code handed
    // out first: the sign-in answer is "帐号不存在".
    EXPECT_EQ(lastAlert()->mMsg, QString::fromUtf8("帐号不存在"));
    EXPECT_TRUE(enabled(*page));
}

}  // namespace
