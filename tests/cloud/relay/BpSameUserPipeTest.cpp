#include "cloud/relay/BpSameUserPipeImpl.h"

#include <atomic>

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/relay/RelayFixture.h"
#include "common/NicknameRule.h"
#include "common/XMLParser.h"
#include "common/ks_common.h"
#include "platform/NotificationCenter.h"
#include "platform/TextUtil.h"

using namespace cloud_testing;

namespace {

// Every answer of the relay commands, in the order heard.
struct PipeHeard : IBpSameUserPipeListener {
    // One shape for the answers of all five callbacks. What a callback doesn't deliver keeps its
    // default, so a check on a field means something only for the matching kind of answer.
    struct Call {
        std::string what;
        int result = 0;
        std::uint32_t taskId = 0;
        std::any userData;
        std::vector<std::shared_ptr<BpSupLiveUserPeer>> peers;
        std::vector<std::shared_ptr<BpSupFile>> files;
        // Stays -1 for answers that carry no interval, which keeps them apart from a list answer
        // that really reports 0.
        int interval = -1;
    };
    std::vector<Call> calls;

    void onLoginSupRet(int r, const std::any& d, std::uint32_t t) override {
        // The callbacks pass user data before the task id, but Call stores the id first, so t and
        // d swap places in the braces. The interval is left out and keeps its -1.
        calls.push_back({"login", r, t, d, {}, {}});
    }
    void onLogoutSupRet(int r, const std::any& d, std::uint32_t t) override {
        calls.push_back({"logout", r, t, d, {}, {}});
    }
    void onGetSupPeerListRet(int r, const std::vector<std::shared_ptr<BpSupLiveUserPeer>>& p,
                             const std::any& d, std::uint32_t t) override {
        calls.push_back({"peers", r, t, d, p, {}});
    }
    void onAddSupFileRet(int r, const std::any& d, std::uint32_t t) override {
        calls.push_back({"add", r, t, d, {}, {}});
    }
    void onGetSupFileListRet(int r, const std::vector<std::shared_ptr<BpSupFile>>& f,
                             const std::any& d, std::uint32_t t, int interval) override {
        // The one answer that fills the interval; the empty braces before f hold the place of the
        // peers.
        calls.push_back({"files", r, t, d, {}, f, interval});
    }
};

// Parses a document whose syntax must be valid. Broken XML is recorded as a test failure with its
// text, and the caller gets a null value, so later lookups by key compare unequal instead of
// ending the run.
nlohmann::json xml(std::string_view text) {
    auto parsed = XMLParser::dictionaryForXMLString(text, nullptr);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(nlohmann::json());
}

}  // namespace

// Gives each command a blocking form, so that tests read as a sequence of steps. The helpers act
// as whichever device useDevice() chose last.
class BpSameUserPipeTest : public RelayFixture {
protected:
    // Runs one command to its answer; the answer.
    PipeHeard::Call run(const std::function<std::uint32_t(std::shared_ptr<PipeHeard>)>& start) {
        // A fresh listener for each command, so answers of earlier commands can't be counted here.
        auto heard = std::make_shared<PipeHeard>();
        std::uint32_t id = start(heard);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(runUntil([&] { return !heard->calls.empty(); }));
        // Covers no answer as well as several. The empty Call returned then has result 0, which
        // looks like success, but the failure is already recorded.
        if (heard->calls.size() != 1) {
            ADD_FAILURE() << "heard " << heard->calls.size() << " answers";
            return {};
        }
        // The answer must carry the id that the start call returned, since that id is how a caller
        // with several commands under way tells them apart.
        EXPECT_EQ(heard->calls[0].taskId, id);
        return heard->calls[0];
    }
    PipeHeard::Call login() {
        return run([](auto l) { return BpFeedBox::instance().loginSupWithObserver(l, 1); });
    }
    PipeHeard::Call peers() {
        return run([](auto l) { return BpFeedBox::instance().getSupPeerListWithObserver(l, 2); });
    }
    // Asks for file status 0, which goes out as read_type "0". The flag becomes to_all_dst_dev and
    // is off unless a test is about it.
    PipeHeard::Call notices(bool allDevices = false) {
        return run([allDevices](auto l) {
            return BpFeedBox::instance().getSupFileListForFileStatus(0, allDevices, l, 3);
        });
    }
};

