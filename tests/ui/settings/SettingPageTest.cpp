#include <gtest/gtest.h>

#include <typeinfo>

#include "cloud/box/BpFeedBox.h"
#include "common/ks_common.h"
#include "platform/UserDefaults.h"
#include "ui/settings/FeedbackViewController.h"
#include "ui/settings/NetdiskSettingViewController.h"
#include "ui/settings/ReleaseNoteViewController.h"
#include "ui/settings/SettingsFixture.h"
#include "ui/settings/ShareViewController.h"
#include "ui/settings/SoundSettingViewController.h"

using settings_testing::SettingsFixture;
using namespace std::chrono_literals;

namespace {

// Adds a switch lookup and a notification recorder to the fixture. gtest builds a new object for
// each test, so both lists start empty, while the notification centre they register with is shared
// by the whole process.
class SettingPageTest : public SettingsFixture {
protected:
    // The transfer switch has tag 0, as every view has unless told: the
    // page keeps it.
    kit::Switch* switchOf(int tag) {
        // Must be answered before the search below: looking for tag 0 could stop at any view that
        // was never given a tag.
        if (tag == SettingViewController::kTransferSwitchTag) {
            return page().mSwitchControl;
        }
        // Gives null both when no view has the tag and when the view that has it is not a switch.
        return dynamic_cast<kit::Switch*>(page().contentLayerView->viewWithTag(tag));
    }
    // Every notification heard, by name.
    std::vector<std::string> heard;
    // Kept so that TearDown can take every observer out again; their callbacks hold this object.
    std::vector<platform::NotificationCenter::Id> observers;
    // Registers one observer for each name. A notice is put into heard first and then handed to
    // the optional callback, which runs while the poster is still in the middle of its work and so
    // can look at the state of that moment. Each observer holds its own copy of the callback.
    void listen(std::initializer_list<const char*> names,
                std::function<void(const platform::Notification&)> also = nullptr) {
        for (const char* name : names) {
            observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this, also](const platform::Notification& note) {
                    heard.push_back(note.name);
                    if (also) {
                        also(note);
                    }
                }));
        }
    }
    // The observers go first because the fixture's teardown signs the member out, and a notice
    // raised then would run callbacks that refer to locals of a test body that has already ended.
    void TearDown() override {
        for (auto id : observers) {
            platform::NotificationCenter::defaultCenter().removeObserver(id);
        }
        SettingsFixture::TearDown();
    }
};

TEST_F(SettingPageTest, RowsStandInFourGroupsWithTheirTexts) {
    auto& table = *page().mTableView;
    struct Row {
        kit::IndexPath path;
        const char* text;
        double height;
    };
    // The groups hold 1, 3, 1 and 3 rows, which makes the 8 counted below. Only the account row is
    // 50 high.
    const Row rows[] = {
        {{0, 0}, "登录", 50},     {{1, 0}, "传输开关", 40}, {{1, 1}, "相册自动上传", 40},
        {{1, 2}, "网盘设置", 40}, {{2, 0}, "声音设置", 40}, {{3, 0}, "邀请好友使用", 40},
        {{3, 1}, "意见反馈", 40}, {{3, 2}, "关于", 40},
    };
    EXPECT_EQ(page().titleLayerTitleLabel->text(), QString::fromUtf8("设置"));
    // The loop below would not notice a surplus row in these groups; the total does.
    EXPECT_EQ(table.numberOfRows(0) + table.numberOfRows(1) + table.numberOfRows(2) +
                  table.numberOfRows(3),
              8);
    for (const auto& r : rows) {
        EXPECT_EQ(text(table, r.path), QString::fromUtf8(r.text)) << r.text;
        EXPECT_EQ(table.rectForRow(r.path).height(), r.height) << r.text;
    }
    // The menu row shows the page's title.
    EXPECT_EQ(root->rows.at(4)->mTitleLabel->text(), QString::fromUtf8("设置"));
}

