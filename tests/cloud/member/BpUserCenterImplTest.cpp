#include "cloud/member/BpUserCenterImpl.h"

#include <array>
#include <fstream>
#include <sstream>

#include "cloud/CloudFixture.h"
#include "cloud/StandInControl.h"
#include "cloud/Util.h"
#include "common/NSDataEncryption.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"

using namespace cloud_testing;

namespace {

// Every listener call, as it came.
struct Heard : UserCenterListener {
    int calls = 0;
    // Starts at a number no check here expects, so a result that was never delivered cannot pass
    // for 0 or -1.
    int code = -12345;
    std::shared_ptr<User> user;
    std::optional<std::string> text;  // code, picture or account number
    std::optional<std::string> key;
    std::shared_ptr<BpAccountInfo> account;
    std::shared_ptr<BasicInfo> basic;
    std::any userData;
    std::uint32_t taskId = 0;

    // Callbacks with values of their own store them before calling this, so whoever waits for
    // calls to rise finds them already set.
    void heard(int c, const std::any& data, std::uint32_t id) {
        ++calls;
        code = c;
        userData = data;
        taskId = id;
    }
    void loginRet(const std::shared_ptr<User>& u, int c, const std::any& d,
                  std::uint32_t id) override {
        user = u;
        heard(c, d, id);
    }
    void checkVerifyCodeRet(int r, const std::optional<std::string>& c,
                            const std::optional<std::string>& k, const std::any& d,
                            std::uint32_t id) override {
        text = c;
        key = k;
        heard(r, d, id);
    }
    void getVerifyCodeRet(const std::optional<std::string>& p, const std::optional<std::string>& k,
                          int c, const std::any& d, std::uint32_t id) override {
        text = p;
        key = k;
        heard(c, d, id);
    }
    void getImageVerificationRet(const std::optional<std::string>& p,
                                 const std::optional<std::string>& k, int c, const std::any& d,
                                 std::uint32_t id) override {
        text = p;
        key = k;
        heard(c, d, id);
    }
    void getAccountInfoRet(const std::shared_ptr<BpAccountInfo>& info, int c, const std::any& d,
                           std::uint32_t id) override {
        account = info;
        heard(c, d, id);
    }
    void getBasicInfoRet(const std::shared_ptr<BasicInfo>& info, int c, const std::any& d,
                         std::uint32_t id) override {
        basic = info;
        heard(c, d, id);
    }
    void queryIsAvailableAccountRet(int r, const std::any& d, std::uint32_t id) override {
        heard(r, d, id);
    }
    void queryIsAvailablePasswordRet(int r, const std::any& d, std::uint32_t id) override {
        heard(r, d, id);
    }
    void sendVerifyCodeToMobileRet(int r, const std::any& d, std::uint32_t id) override {
        heard(r, d, id);
    }
    void registerAccountRet(const std::optional<std::string>& n, int r, const std::any& d,
                            std::uint32_t id) override {
        text = n;
        heard(r, d, id);
    }
};

// Holds characters that mean something in a form and in XML, so writing it raw anywhere would
// change the text around it.
constexpr const char* kPassword = "Sunny&Day<42>";

// The picture decodes as a PNG, one glyph cell per letter of its code, and
// holds dark strokes on a light ground.
void expectCodePicture(const std::string& bytes) {
    auto image = platform::Image::decode(bytes);
    ASSERT_TRUE(image);
    // Four letters of four columns each and one column more, at four pixels a column: 17 * 4 = 68
    // wide. Seven rows give a height of 28.
    EXPECT_EQ(image->width(), (4 * 4 + 1) * 4);
    EXPECT_EQ(image->height(), 7 * 4);
    int dark = 0;
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            // The first channel is enough to tell a dark stroke from the light ground, whatever
            // the number of channels; the step between pixels has to use that number.
            dark += image->row(y)[x * image->channels()] < 100 ? 1 : 0;
        }
    }
    // One dot covers 4 * 4 = 16 pixels, so more than 320 dark pixels means more than five dots a
    // letter on average. An empty or nearly blank picture fails here.
    EXPECT_GT(dark, 4 * 5 * 16);
}

std::string base64(const std::string& text) {
    return NSDataEncryption::base64encode(text).value_or("");
}

}  // namespace

class BpUserCenterImplTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        signOut();
        // The name uses the counter before it is raised and the id uses it after: with the counter
        // at 0 the account is alice0 with id 70001. The counter is shared by the tests of one
        // process, so they do not meet each other's accounts or failed sign-ins.
        mAccount = "alice" + std::to_string(sNext++);
        mUserId = std::to_string(70000 + sNext);
        addAccount(mAccount, kPassword, mUserId);
        // Taken after the account is added, so the request that added it lies before the mark.
        mFirstRequest = standIn().requests().size();
    }

    static void addAccount(const std::string& name, const std::string& password,
                           const std::string& userId, bool locked = false) {
        standInPost(standIn(), "/_account/add",
                    {{"name", name},
                     {"password", password},
                     {"userid", userId},
                     {"nick", "小明"},
                     {"locked", locked}});
    }

    // Runs one command to its listener call.
    std::shared_ptr<Heard> run(const std::function<std::uint32_t(std::shared_ptr<Heard>)>& start) {
        // If the command is refused or stays silent the checks fail, but the untouched record is
        // still returned, so callers can read it without a null check and see code -12345.
        auto heard = std::make_shared<Heard>();
        auto id = start(heard);
        EXPECT_NE(id, BpRefusedTaskId);
        EXPECT_TRUE(runUntil([&] { return heard->calls > 0; }));
        EXPECT_EQ(heard->taskId, id);
        return heard;
    }

    std::shared_ptr<Heard> login(const std::string& account, const std::string& password,
                                 const std::string& code = "",
                                 const std::optional<std::string>& key = std::nullopt) {
        return run([&](auto heard) {
            return BpFeedBox::instance().login(account, password, code, key, std::string("ud"),
                                               heard);
        });
    }

    // The code a person reads off the picture handed out under key.
    static std::string codeOf(const std::string& key) {
        // A key the service does not know gives an empty string, which a check for four letters
        // then catches.
        return standInCall(standIn(), "/_account/codes")["pictures"].value(key, "");
    }

    std::vector<nlohmann::json> requestsTo(const std::string& path) const {
        std::vector<nlohmann::json> out;
        // The fragment may stand anywhere in the path, and the order of the requests is kept, so
        // back() is the latest match.
        for (auto& r : newRequests()) {
            if (r["path"].get<std::string>().find(path) != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

    static inline int sNext = 0;
    std::string mAccount;
    std::string mUserId;
};

TEST_F(BpUserCenterImplTest, SignInWithTheReadyCodeOfTheAccountCheck) {
    auto check = run([&](auto heard) {
        return BpFeedBox::instance().checkVerifyCodeWithUser(mAccount, 1, heard);
    });
    ASSERT_EQ(check->code, 0);
    ASSERT_TRUE(check->text && check->key);
    EXPECT_EQ(check->text->size(), 4u);

    // Capturing starts after the account check, so the searches below cover the sign-in and
    // nothing before it.
    testing_support::LogCapture logs;
    auto heard = login(mAccount, kPassword, *check->text, check->key);
    EXPECT_EQ(heard->code, 0);
    ASSERT_TRUE(heard->user);
    EXPECT_EQ(std::any_cast<std::string>(heard->userData), "ud");
    auto& box = BpFeedBox::instance();
    // The same object and not an equal one: the listener is given the very record that the facade
    // keeps.
    EXPECT_EQ(box.getUser(), heard->user);
    EXPECT_EQ(box.getUserId(), mUserId);
    EXPECT_EQ(heard->user->mNickName, "小明");
    ASSERT_TRUE(box.getPondrel());
    EXPECT_TRUE(box.getPondrelSessionId());
    // The service gives each cloud session a drive id of its own.
    EXPECT_EQ(box.getXDriveId().value_or("").rfind("drive-" + mUserId + "-", 0), 0u);
    // 5 GiB is 5368709120 bytes, which does not fit in 32 bits; the ull suffix keeps the shift
    // from overflowing an int.
    EXPECT_EQ(box.getAllSpace(), 5ull << 30);
    EXPECT_EQ(box.getAllBandwidth(), 10ull << 30);

    // On the wire: the hash chain over the upper-cased code; the password
    // itself nowhere.
    auto signIn = requestsTo("/member/sec2login/");
    ASSERT_EQ(signIn.size(), 1u);
    // p is made by hashing the password twice, appending the code and hashing the whole once more.
    // The ready code is used here as it came, so it has to be in upper case already.
    std::string expected = "u=" + mAccount +
                           "&p=" + Util::md5(Util::md5(Util::md5(kPassword)) + *check->text) +
                           "&verifycode=" + *check->text;
    EXPECT_EQ(signIn[0]["body_b64"], base64(expected));
    auto portal = requestsTo("/portal/");
    // A sign-in takes two portal commands in a fixed order: login_req opens the cloud session and
    // account_req then reads the figures checked above.
    ASSERT_EQ(portal.size(), 2u);
    EXPECT_NE(portal[0]["document"].get<std::string>().find("<Command type=\"login_req\">"),
              std::string::npos);
    EXPECT_NE(portal[1]["document"].get<std::string>().find("<Command type=\"account_req\">"),
              std::string::npos);
    // Neither the password, its hash nor the sessions reach the log.
    EXPECT_FALSE(logs.lines().empty());
    EXPECT_FALSE(logs.contains(kPassword));
    EXPECT_FALSE(logs.contains(Util::md5(Util::md5(Util::md5(kPassword)) + *check->text)));
    EXPECT_FALSE(logs.contains(*heard->user->mSessionId));
    EXPECT_FALSE(logs.contains(*BpFeedBox::instance().getPondrelSessionId()));
    // Nor the drive id, which every later request carries as a cookie.
    EXPECT_FALSE(logs.contains(*box.getXDriveId()));
    // Searches the service's raw request log, so the password would be found in any recorded field
    // and not just in those compared above.
    std::ifstream log(standIn().stateDir() / "requests.jsonl");
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_EQ(all.str().find(kPassword), std::string::npos);
}

TEST_F(BpUserCenterImplTest, WrongPasswordsThenThePicture) {
    // Three refusals in a row bring the service to ask for a picture. Code 2 stands for the wrong
    // password, and code 1 below for a missing or wrong picture code.
    for (int i = 0; i < 3; ++i) {
        auto heard = login(mAccount, "not-it");
        EXPECT_EQ(heard->code, 2) << i;
        EXPECT_FALSE(heard->user);
        EXPECT_FALSE(BpFeedBox::instance().getUser());
    }
    // Now the service wants a picture: the check says so, and even the right
    // password is refused without one.
    auto check = run([&](auto heard) {
        return BpFeedBox::instance().checkVerifyCodeWithUser(mAccount, 1, heard);
    });
    EXPECT_EQ(check->code, 1);
    EXPECT_FALSE(check->text);
    EXPECT_FALSE(check->key);
    EXPECT_EQ(login(mAccount, kPassword)->code, 1);

    auto picture = run([&](auto heard) { return BpFeedBox::instance().getVerifyCode(2, heard); });
    EXPECT_EQ(picture->code, 0);
    ASSERT_TRUE(picture->text && picture->key);
    expectCodePicture(*picture->text);
    auto code = codeOf(*picture->key);
    ASSERT_EQ(code.size(), 4u);
    auto sent = requestsTo("/verify/image");
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back()["args"].contains("cachetime"));

    // A wrong code is refused and uses the picture up.
    std::string wrong = code == "0000" ? "1111" : "0000";
    // The wrong code is 0000 unless that happens to be the right one, and then 1111, so this try
    // cannot succeed by chance.
    EXPECT_EQ(login(mAccount, kPassword, wrong, picture->key)->code, 1);
    EXPECT_EQ(login(mAccount, kPassword, code, picture->key)->code, 1);

    picture = run([&](auto heard) { return BpFeedBox::instance().getVerifyCode(2, heard); });
    code = codeOf(*picture->key);
    std::string typed = code;
    // Digits pass through tolower unchanged. The cast to unsigned char is needed because tolower
    // is undefined for negative values.
    for (char& c : typed) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto heard = login(mAccount, kPassword, typed, picture->key);  // typed in lower case
    EXPECT_EQ(heard->code, 0);
    EXPECT_TRUE(BpFeedBox::instance().getPondrel());
}

TEST_F(BpUserCenterImplTest, APictureKeyWithoutItsEndIsNoKeyForSignIn) {
    auto& box = BpFeedBox::instance();
    // Affects the next picture, so it is posted once more before the second one is fetched below.
    standInPost(standIn(), "/_account/bare_key", nlohmann::json::object());
    auto picture = run([&](auto h) { return box.getVerifyCode(0, h); });
    EXPECT_EQ(picture->code, 0);
    // The request itself succeeded, hence code 0, but without a key the picture is held back as
    // well, since its code could not be sent for it.
    EXPECT_FALSE(picture->text);
    EXPECT_FALSE(picture->key);

    // The registration picture reads a key up to the end of the header.
    standInPost(standIn(), "/_account/bare_key", nlohmann::json::object());
    picture = run([&](auto h) { return box.getImageVerification(0, h); });
    EXPECT_EQ(picture->code, 0);
    ASSERT_TRUE(picture->key);
    // The service finds a code under this key, which shows that the key was read whole and not
    // merely that something was read.
    EXPECT_EQ(codeOf(*picture->key).size(), 4u);
}

TEST_F(BpUserCenterImplTest, RefusedMembersLeaveNoRecord) {
    // The longer id keeps this account apart from the one SetUp added, which has the same name
    // without the suffix.
    addAccount(mAccount + "-locked", kPassword, mUserId + "9", true);
    struct Case {
        std::string account;
        int code;
    } cases[] = {{"nobody-" + mAccount, 4}, {mAccount + "-locked", 9}};
    for (const auto& c : cases) {
        auto heard = login(c.account, kPassword);
        EXPECT_EQ(heard->code, c.code) << c.account;
        EXPECT_FALSE(heard->user);
        EXPECT_FALSE(BpFeedBox::instance().getUser());
        EXPECT_FALSE(BpFeedBox::instance().getPondrel());
    }
}

TEST_F(BpUserCenterImplTest, AnAccountNameCannotAddFormFields) {
    // Unescaped, this name would end the u field at its first & and put p=x ahead of the real
    // hash. Signing in with the id of this very account shows that the name arrived in one piece.
    std::string odd = mAccount + "&p=x&verifycode=";
    addAccount(odd, kPassword, mUserId + "7");
    auto heard = login(odd, kPassword);
    EXPECT_EQ(heard->code, 0);
    EXPECT_EQ(BpFeedBox::instance().getUserId(), mUserId + "7");
}

// The member service reads the form as written: a name goes as the person
// typed it, and only what would change the form is escaped.
TEST_F(BpUserCenterImplTest, AccountNamesGoAsTypedSaveWhatWouldChangeTheForm) {
    // The @, the space and the non-ASCII letters go out as they are. The plus sign becomes %2B,
    // since a form reads a bare one as a space, and the percent sign becomes %25, since it opens
    // an escape.
    struct Case {
        std::string name, wire;
    } cases[] = {
        {mAccount + "@example.org", mAccount + "@example.org"},
        {"小明." + mAccount, "小明." + mAccount},
        {mAccount + " +1%", mAccount + " %2B1%25"},
    };
    int next = 0;
    for (const auto& c : cases) {
        addAccount(c.name, kPassword, mUserId + "5" + std::to_string(next++));
        auto heard = login(c.name, kPassword);
        EXPECT_EQ(heard->code, 0) << c.name;
        auto sent = requestsTo("/member/sec2login/");
        ASSERT_FALSE(sent.empty());
        // No picture code is given, so nothing is appended to the double hash and p is the
        // password hashed three times.
        EXPECT_EQ(sent.back()["body_b64"],
                  base64("u=" + c.wire + "&p=" + Util::md5(Util::md5(Util::md5(kPassword))) +
                         "&verifycode="))
            << c.name;
        // Each name has to sign in from a signed-out state, or the record of the one before would
        // still be there.
        signOut();
    }
}

// The codes 1, 2, 4, 6 and 9 pass through, 12 and 15 fold into 9, and the rest of the table
// becomes -1. That includes 0, so a success must not be sent through this mapping, and loader
// codes such as 500 and -1001.
TEST_F(BpUserCenterImplTest, MemberResultMapping) {
    struct Case {
        int in, out;
    } cases[] = {{0, -1}, {1, 1}, {2, 2},  {3, -1}, {4, 4},   {5, -1},   {6, 6},
                 {8, -1}, {9, 9}, {12, 9}, {15, 9}, {16, -1}, {500, -1}, {-1001, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(BpUserCenterImpl::changeErrCode(c.in), c.out) << c.in;
    }
}

TEST_F(BpUserCenterImplTest, RefusedCloudSignInPutsTheFacadeBack) {
    int expired = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const platform::Notification&) { ++expired; });
    standIn().fault({{"match", "/portal"}, {"expire", true}});
    auto heard = login(mAccount, kPassword);
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    // The member step was accepted and the portal refused, so the caller gets the portal's status
    // and the user record already set is taken back.
    EXPECT_EQ(heard->code, 403);
    EXPECT_FALSE(heard->user);
    // A sign-in that fails is told to its caller alone; the notice of an expired session is not
    // posted for it.
    EXPECT_EQ(expired, 0);
    EXPECT_FALSE(BpFeedBox::instance().getUser());
    EXPECT_FALSE(BpFeedBox::instance().getPondrel());

    // The account step fails after an accepted cloud sign-in: the member
    // signed in before comes back whole.
    signIn(kMemberSession);
    auto before = BpFeedBox::instance().getUser();
    // Faults are used up in order, one to a request. The delay of 0 is spent on login_req and
    // changes nothing, so the status 500 set next falls on account_req. Without this first fault
    // the sign-in command itself would fail.
    standIn().fault({{"match", "/portal"}, {"delay", 0}});
    standIn().fault({{"match", "/portal"}, {"status", 500}});
    heard = login(mAccount, kPassword);
    EXPECT_EQ(heard->code, 500);
    EXPECT_FALSE(heard->user);
    EXPECT_EQ(BpFeedBox::instance().getUser(), before);
    EXPECT_EQ(BpFeedBox::instance().getPondrelSessionId(), "cloud-session-1");
    // One command from the refused sign-in, which stopped after login_req, and two from the
    // second, which got as far as account_req.
    EXPECT_EQ(requestsTo("/portal/").size(), 3u);
}