TEST_F(BpSameUserPipeTest, DevicesRegisterSeeEachOtherAndLeave) {
    // The name holds &, < and > so that the exact document compared below shows whether both
    // device attributes are escaped.
    ks_common::setNickName("Kitchen & <Den>");
    auto a = login();
    EXPECT_EQ(a.what, "login");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(std::any_cast<int>(a.userData), 1);

    // From here on commands go out as device B, while A's registration stays with the service.
    useDevice(kPeerB);
    ks_common::setNickName("Phone B");
    EXPECT_EQ(login().result, 0);

    auto listed = peers();
    EXPECT_EQ(listed.result, 0);
    ASSERT_EQ(listed.peers.size(), 2u);
    const auto& first = *listed.peers[0]->mSupUserPeer;
    EXPECT_EQ(first.mUserId, kUserId);
    EXPECT_EQ(first.mPeerId, kPeerA);
    EXPECT_EQ(first.mDeviceName, "Kitchen & <Den>");
    EXPECT_EQ(first.mComputerName, "iPhone");
    EXPECT_EQ(listed.peers[1]->mSupUserPeer->mPeerId, kPeerB);
    // The distance is taken without its sign, so a login time slightly ahead of the local clock
    // passes as well as one slightly behind.
    auto age = std::chrono::system_clock::now() - listed.peers[0]->mLoginTime;
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));

    // Still acting as B, so B is the one removed and A must remain in the next list.
    auto left = run([](auto l) { return BpFeedBox::instance().logoutSupWithObserver(l, 4); });
    EXPECT_EQ(left.what, "logout");
    EXPECT_EQ(left.result, 0);
    listed = peers();
    ASSERT_EQ(listed.peers.size(), 1u);
    EXPECT_EQ(listed.peers[0]->mSupUserPeer->mPeerId, kPeerA);

    // The registration as it went out: CR LF lines, the nickname escaped in
    // the head and the action, the member session as its cookie.
    auto docs = documents();
    ASSERT_GE(docs.size(), 1u);
    EXPECT_EQ(docs[0],
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<Pondrel version=\"1.0\" device=\"Kitchen &amp; &lt;Den&gt;\">\r\n"
              "<Command type=\"commit_login_dev_req\">\r\n"
              "<Request userid=\"10086\" sessionid=\"cloud-session-1\" peerid=\"02aabbccdd01\">\r\n"
              "<action type=\"add\" userid=\"10086\" peerid=\"02aabbccdd01\" "
              "device=\"Kitchen &amp; &lt;Den&gt;\" computer_name=\"iPhone\" />\r\n"
              "</Request>\r\n</Command>\r\n</Pondrel>\r\n");
    auto head = newRequests().front();
    EXPECT_EQ(head["path"], "/portal/wireless_interface_trans");
    EXPECT_NE(head["headers"]["Cookie"].get<std::string>().find("sessionid=" +
                                                                std::string(kMemberSession)),
              std::string::npos);
}

TEST_F(BpSameUserPipeTest, WithoutANicknameTheDeviceNameGoesOut) {
    // The case needs an unset nickname; one left in the preferences would be sent in place of the
    // device name.
    ASSERT_FALSE(ks_common::getNickName());
    std::string name = ks_common::getDevName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(login().result, 0);
    auto docs = documents();
    ASSERT_EQ(docs.size(), 1u);
    // "(null)" is the text that string formatting commonly yields for a missing string; it would
    // be well-formed XML, so parsing alone would not reveal it.
    EXPECT_EQ(docs[0].find("(null)"), std::string::npos);
    auto parsed = xml(docs[0]);
    EXPECT_EQ(parsed["Pondrel"]["device"], name);
    EXPECT_EQ(parsed["Pondrel"]["Command"]["Request"]["action"]["device"], name);
    EXPECT_EQ(peers().peers.at(0)->mSupUserPeer->mDeviceName, name);
}