// The stored value reads the other way round from what one might expect: "1" is off, while "0" and
// no value at all are on.
TEST_F(SettingPageTest, TheTransferSwitchShowsTheStoredSetting) {
    struct Case {
        std::optional<const char*> stored;
        bool on;
    };
    const Case cases[] = {{std::nullopt, true}, {"0", true}, {"1", false}};
    for (const auto& c : cases) {
        if (c.stored) {
            ks_common::setTransferType(*c.stored);
        } else {
            // The key is removed rather than emptied, because the case is about a setting that was
            // never stored.
            platform::UserDefaults::standard().removeObject("userTransferTypeName");
        }
        // The page reads the setting again when its rows are rebuilt. The switch is then looked up
        // afresh instead of being held across the reload.
        page().mTableView->reloadData();
        kit::settle();
        ASSERT_NE(switchOf(SettingViewController::kTransferSwitchTag), nullptr);
        EXPECT_EQ(switchOf(SettingViewController::kTransferSwitchTag)->isOn(), c.on)
            << c.stored.value_or("none");
    }
}

// The control starts on; three taps store "1", "0" and "1", leaving it off. The notice then turns
// it on while "1" stays stored, so at the end control and store differ, as the test expects.
TEST_F(SettingPageTest, TurningTheTransferSwitchStoresItAndTheNoticeTurnsOnlyTheControlOn) {
    auto* control = switchOf(SettingViewController::kTransferSwitchTag);
    ASSERT_TRUE(control->isOn());
    tap(control);
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(ks_common::getTransferType(), std::optional<std::string>("1"));
    tap(control);
    EXPECT_EQ(ks_common::getTransferType(), std::optional<std::string>("0"));
    // Leaves the switch off with "1" stored, so that the notice has something to turn and a write
    // by the page would show.
    tap(control);
    // The poster of the notice stores the setting; the page turns its
    // control on only.
    platform::NotificationCenter::defaultCenter().post("set_Message_Transfer_switch_change");
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(ks_common::getTransferType(), std::optional<std::string>("1"));
}

// The two taps go through both directions. Turning on stores "OPEN" and announces the mode "ON";
// turning off stores "CLOSE" and announces "OFF". The words in the store and in the notice differ,
// so one cannot be compared with the other.
TEST_F(SettingPageTest, AlbumSwitchWhileSignedOutStoresOpenStartsNothingAndTellsTheOthers) {
    std::vector<std::string> modes;
    listen({"k_Message_CloudBlum_Syn_IsAuto"}, [&](const platform::Notification& note) {
        modes.push_back(note.userInfo.value("Mode", ""));
    });
    auto* album = switchOf(SettingViewController::kAlbumSwitchTag);
    ASSERT_NE(album, nullptr);
    EXPECT_FALSE(album->isOn());  // nothing stored: closed
    tap(album);
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), std::optional<std::string>("OPEN"));
    // Read between the two taps, so the count speaks of turning the switch on, the step that
    // begins a backup for a signed-in member.
    auto calls = RecordingBackupRunner::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "beginBackup"), 0);
    tap(album);
    EXPECT_EQ(BPSystem::getValueWithKey("CloudAlbumAutoSync"), std::optional<std::string>("CLOSE"));
    EXPECT_EQ(modes, (std::vector<std::string>{"ON", "OFF"}));
}

// The same tap as in the signed-out test, with a member present. The count has to be exactly 1, so
// a backup begun twice fails as well.
TEST_F(SettingPageTest, AlbumSwitchWhileSignedInStartsTheBackup) {
    signIn();
    tap(switchOf(SettingViewController::kAlbumSwitchTag));
    auto calls = RecordingBackupRunner::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "beginBackup"), 1);
}