TEST_F(BpUserCenterImplTest, SignOutForgetsBothRecordsEvenWithThePortalDown) {
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    // Copied now, because the record it is read from is gone by the time the cookie is checked.
    auto session = *BpFeedBox::instance().getSessionId();
    standIn().fault({{"match", "/portal"}, {"drop", true}});
    auto heard = std::make_shared<Heard>();
    auto id = BpFeedBox::instance().logout(3, heard);
    EXPECT_NE(id, BpRefusedTaskId);
    // There is no listener call to wait for, so the end of the sign-out is seen by the user record
    // going away.
    ASSERT_TRUE(runUntil([] { return !BpFeedBox::instance().getUser(); }));
    EXPECT_FALSE(BpFeedBox::instance().getPondrel());
    // Heard does not override logoutLoaded, so the call that reports the end of a sign-out is not
    // counted here.
    EXPECT_EQ(heard->calls, 0);  // sign-out tells no listener
    auto unregister = requestsTo("/member/unregister/");
    ASSERT_EQ(unregister.size(), 1u);
    EXPECT_NE(unregister[0]["headers"].value("Cookie", "").find("sessionid=" + session),
              std::string::npos);
}

// The sign-out's end as its caller hears it.
struct SignOutHeard : UserCenterListener {
    std::optional<std::array<int, 3>> ended;  // portal code, its status, member code
    void logoutLoaded(int portal, int status, int member, const std::any&, std::uint32_t) override {
        ended = std::array<int, 3>{portal, status, member};
    }
};