// A nickname in the preferences that discovery does not announce is not
// what the account's other devices are told either: the registration and
// the notice lists name the device as the devices nearby know it.
TEST_F(BpSameUserPipeTest, ANicknameTheRuleRefusesIsNotRegistered) {
    // The expected fallback: the device name cut to the nickname limit at a UTF-8 boundary, since
    // a long device name is shortened too.
    const std::string announced(platform::cutUtf8(ks_common::getDevName(), kNicknameMaxBytes));
    ASSERT_FALSE(announced.empty());
    // In turn a tab, an escape sequence, the control character U+009B, the noncharacter U+FFFF,
    // and 43 plain letters, which leave only the length to refuse. The third literal is split
    // because a hex escape takes in all hex digits that follow, so the 2 would otherwise become
    // part of \x9b.
    const std::string refused[] = {
        "Eve\tx", "Eve\x1b[2J", "Eve\xc2\x9b" "2J", "Eve\xef\xbf\xbf", std::string(43, 'n'),
    };
    for (const std::string& stored : refused) {
        SCOPED_TRACE(platform::lineEscaped(stored));
        ASSERT_EQ(ks_common::setNickName(stored), 0);
        // The log keeps growing through the loop, so positions are counted from here: the
        // registration is at before and the notice list at before + 1. In the first pass these are
        // 0 and 1.
        const std::size_t before = documents().size();
        EXPECT_EQ(login().result, 0);
        EXPECT_EQ(notices().result, 0);
        auto docs = documents();
        ASSERT_EQ(docs.size(), before + 2);
        auto registration = xml(docs[before]);
        EXPECT_EQ(registration["Pondrel"]["device"], announced);
        EXPECT_EQ(registration["Pondrel"]["Command"]["Request"]["action"]["device"], announced);
        EXPECT_EQ(xml(docs[before + 1])["Pondrel"]["Command"]["Request"]["dst_device"], announced);
        auto listed = peers();
        // Still one entry although each pass registers again: the same user and peer replace their
        // earlier registration.
        ASSERT_EQ(listed.peers.size(), 1u);
        EXPECT_EQ(listed.peers[0]->mSupUserPeer->mDeviceName, announced);
        // The preferences keep the name as it was written.
        EXPECT_EQ(ks_common::getNickName(), stored);
    }
}

TEST_F(BpSameUserPipeTest, ANoticeReachesItsDeviceOnceWithItsAddress) {
    ks_common::setNickName("Sender \"A\"");
    BpSupFile notice;
    notice.mSourUser = std::make_shared<BpSupUserPeer>(kUserId, kPeerA, "Sender \"A\"", "iPhone");
    notice.mDestUser = std::make_shared<BpSupUserPeer>(kUserId, kPeerB, "Phone B", "iPhone");
    notice.mFilePath = "/.transport/a&b <1>.jpg";
    auto added = run([&](auto l) { return BpFeedBox::instance().addSupFile(notice, l, 5); });
    EXPECT_EQ(added.what, "add");
    EXPECT_EQ(added.result, 0);
    // Without a listener the notice still goes.
    notice.mFilePath = "/.transport/second.txt";
    // With no listener there is no answer to wait for, so the test watches the service until it
    // holds both notices. Without that wait, device B could ask before the second one arrived.
    EXPECT_NE(BpFeedBox::instance().addSupFile(notice, nullptr, {}), 0u);
    EXPECT_TRUE(runUntil([&] { return relayState()["notices"].size() == 2; }));

    // The first document is the first add. Parsing undoes the escaping, so the path and the quoted
    // name are compared in plain form.
    auto sent = xml(documents().at(0));
    const auto& action = sent["Pondrel"]["Command"]["Request"]["action"];
    EXPECT_EQ(action["src_path"], "/.transport/a&b <1>.jpg");
    EXPECT_EQ(action["src_device"], "Sender \"A\"");
    EXPECT_EQ(action["to_all_dst_dev"], "false");
    EXPECT_EQ(action["live_time"], "1250000");

    // Device A has no notice; B has both, once.
    auto none = notices();
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.interval, 15);
    useDevice(kPeerB);
    auto got = notices();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.interval, 15);
    ASSERT_EQ(got.files.size(), 2u);
    const auto& first = *got.files[0];
    EXPECT_EQ(first.mFilePath, "/.transport/a&b <1>.jpg");
    EXPECT_TRUE(first.mSourUser->isEqual(*notice.mSourUser));
    EXPECT_EQ(first.mSourUser->mDeviceName, "Sender \"A\"");
    EXPECT_TRUE(first.mDestUser->isEqual(*notice.mDestUser));
    ASSERT_TRUE(first.mShareUrl);
    EXPECT_EQ(first.mShareUrl->rfind(standIn().base("/relay/share/"), 0), 0u);
    EXPECT_EQ(first.mStatus, 0);
    // The same question again finds nothing, because the first listing used up both notices.
    EXPECT_TRUE(notices().files.empty());
    // The last document is the list request just sent, made as B and so naming B as the
    // destination.
    auto list = xml(documents().back());
    EXPECT_EQ(list["Pondrel"]["Command"]["Request"]["dst_peerid"], kPeerB);
    EXPECT_EQ(list["Pondrel"]["Command"]["Request"]["to_all_dst_dev"], "false");
    EXPECT_EQ(list["Pondrel"]["Command"]["Request"]["read_type"], "0");
}