TEST_F(SettingPageTest, TheAlbumSwitchFollowsTheNoticeOfAnotherScreen) {
    auto* album = switchOf(SettingViewController::kAlbumSwitchTag);
    struct Case {
        nlohmann::json info;
        bool on;
    };
    // All cases run on one page, each from the state the one before it left. "ON" turns the closed
    // switch on, and it is still on after an unknown word and after a notice with no info. "OFF"
    // closes it, and a Mode that is a number finds it closed and leaves it so. Moving a case
    // changes what it starts from.
    const Case cases[] = {{{{"Mode", "ON"}}, true},
                          {{{"Mode", "maybe"}}, true},
                          {nullptr, true},
                          {{{"Mode", "OFF"}}, false},
                          {{{"Mode", 1}}, false}};
    for (const auto& c : cases) {
        platform::NotificationCenter::defaultCenter().post("k_Message_CloudBlum_Syn_IsAuto", {},
                                                           nullptr, c.info);
        EXPECT_EQ(album->isOn(), c.on) << c.info.dump();
    }
    // Nothing was stored by the notice.
    EXPECT_NE(BPSystem::getValueWithKey("CloudAlbumAutoSync"), std::optional<std::string>("OPEN"));
}

TEST_F(SettingPageTest, TheAccountRowFollowsSignInAndItsTapLeadsToTheSignInPage) {
    auto& table = *page().mTableView;
    tapRow(table, {0, 0});
    pass();
    ASSERT_NE(nav->topViewController(), root.get());
    // Told by the name of its dynamic type, so the class need not be included. The name typeid
    // gives may be decorated, hence a search within it instead of a comparison.
    EXPECT_NE(std::string(typeid(*nav->topViewController()).name()).find("NetBoxLogin"),
              std::string::npos);
    nav->popViewController(false);
    pass();

    signIn("Mira");
    platform::NotificationCenter::defaultCenter().post("LOGIN_SUCCEED_MESSAGE");
    EXPECT_EQ(text(*page().mTableView, {0, 0}), QString("Mira"));
    // Changed in place on the member already signed in, so the second notice must make the row
    // read the nickname again.
    BPSystem::getUser()->mNickName = "Mira Two";
    platform::NotificationCenter::defaultCenter().post("SESSION_EXPIRE_RELOGIN_SUCCEED_MESSAGE");
    EXPECT_EQ(text(*page().mTableView, {0, 0}), QString("Mira Two"));
}

// The row's text and its tap follow different things. An empty nickname makes the text fall back
// to the sign-in word, but the tap goes by whether a member is signed in, and so asks about
// signing out.
TEST_F(SettingPageTest, AMemberWithoutNicknameSeesSignInButIsOfferedTheSignOut) {
    signIn("");
    page().mTableView->reloadData();
    kit::settle();
    EXPECT_EQ(text(*page().mTableView, {0, 0}), QString::fromUtf8("登录"));
    tapRow(*page().mTableView, {0, 0});
    auto alert = lastAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->mTitle, QString::fromUtf8("是否注销？"));
    EXPECT_EQ(alert->mMsg, QString::fromUtf8("（注销后您仍能使用传输功能）"));
    EXPECT_EQ(alert->mCancelTitle, QString::fromUtf8("取消"));
    EXPECT_EQ(alert->mConfirmTitle, QString::fromUtf8("注销"));
    answer(alert, KSAlertView::kCancelIndex);
    EXPECT_TRUE(BPSystem::isLoged());
    EXPECT_EQ(nav->topViewController(), root.get());
}