// A sign-out whose answer comes after the member signed in again ends the
// session it was asked to end, and leaves the new one signed in here and
// at the service.
TEST_F(BpUserCenterImplTest, ALateSignOutEndsOnlyItsOwnSession) {
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    auto& box = BpFeedBox::instance();
    // Both ids are copied as strings, because the second sign-in replaces the records they come
    // from.
    const std::string oldMember = *box.getSessionId();
    const std::string oldCloud = *box.getPondrelSessionId();
    // The fault takes logout_req alone, so the login_req and account_req of the second sign-in
    // pass it. The count of waiting faults falls to 0 once the service has taken the sign-out in,
    // and this is what the wait below looks for; signing in sooner could overtake the sign-out.
    standIn().fault({{"match", "/portal"}, {"command", "logout_req"}, {"hold", "late-signout"}});
    // This local hides the fixture's signOut function for the rest of the test.
    auto signOut = std::make_shared<SignOutHeard>();
    ASSERT_NE(box.logout({}, signOut), BpRefusedTaskId);
    // The service holds the sign-out; the member signs in again meanwhile.
    ASSERT_TRUE(runUntil([] { return standInCall(standIn(), "/_control/faults")["faults"] == 0; }));
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    // Both records are kept as pointers, so the later comparison shows that they were left alone
    // and not taken away and rebuilt.
    auto user = box.getUser();
    auto pondrel = box.getPondrel();
    const std::string newMember = *box.getSessionId();
    const std::string newCloud = *box.getPondrelSessionId();
    ASSERT_NE(newMember, oldMember);
    standIn().control("release", {{"hold", "late-signout"}});
    ASSERT_TRUE(runUntil([&] { return signOut->ended.has_value(); }));

    // The portal loader had no error, the command was answered with 200 and the member service
    // ended its part with 0.
    EXPECT_EQ(*signOut->ended, (std::array<int, 3>{0, 200, 0}));
    EXPECT_EQ(box.getUser(), user);
    EXPECT_EQ(box.getPondrel(), pondrel);
    // The service ended the old session, both parts, and only that one.
    auto unregister = requestsTo("/member/unregister/");
    ASSERT_EQ(unregister.size(), 1u);
    const std::string cookie = unregister[0]["headers"].value("Cookie", "");
    // The cookie has to name the session that was current when logout was called. Taking it from
    // the facade at sending time would name the new one and end that instead.
    EXPECT_NE(cookie.find("sessionid=" + oldMember), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(newMember), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("xdriveid"), std::string::npos) << cookie;
    auto state = nlohmann::json::parse(
        platform::readFile(standIn().stateDir() / "state.json").value_or("{}"));
    EXPECT_FALSE(state["members"].contains(oldMember));
    EXPECT_FALSE(state["clouds"].contains(oldCloud));
    EXPECT_TRUE(state["members"].contains(newMember));
    EXPECT_TRUE(state["clouds"].contains(newCloud));
    // The new session still works.
    auto refresh = run([&](auto heard) { return box.getAccountInfo(mUserId, 5, heard); });
    EXPECT_EQ(refresh->code, 0);
    EXPECT_TRUE(refresh->account);
}