TEST_F(BpSameUserPipeTest, AllDevicesFlagAndLiveTime) {
    BpSupFile notice;
    notice.mSourUser = std::make_shared<BpSupUserPeer>(kUserId, kPeerA, "A", "iPhone");
    notice.mDestUser = std::make_shared<BpSupUserPeer>(kUserId, kPeerB, "B", "iPhone");
    notice.mFilePath = "/.transport/x";
    EXPECT_EQ(run([&](auto l) { return BpFeedBox::instance().addSupFile(notice, l, 0); }).result,
              0);
    // The flag on lists the account's notices whatever device they are for.
    auto all = notices(true);
    EXPECT_EQ(xml(documents().back())["Pondrel"]["Command"]["Request"]["to_all_dst_dev"], "true");
    EXPECT_EQ(all.files.size(), 1u);

    notice.mFilePath = "/.transport/y";
    run([&](auto l) { return BpFeedBox::instance().addSupFile(notice, l, 0); });
    // One more than the live_time of 1250000 that an added notice carries.
    post("/_relay/clock", R"({"offset": 1250001})");  // past the notice's live time
    // Asking as B matters: A would see an empty list even if the notice were still alive.
    useDevice(kPeerB);
    EXPECT_TRUE(notices().files.empty());
}

// Each row prepares one reply to a registration and names the result the listener must get. A
// status on the action element is passed on, 7 here, and a missing Response, action or status
// counts as 0. Failures of the portal, the session, HTTP or decryption arrive as their own code.
TEST_F(BpSameUserPipeTest, ReplyCodes) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int result;
    };
    const std::vector<Case> cases = {
        {"action status",
         [] { canned("commit_login_dev_req", 200, "<Response><action status=\"7\"/></Response>"); },
         7},
        {"no Response", [] { canned("commit_login_dev_req", 200, ""); }, 0},
        {"no action", [] { canned("commit_login_dev_req", 200, "<Response/>"); }, 0},
        {"no status", [] { canned("commit_login_dev_req", 200, "<Response><action/></Response>"); },
         0},
        {"portal status", [] { canned("commit_login_dev_req", 500, ""); }, 500},
        {"expired",
         [] {
             standIn().fault({{"match", "/portal"}, {"expire", true}});
         },
         403},
        {"http status",
         [] {
             standIn().fault({{"match", "/portal"}, {"status", 502}});
         },
         502},
        {"wrong key",
         [] {
             standIn().fault({{"match", "/portal"}, {"wrong_key", true}});
         },
         BpXmlLoader::kUnreadableCode},
    };
    int expired = 0;
    // Counts session-expiry notifications over the whole table. Of the eight rows only "expired"
    // may post one, so neither the 502 nor an unreadable reply is taken for a lost session.
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const auto&) { ++expired; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(login().result, c.result);
    }
    // The observer refers to the local counter, so it has to go before the test returns.
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(expired, 1);
}

TEST_F(BpSameUserPipeTest, FailedListsAreEmpty) {
    ASSERT_EQ(login().result, 0);
    standIn().fault({{"match", "/portal"}, {"status", 500}});
    auto failed = peers();
    EXPECT_EQ(failed.result, 500);
    EXPECT_TRUE(failed.peers.empty());
    // The body does list a device, yet the result must be empty: with a failing status the content
    // is not used. This reply gets through because the 500 fault above lasted for one request.
    canned("list_login_dev_req", 404, "<Response><dev userid=\"1\" peerid=\"x\"/></Response>");
    failed = peers();
    EXPECT_EQ(failed.result, 404);
    EXPECT_TRUE(failed.peers.empty());
    canned("list_trans_file_req", 200, "<Response time_interval=\"99\"/>");
    auto empty = notices();
    EXPECT_EQ(empty.result, 0);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.interval, 99);
    standIn().fault({{"match", "/portal"}, {"wrong_key", true}});
    auto dropped = notices();
    EXPECT_EQ(dropped.result, BpXmlLoader::kUnreadableCode);
    // An unreadable reply reports 0, neither the 99 heard before nor the listener's own -1.
    EXPECT_EQ(dropped.interval, 0);
    EXPECT_TRUE(dropped.files.empty());
    // One device element is a list of one.
    canned("list_login_dev_req", 200,
           "<Response><dev userid=\"1\" peerid=\"p\" login_time=\"0\"/></Response>");
    auto one = peers();
    ASSERT_EQ(one.peers.size(), 1u);
    EXPECT_EQ(one.peers[0]->mLoginTime.time_since_epoch().count(), 0);
}