// The steps of the sign-out as those who listen see them: the member is
// still there when the first notice goes out, the queue is already empty
// and the session gone when the second does.
TEST_F(SettingPageTest, SignOutGoesInItsOrderAndLeavesTheAccountRowSayingSignIn) {
    signIn("Mira");
    page().mTableView->reloadData();
    // The test holds its own pointer to the upload, so its status can still be read after the
    // sign-out has emptied the queue.
    auto waiting = std::make_shared<UploadInfo>();
    waiting->mLocalPath = "/nonexistent/a.jpg";
    waiting->mUploadStatus = UploadStatusWaiting;
    UploadManager::getUPloadList().push_back(waiting);
    struct Seen {
        std::string name;
        bool signedIn;
        std::size_t queued;
        int uploadStatus;
        bool stored;
    };
    // Filled from inside the callback: once the alert is answered, only the final state would be
    // left to see.
    std::vector<Seen> seen;
    listen(
        {"USER_WILL_LOGOUT_NOTIFICATION", "USER_LOGOUT_NOTIFICATION"},
        [&](const platform::Notification& note) {
            seen.push_back({note.name, BPSystem::isLoged(), UploadManager::getUPloadList().size(),
                            waiting->mUploadStatus, BPSystem::loadUserInfoFromPlist() != nullptr});
        });
    // Stores the member first and checks that it loads, since its absence at the second notice
    // would otherwise prove nothing.
    BPSystem::writeUserInfoToPlist(BPSystem::getUser());
    ASSERT_NE(BPSystem::loadUserInfoFromPlist(), nullptr);

    tapRow(*page().mTableView, {0, 0});
    answer(lastAlert(), KSAlertView::kConfirmIndex);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "USER_WILL_LOGOUT_NOTIFICATION");
    EXPECT_TRUE(seen[0].signedIn);
    EXPECT_EQ(seen[0].queued, 1u);
    EXPECT_EQ(seen[0].uploadStatus, UploadStatusWaiting);
    EXPECT_TRUE(seen[0].stored);
    EXPECT_EQ(seen[1].name, "USER_LOGOUT_NOTIFICATION");
    EXPECT_FALSE(seen[1].signedIn);
    EXPECT_EQ(seen[1].queued, 0u);
    EXPECT_EQ(seen[1].uploadStatus, UploadStatusFailed);
    EXPECT_FALSE(seen[1].stored);
    EXPECT_EQ(text(*page().mTableView, {0, 0}), QString::fromUtf8("登录"));
    // The cloud sign-out went out, unawaited.
    EXPECT_TRUE(waitFor([this] {
        // requests() leaves out whatever the service logged before this test, so a sign-out from
        // an earlier test cannot satisfy the wait.
        for (const auto& r : requests()) {
            if (r.value("document", "").find("logout_req") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
}

// The sign-out is not waited for; when its end finds that the service did
// not end the session (not reached, or refused in the answer's status or
// the exchange's), the person is told once, in words, over the page of the
// moment. A sign-out that went through says nothing.
TEST_F(SettingPageTest, ASignOutTheServiceDidNotCarryOutIsSaidOnce) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* said;  // nullptr: nothing
    };
    bool stopped = false;
    // The service comes back for the next case and test, whatever happens.
    struct Restart {
        // A reference, so the destructor sees the flag as it stands at the end. A failed ASSERT
        // leaves the test early and past the loop's own restart; the flag is then still true and
        // the service is started here.
        bool& stopped;
        ~Restart() {
            if (stopped) {
                sStandIn->restart();
            }
        }
    } restart{stopped};
    const Case cases[] = {
        {"went through", [] {}, nullptr},
        {"no service",
         [&] {
             sStandIn->stop();
             stopped = true;
         },
         "网盘服务没有收到注销（无法连接服务），服务上仍保留这次登录"},
        {"refused in the answer",
         [] {
             sStandIn->fault(
                 {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", 500}});
         },
         "网盘服务拒绝了注销（状态 500）"},
        {"the answer says 403",
         [] {
             sStandIn->fault(
                 {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", 403}});
         },
         "网盘服务拒绝了注销（状态 403）"},
        {"an answer with no status",
         [] {
             // A status of 0 counts as no status: the words say the answer was not understood and
             // the session may remain, instead of naming a refusal with state 0.
             sStandIn->fault(
                 {{"match", "/portal"}, {"command", "logout_req"}, {"command_status", 0}});
         },
         "网盘服务对注销的回应无法识别，服务上可能仍保留这次登录"},
        {"refused by the exchange",
         [] {
             // Here status fails the exchange itself, whereas command_status above is the one
             // inside the answer. Both lead to the same words for 500.
             sStandIn->fault({{"match", "/portal"}, {"command", "logout_req"}, {"status", 500}});
         },
         "网盘服务拒绝了注销（状态 500）"},
        // Sent once: sent again, the service would answer that the session
        // had ended, and the sign-out be said refused.
        {"carried out, its answer lost",
         [] {
             sStandIn->fault(
                 {{"match", "/portal"}, {"command", "logout_req"}, {"drop_after", true}});
         },
         "网盘服务的回应丢失，服务上的这次登录可能已经结束"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // signIn makes a member with a new id on each call, so no case meets a session that an
        // earlier one ended.
        signIn("Mira");
        page().mTableView->reloadData();
        kit::settle();
        tapRow(*page().mTableView, {0, 0});
        // Set only now, with the member signed in and the question already open, so the failure
        // falls on what confirming sends.
        c.fault();
        answer(lastAlert(), KSAlertView::kConfirmIndex);
        // Checked for every case: the sign-out on the device goes ahead whatever the service does.
        EXPECT_EQ(text(*page().mTableView, {0, 0}), QString::fromUtf8("登录"));
        // The sign-out has run its course once the cloud client forgot the
        // member.
        EXPECT_TRUE(waitFor([] { return !BpFeedBox::instance().getUser(); }));
        pass();
        std::vector<std::shared_ptr<KSAlertView>> told;
        // Picked out by title to count this message alone; the check for no showing alerts further
        // down catches any other that is left over.
        for (auto& alert : KSAlertView::showing()) {
            if (alert->mTitle == QString::fromUtf8("已在本机注销")) {
                told.push_back(alert);
            }
        }
        if (c.said == nullptr) {
            EXPECT_TRUE(told.empty());
        } else {
            ASSERT_EQ(told.size(), 1u) << alertMessages().size();
            EXPECT_EQ(told[0]->mMsg, QString::fromUtf8(c.said));
            EXPECT_EQ(told[0]->mCancelTitle, QString::fromUtf8("确定"));
            answer(told[0], KSAlertView::kCancelIndex);
            pass();
        }
        EXPECT_TRUE(KSAlertView::showing().empty());
        // The service must be back before the next case signs in. Dropping the flag keeps Restart
        // from starting it a second time.
        if (stopped) {
            sStandIn->restart();
            stopped = false;
        }
        sStandIn->control("clear", nlohmann::json::object());
    }
}

TEST_F(SettingPageTest, EachEntryRowPushesItsPage) {
    struct Case {
        // A predicate instead of a type, as each row leads to another class. dynamic_cast gives
        // null for a page of the wrong class, which counts as false.
        kit::IndexPath path;
        std::function<bool(kit::ViewController*)> is;
    };
    const Case cases[] = {
        {{1, 2}, [](auto* c) { return dynamic_cast<NetdiskSettingViewController*>(c) != nullptr; }},
        {{2, 0}, [](auto* c) { return dynamic_cast<SoundSettingViewController*>(c) != nullptr; }},
        {{3, 0}, [](auto* c) { return dynamic_cast<ShareViewController*>(c) != nullptr; }},
        {{3, 1}, [](auto* c) { return dynamic_cast<FeedbackViewController*>(c) != nullptr; }},
        {{3, 2},
         [](auto* c) {
             // The class alone is not enough for this row: the page must also have been given the
             // right file to show.
             auto* about = dynamic_cast<ReleaseNoteViewController*>(c);
             return about && about->contentFilePath == "release.txt";
         }},
    };
    for (const auto& c : cases) {
        tapRow(*page().mTableView, c.path);
        pass();
        EXPECT_TRUE(c.is(nav->topViewController())) << c.path.section << "," << c.path.row;
        // Back to the settings page without a slide, since the next tap must land on its table.
        nav->popViewController(false);
        pass();
    }
    // The switch rows lead nowhere.
    tapRow(*page().mTableView, {1, 0});
    EXPECT_EQ(nav->topViewController(), root.get());
}

// The order carries the test: the swipe to the right means something only while the menu is open,
// and the swipe to the left needs it open to close it. pass() lets each slide end before the state
// is read.
TEST_F(SettingPageTest, TheMenuButtonAndTheSwipesMoveTheSideMenu) {
    EXPECT_FALSE(root->mTabbarShowing);
    tap(page().menuButton);
    pass();
    EXPECT_TRUE(root->mTabbarShowing);
    page().swipeRight();  // already open: nothing
    pass();
    EXPECT_TRUE(root->mTabbarShowing);
    page().swipeLeft();
    pass();
    EXPECT_FALSE(root->mTabbarShowing);
}

}  // namespace