// A sign-in begun while the answer to a sign-out the service has already
// carried out is on its way starts a session of its own: none of its
// requests carries the cookies of the session being ended, which the
// service no longer knows.
TEST_F(BpUserCenterImplTest, ASignInWhileASignOutsAnswerIsLateCarriesNoneOfTheEndedSession) {
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    auto& box = BpFeedBox::instance();
    const std::string oldMember = *box.getSessionId();
    const std::string oldDrive = *box.getXDriveId();
    const std::string oldCloud = *box.getPondrelSessionId();
    // Unlike a hold, this lets the service carry out the command at once and keeps back the answer
    // alone, for 3 s.
    standIn().fault({{"match", "/portal"}, {"command", "logout_req"}, {"delay_after", 3}});
    auto signOut = std::make_shared<SignOutHeard>();
    ASSERT_NE(box.logout({}, signOut), BpRefusedTaskId);
    const auto stateFile = standIn().stateDir() / "state.json";
    // The service may be writing the file while it is read, so parsing is told not to throw.
    // Broken text then gives a value that is not an object, and the next round reads again.
    ASSERT_TRUE(runUntil([&] {
        auto state = nlohmann::json::parse(platform::readFile(stateFile).value_or("{}"), nullptr,
                                           false);
        return state.is_object() && !state["clouds"].contains(oldCloud);
    }));
    // The test means something only while the answer is still out; if it had come already, the
    // sign-in below would be an ordinary one.
    ASSERT_FALSE(signOut->ended);

    const std::size_t before = standIn().requests().size();
    auto check = run([&](auto heard) { return box.checkVerifyCodeWithUser(mAccount, 1, heard); });
    EXPECT_EQ(check->code, 0);
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    ASSERT_NE(*box.getSessionId(), oldMember);
    auto requests = standIn().requests();
    // The account check, the member sign-in and the two portal commands make four. Fewer would
    // mean that the loop below looks at too little.
    ASSERT_GE(requests.size(), before + 4);
    for (std::size_t i = before; i < requests.size(); ++i) {
        const std::string cookie = requests[i]["headers"].value("Cookie", "");
        EXPECT_EQ(cookie.find(oldDrive), std::string::npos) << requests[i]["path"] << cookie;
        EXPECT_EQ(cookie.find(oldMember), std::string::npos) << requests[i]["path"] << cookie;
    }
    // The late answer has to be taken in before the last refresh, which then shows that it did not
    // disturb the new session.
    ASSERT_TRUE(runUntil([&] { return signOut->ended.has_value(); }));
    auto refresh = run([&](auto heard) { return box.getAccountInfo(mUserId, 5, heard); });
    EXPECT_EQ(refresh->code, 0);
}