TEST_F(BpSameUserPipeTest, CancelledCommandsAreNotHeard) {
    // The delay holds back the list's answer, so the cancel comes while the command is still under
    // way.
    standIn().fault({{"match", "/portal"}, {"delay", 0.3}});
    auto heard = std::make_shared<PipeHeard>();
    auto id = BpFeedBox::instance().getSupPeerListWithObserver(heard, {});
    BpFeedBox::instance().cancel(id);
    auto after = login();  // runs after the cancelled one had its chance
    EXPECT_EQ(after.result, 0);
    EXPECT_TRUE(heard->calls.empty());
}

TEST(BpSupRecordsTest, DevicesAreTheSameByUserAndPeer) {
    // b differs from a only in its two names, c only in the peer id and d only in the user id, so
    // each comparison tests one part of the identity.
    BpSupUserPeer a("1", "p", "Den", "iPhone");
    BpSupUserPeer b("1", "p", "Kitchen", "Android");
    BpSupUserPeer c("1", "q", "Den", "iPhone");
    BpSupUserPeer d("2", "p", "Den", "iPhone");
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_FALSE(a.isEqual(d));
}

TEST(BpSupRecordsTest, LoginTimesAreWhole64BitSeconds) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // The last whole second the clock can hold. With nanosecond ticks in 64 bits that is
    // 9223372036, so 12797161945 lies beyond it; multiplied into ticks without a limit it would
    // typically wrap round to a negative time, a date before 1970.
    constexpr std::int64_t kLatest = std::chrono::duration_cast<std::chrono::seconds>(
                                         BpSupLiveUserPeer::Date::duration::max())
                                         .count();
    // 4102444800 is past the signed 32-bit limit of 2147483647, so a narrower conversion would
    // show. The negative text must stop at the lower end, and an empty one counts as 0.
    for (const Case& c : std::vector<Case>{{"0", 0},
                                           {"1700000000", 1700000000},
                                           {"4102444800", 4102444800},  // 2100-01-01
                                           // Beyond what the clock holds: its end.
                                           {"12797161945", kLatest},
                                           {"-99999999999999", -kLatest},
                                           {"", 0}}) {
        auto dev =
            xml(std::string("<dev userid=\"u\" peerid=\"p\" login_time=\"") + c.text + "\"/>");
        auto live = BpSupLiveUserPeer::createSupUserPeerFromDictionary(&dev["dev"]);
        ASSERT_TRUE(live);
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(live->mLoginTime.time_since_epoch())
                .count(),
            c.seconds)
            << c.text;
    }
    // Both factories answer a missing dictionary with null, so callers have to check the record
    // before using it.
    EXPECT_EQ(BpSupLiveUserPeer::createSupUserPeerFromDictionary(nullptr), nullptr);
    EXPECT_EQ(BpSupFile::createSupFileFromDictionary(nullptr), nullptr);
}

// Signing out of the cloud right after the unregistration, as the settings
// page's sign-out does, waits for the unregistration's answer: sent beside
// it, the sign-out ended the session first and the device stayed listed
// with the account.
TEST_F(BpSameUserPipeTest, SigningOutWaitsUntilTheDeviceHasLeftTheAccount) {
    ASSERT_EQ(login().result, 0);
    // The service holds the unregistration until it is released.
    standIn().fault({{"match", "/portal/wireless_interface_trans"}, {"hold", "letgo"}, {"times", 1}});
    auto heard = std::make_shared<PipeHeard>();
    BpFeedBox::instance().logoutSupWithObserver(heard, 4);
    // Called at once, without waiting for the unregistration, which is the situation under test.
    BpFeedBox::instance().logout({}, nullptr);
    // No faults left means the unregistration has reached the service and taken the hold. Only
    // then is it released, so the sign-out had its chance to overtake it. The reply is compared as
    // exact text, space included.
    ASSERT_TRUE(runUntil([] { return request("/_control/faults", nullptr) == "{\"faults\": 0}"; }));
    post("/_control/release", R"({"hold": "letgo"})");

    ASSERT_TRUE(runUntil([&] { return !heard->calls.empty(); }));
    EXPECT_EQ(heard->calls[0].result, 0);
    // A user with no devices may be missing from the state altogether; the default empty object
    // makes that count as 0 too.
    EXPECT_EQ(relayState()["devices"].value(kUserId, nlohmann::json::object()).size(), 0u)
        << relayState().dump();
    // The sign-out went out after the answer.
    auto signedOut = [&] {
        for (const auto& doc : documents()) {
            if (doc.find("logout_req") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(runUntil(signedOut));
    // And ends, the member forgotten after the member service's answer,
    // before the next test signs in.
    EXPECT_TRUE(runUntil([] { return !BpFeedBox::instance().getUser(); }));
}