// A sign-out whose command the portal answers with another status than
// 200 tells its caller that status; the records go all the same.
TEST_F(BpUserCenterImplTest, ASignOutRefusedInItsAnswerTellsTheStatus) {
    for (int status : {500, 403, 404, 777}) {
        SCOPED_TRACE(status);
        ASSERT_EQ(login(mAccount, kPassword)->code, 0);
        const std::string cloud = *BpFeedBox::instance().getPondrelSessionId();
        int expired = 0;
        auto id = platform::NotificationCenter::defaultCenter().addObserver(
            kAppSessionExpireNotification, nullptr,
            [&](const platform::Notification&) { ++expired; });
        // Sets the status inside the reply document and not that of HTTP, so the loader sees no
        // error and the refusal shows in the middle number below.
        standIn().fault(
            {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", status}});
        auto signOut = std::make_shared<SignOutHeard>();
        ASSERT_NE(BpFeedBox::instance().logout({}, signOut), BpRefusedTaskId);
        // An EXPECT and not an ASSERT: leaving here would keep the observer registered with a
        // reference to a counter that is gone. The ASSERT comes after its removal.
        EXPECT_TRUE(runUntil([&] { return signOut->ended.has_value(); }));
        platform::NotificationCenter::defaultCenter().removeObserver(id);
        ASSERT_TRUE(signOut->ended);
        // The refusal at the portal does not stop the second half: the member service is still
        // asked and answers 0.
        EXPECT_EQ(*signOut->ended, (std::array<int, 3>{0, status, 0}));
        EXPECT_FALSE(BpFeedBox::instance().getUser());
        EXPECT_FALSE(BpFeedBox::instance().getPondrel());
        // Holds for 403 too, the status that means an expired session elsewhere; a sign-out
        // reports it to its caller and posts nothing.
        EXPECT_EQ(expired, 0);
        // The service refused: it still holds the cloud session.
        auto state = nlohmann::json::parse(
            platform::readFile(standIn().stateDir() / "state.json").value_or("{}"));
        EXPECT_TRUE(state["clouds"].contains(cloud));
    }
}

TEST_F(BpUserCenterImplTest, QuotaNotificationOncePerChange) {
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    int posted = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kPondrelDataInfoUpdatedNotification, nullptr,
        [&](const platform::Notification&) { ++posted; });
    auto refresh = [&] {
        return run(
            [&](auto heard) { return BpFeedBox::instance().getAccountInfo(mUserId, 5, heard); });
    };
    // The sign-in has already stored these figures, so reading them again changes nothing and
    // posts nothing.
    auto heard = refresh();  // the same figures as the sign-in read
    EXPECT_EQ(heard->code, 0);
    ASSERT_TRUE(heard->account);
    EXPECT_EQ(posted, 0);

    // One byte more than 5 GiB. The value needs more than 32 bits: cut to 32 it would read
    // 1073741825, so a narrow field anywhere on the way would show.
    standInPost(standIn(), "/_account/quota", {{"userid", mUserId}, {"used_space", 5368709121ull}});
    heard = refresh();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(heard->account->mUsedSpace, 5368709121ull);
    EXPECT_EQ(BpFeedBox::instance().getUsedSpace(), 5368709121ull);
    refresh();
    EXPECT_EQ(posted, 1);

    // No cloud session record: nothing changes, the record still comes.
    standInPost(standIn(), "/_account/quota", {{"userid", mUserId}, {"used_bandwidth", 7}});
    // Keeps the record alive after the facade lets go of it, so that its figures can still be read
    // at the end.
    auto pondrel = BpFeedBox::instance().getPondrel();
    heard = run([&](auto heard) {
        // The request is written with the cloud session id; the record is
        // gone by the time the reply is read.
        auto task = BpFeedBox::instance().getAccountInfo(mUserId, 5, heard);
        BpFeedBox::instance().setPondrel(nullptr);
        return task;
    });
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(heard->code, 0);
    ASSERT_TRUE(heard->account);
    EXPECT_EQ(heard->account->mUsedBandwidth, 7u);
    EXPECT_EQ(posted, 1);
    // The reply said 7, and the listener was given 7, but the record that had been taken off the
    // facade stays as it was.
    EXPECT_EQ(pondrel->mUsedBandwidth.load(), 0u);
}

TEST_F(BpUserCenterImplTest, TheDriveIdComesFromTheQuotaRefreshWhenMissing) {
    ASSERT_EQ(login(mAccount, kPassword)->code, 0);
    const auto given = BpFeedBox::instance().getXDriveId();
    ASSERT_TRUE(given);
    // Clears the id the sign-in stored, so that the refresh is the one source it can come from.
    // The cloud session is unchanged, and so the service gives the same id again.
    BpFeedBox::instance().getPondrel()->setMXDriveID(std::nullopt);
    run([&](auto heard) { return BpFeedBox::instance().getAccountInfo(mUserId, 0, heard); });
    EXPECT_EQ(BpFeedBox::instance().getXDriveId(), given);
}

TEST_F(BpUserCenterImplTest, BasicInformation) {
    // Nobody is signed in here, as SetUp signed out and no login followed, so this call has to
    // work from the user id alone.
    auto heard =
        run([&](auto heard) { return BpFeedBox::instance().getBasicInfo(mUserId, 0, heard); });
    EXPECT_EQ(heard->code, 0);
    ASSERT_TRUE(heard->basic);
    EXPECT_EQ(heard->basic->mNickName, "小明");
    ASSERT_TRUE(heard->basic->mStorageInfo);
    EXPECT_EQ(heard->basic->mStorageInfo->mMaxStorage, 5ull << 30);
}

TEST_F(BpUserCenterImplTest, RefusedArgumentsSendNothing) {
    auto& box = BpFeedBox::instance();
    auto heard = std::make_shared<Heard>();
    EXPECT_EQ(box.queryIsAvailableAccount(std::nullopt, 1, 0, heard), BpRefusedTaskId);
    // The kinds 0 and 3 are refused here, while RegistrationChecks below has 1 and 2 accepted.
    // registerAccount has a range of its own, tried at 0 and 4.
    EXPECT_EQ(box.queryIsAvailableAccount("a", 3, 0, heard), BpRefusedTaskId);
    EXPECT_EQ(box.queryIsAvailableAccount("a", 0, 0, heard), BpRefusedTaskId);
    EXPECT_EQ(box.queryIsAvailablePassword(std::nullopt, 0, heard), BpRefusedTaskId);
    EXPECT_EQ(box.sendVerifyCodeToMobile(std::nullopt, 0, heard), BpRefusedTaskId);
    for (int type : {0, 4}) {
        EXPECT_EQ(box.registerAccount("a", "b", "n", type, "c", std::nullopt, 0, heard),
                  BpRefusedTaskId);
    }
    EXPECT_EQ(box.registerAccount(std::nullopt, "b", "n", 1, "c", std::nullopt, 0, heard),
              BpRefusedTaskId);
    EXPECT_EQ(box.registerAccount("a", std::nullopt, "n", 1, "c", std::nullopt, 0, heard),
              BpRefusedTaskId);
    EXPECT_TRUE(newRequests().empty());
    // The returned id is the whole report of a refusal: the listener is not called, so a caller
    // that waits for it without looking at the id would wait in vain.
    EXPECT_EQ(heard->calls, 0);
}

TEST_F(BpUserCenterImplTest, RegistrationChecks) {
    auto& box = BpFeedBox::instance();
    struct Case {
        const char* what;
        std::function<std::uint32_t(std::shared_ptr<Heard>)> start;
        int result;
    } cases[] = {
        {"taken name", [&](auto h) { return box.queryIsAvailableAccount(mAccount, 1, 0, h); },
         1001},
        {"free name",
         [&](auto h) { return box.queryIsAvailableAccount("free-" + mAccount, 2, 0, h); }, 0},
        {"weak password", [&](auto h) { return box.queryIsAvailablePassword("123456", 0, h); },
         2001},
        {"strong password",
         [&](auto h) { return box.queryIsAvailablePassword("x9!Kq2#pLm", 0, h); }, 0},
        {"sms", [&](auto h) { return box.sendVerifyCodeToMobile("13800138000", 0, h); }, 0},
        {"sms to no number",
         [&](auto h) { return box.sendVerifyCodeToMobile("not a number", 0, h); }, 3001},
    };
    // The service has to know the weak password before the table runs, or the third case would be
    // answered like a strong one.
    standInPost(standIn(), "/_account/weak", {{"password", "123456"}});
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.start)->code, c.result) << c.what;
    }
    auto checks = requestsTo("/register/register");
    // One request to a case, in the order of the table, so checks[2] belongs to the weak password
    // and checks[4] to the first text message.
    ASSERT_EQ(checks.size(), std::size(cases));
    EXPECT_EQ(checks[0]["args"]["type"], "1");  // in place of the usual "ipad"
    EXPECT_EQ(checks[0]["args"]["m"], "checkBind");
    // The password is hashed twice even for this check, so it does not go out in clear text.
    EXPECT_EQ(checks[2]["args"]["psw"], Util::md5(Util::md5("123456")));
    EXPECT_EQ(checks[4]["args"]["f"], "1001");

    // The loader's code when the service is unreachable.
    standIn().fault({{"match", "/register"}, {"status", 503}});
    EXPECT_EQ(run([&](auto h) { return box.queryIsAvailableAccount("z", 1, 0, h); })->code, 503);
}

TEST_F(BpUserCenterImplTest, RegisterWithThePictureThenSignIn) {
    auto& box = BpFeedBox::instance();
    auto picture = run([&](auto h) { return box.getImageVerification(0, h); });
    EXPECT_EQ(picture->code, 0);
    ASSERT_TRUE(picture->text && picture->key);
    expectCodePicture(*picture->text);
    auto sent = requestsTo("/verify/image");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["args"]["t"], "MEA");
    EXPECT_EQ(sent[0]["args"]["cachetime"].get<std::string>().size(), 32u);
    auto code = codeOf(*picture->key);

    std::string name = "new-" + mAccount + "@example.org";
    std::string password = "Blue Sky 9!";
    auto wrong = run([&](auto h) {
        return box.registerAccount(name, password, "Nick & Co", 1, code == "0000" ? "1111" : "0000",
                                   picture->key, 0, h);
    });
    // A code of the register service's own, handed on as it came and not folded by the mapping
    // that sign-in uses.
    EXPECT_EQ(wrong->code, 4006);

    picture = run([&](auto h) { return box.getImageVerification(0, h); });
    // The code belongs to the new key, so it has to be read again whenever another picture is
    // fetched.
    code = codeOf(*picture->key);
    auto heard = run([&](auto h) {
        return box.registerAccount(name, password, "Nick & Co", 1, code, picture->key, 0, h);
    });
    EXPECT_EQ(heard->code, 0);
    ASSERT_TRUE(heard->text);
    auto bodies = requestsTo("/register/register");
    // The order of the fields is part of the check. In the nickname & becomes %26 while the spaces
    // stay, and the @ of the account goes as typed. The closing verifytype field goes with the
    // picture; registration by mobile below has none.
    std::string expected =
        "m=new&type=1&account=new-" + mAccount + "@example.org" +
        "&psw=" + Util::md5(Util::md5(password)) + "&nickname=Nick %26 Co" + "&verifycode=" + code +
        "&f=1001&psw2=" + std::to_string(User::calcPasswordPower(password)) + "&verifytype=MEA";
    EXPECT_EQ(bodies.back()["body_b64"], base64(expected));

    // Taken now; and the new account signs in.
    EXPECT_EQ(run([&](auto h) {
                  // The answer is 4002 and not the 4006 of a wrong picture code, so it is the name
                  // that is refused.
                  return box.registerAccount(name, password, "n", 1, code, picture->key, 0, h);
              })->code,
              4002);
    EXPECT_EQ(login(name, password)->code, 0);
    // The text given on registration is the new account's number, the same one that a later
    // sign-in finds as the user id.
    EXPECT_EQ(BpFeedBox::instance().getUserId(), *heard->text);
}

TEST_F(BpUserCenterImplTest, RegisterByMobileWithTheSmsCode) {
    auto& box = BpFeedBox::instance();
    // Seven fixed digits and four from the shared counter give an eleven-digit number: with the
    // counter at 25 it is 13900001025. The service keeps its codes by number, so tests need
    // different ones.
    std::string mobile = "1390000" + std::to_string(1000 + sNext);
    ASSERT_EQ(run([&](auto h) { return box.sendVerifyCodeToMobile(mobile, 0, h); })->code, 0);
    auto sms = standInCall(standIn(), "/_account/codes")["sms"].value(mobile, "");
    ASSERT_EQ(sms.size(), 4u);
    auto heard = run(
        [&](auto h) { return box.registerAccount(mobile, "pw", "m", 2, sms, std::nullopt, 0, h); });
    EXPECT_EQ(heard->code, 0);
    auto bodies = requestsTo("/register/register");
    // Type 2 with the code from the text message. There is no picture key, and the form ends after
    // psw2.
    std::string expected = "m=new&type=2&account=" + mobile + "&psw=" + Util::md5(Util::md5("pw")) +
                           "&nickname=m&verifycode=" + sms +
                           "&f=1001&psw2=" + std::to_string(User::calcPasswordPower("pw"));
    EXPECT_EQ(bodies.back()["body_b64"], base64(expected));
}

TEST_F(BpUserCenterImplTest, ACancelledSignInTellsNothingAndLeavesNoRecord) {
    // Holds the portal step open for half a second, which is the time in which the cancel has to
    // fall.
    standIn().fault({{"match", "/portal"}, {"delay", 0.5}});
    auto heard = std::make_shared<Heard>();
    auto id = BpFeedBox::instance().login(mAccount, kPassword, "", std::nullopt, 0, heard);
    // The user record is set once the member step is accepted, before the portal has answered.
    // Waiting for it puts the cancel in the middle of a sign-in that is half done.
    ASSERT_TRUE(runUntil([] { return BpFeedBox::instance().getUser() != nullptr; }));
    BpFeedBox::instance().cancel(id);
    // Checked without pumping the loop in between, so cancel has to take the record back before it
    // returns.
    EXPECT_FALSE(BpFeedBox::instance().getUser());
    // 800 ms goes past the delayed reply at 500 ms, so a reply that still got through would have
    // called the listener or set a record by now.
    runUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(heard->calls, 0);
    EXPECT_FALSE(BpFeedBox::instance().getUser());
    EXPECT_FALSE(BpFeedBox::instance().getPondrel());
}

// A user id that cannot name the user's folder of the cache is a failed
// sign-in (the sign-in's failure code), not a session whose every cache
// path fails later. The portal is not asked.
TEST_F(BpUserCenterImplTest, AUserIdThatCannotNameAFolderIsRefusedAtSignIn) {
    // Both kinds of slash are tried, as are the two names that mean a directory itself and its
    // parent.
    const char* ids[] = {"../../tmp/x", "..", ".", "a/b", "a\\b"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        std::string account = mAccount + "-odd" + std::to_string(sNext++);
        // The service accepts the account and its password; it is the id in its answer that is
        // then refused.
        addAccount(account, kPassword, id);
        // Requests of the earlier rounds are still in the list, so the count is compared with its
        // value before this sign-in and not with zero.
        std::size_t portalBefore = requestsTo("/portal").size();
        auto heard = login(account, kPassword);
        EXPECT_EQ(heard->code, -1);
        EXPECT_FALSE(heard->user);
        EXPECT_FALSE(BpFeedBox::instance().getUser());
        EXPECT_FALSE(BpFeedBox::instance().getPondrel());
        EXPECT_EQ(requestsTo("/portal").size(), portalBefore);
    }
}
