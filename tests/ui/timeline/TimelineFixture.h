/*
 * Lets a test open the timeline page inside a real window, feed it and read back what it shows.
 * Transfer tasks are written to the local database by storeTask, while useCloud signs a member in
 * and canned prepares answers. Both belong before open, which already waits for the page's first
 * load. The tap and wait helpers then drive the page, and rowTexts and alertMessages read the
 * result. User, database and page factory are process-wide, so TearDown has to undo them for the
 * next test.
 */
#pragma once

#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "peer/TpRerave.h"
#include "peer/db/FileInfoTable.h"
#include "peer/db/SMPDbUtil.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/task/TpTaskManager.h"
#include "services/BPSystem.h"
#include "support/CloudStandIn.h"
#include "support/OwnNetwork.h"
#include "ui/ShellFixture.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SystemAlbumManager.h"
#include "ui/kit/Controller.h"
#include "ui/shell/KSViewController.h"
#include "ui/timeline/TimeLineViewController.h"

namespace timeline_testing {

inline constexpr const char* kTimelineUserId = "20480";

// The home page in the root controller of a window on the manual clock,
// with a history database of its own and (on demand) the stand-in cloud
// service with a member signed in.
class TimelinePageFixture : public ::testing::Test {
protected:
    static void TearDownTestSuite() { sStandIn.reset(); }
    void SetUp() override {
        SKIP_WITHOUT_OWN_NETWORK();
        shell = std::make_unique<ShellFixture>();
        // The default database is released and created anew for each test, after the shell exists;
        // TearDown releases it again before the shell goes.
        SMPDbUtil::releaseDefault();
        SMPDbUtil::setDatabaseFolder({});
        SMPDbUtil::defaultSMPDb()->createDatabase();
        rerave = std::make_shared<TpRerave>(std::make_shared<TpTaskManager>());
    }
    void TearDown() override {
        // The controllers go first, and settle then runs the work they left queued while the
        // engine, settings and database are still there.
        nav.reset();
        root.reset();
        kit::settle();
        // The factory's lambda holds its own shared_ptr to the engine, so without this the engine
        // would outlive rerave.reset() below.
        KSViewController::homePageFactory = nullptr;
        signOut();
        mSettings.reset();
        BpProtocolAdapter::forgetTrustedOrigins();
        rerave.reset();
        SMPDbUtil::releaseDefault();
        LocalAlbumManager::resetInstance();
        SystemAlbumManager::resetInstance();
        shell.reset();
    }
    // The stand-in with a signed-in member whose timeline is empty.
    void useCloud() {
        if (!sStandIn) {
            sStandIn = std::make_unique<testing_support::CloudStandIn>();
        }
        // The lambda needs no capture because sStandIn is static. The settings stay in mSettings
        // until TearDown, so they cover the whole test body.
        mSettings = std::make_unique<testing_support::ScopedSettings>(
            [](platform::Settings& s) { sStandIn->applyTo(s); });
        sStandIn->control("clear", nlohmann::json::object());
        post("/_relay/reset", "{}");
        auto user = std::make_shared<User>();
        user->mUserId = kTimelineUserId;
        user->mUserName = "ada";
        user->mSessionId = "member-session-timeline";
        BPSystem::setUser(user);
        BpFeedBox::instance().setUser(user);
        auto pondrel = std::make_shared<Pondrel>();
        pondrel->setMSessionID("cloud-session-tl");
        pondrel->setMXDriveID("drive-tl");
        BpFeedBox::instance().setPondrel(pondrel);
        // The three values must equal the user's mSessionId and mUserId and the Pondrel's session
        // ID set above. Registered last, after the clear and the reset, so that neither comes
        // after it.
        sStandIn->addMemberSession("member-session-timeline", kTimelineUserId, "cloud-session-tl");
    }
    static void signOut() {
        BPSystem::setUser(nullptr);
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
    }
    // Dereferences sStandIn, so useCloud must have run first; the same holds for relayState and
    // canned.
    static std::string post(const std::string& path, const std::string& body) {
        return cloud_testing::standInRequest(*sStandIn, path, &body);
    }
    static nlohmann::json relayState() {
        return nlohmann::json::parse(cloud_testing::standInRequest(*sStandIn, "/_relay/state"));
    }
    // The next command of that type is answered with this Response text.
    static void canned(const std::string& type, int status, const std::string& response) {
        // The response travels as a JSON string inside the JSON body, and dump() escapes its
        // quotes, so callers pass the plain text.
        post("/_relay/canned",
             nlohmann::json{{"type", type}, {"status", status}, {"response", response}}.dump());
    }
    // A stored transfer task of files, dated seconds since 1970.
    // Each file ended as statuses says (in order; done when not given).
    void storeTask(const std::string& id, int type, std::int64_t seconds,
                   const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& peer = "0a1b2c3d4e5f",
                   const std::vector<std::uint32_t>& statuses = {}) {
        auto task = std::make_shared<TpTaskInfo>();
        task->setMType(type);
        // The id in the token is also each file's mTaskId below; that is what ties the file rows
        // to their task.
        task->setMToken(std::make_shared<TpToken>(peer, id));
        task->setMDate(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
        // ASSERT_EQ leaves only this helper, not the calling test: if the task is not stored, no
        // files are written, but the test body goes on.
        ASSERT_EQ(TaskInfoTable().insertItem(task), 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [name, path] = files[i];
            auto file = std::make_shared<TpFileInfo>();
            file->setMTaskId(id);
            file->setMName(name);
            file->setMLocalPath(path);
            file->setMSize(10);
            // With three files and one status given, file 0 takes that status and files 1 and 2
            // fall back to TpFileStatusDone.
            file->setMStatus(i < statuses.size() ? statuses[i] : TpFileStatusDone);
            // As the engine stores them: each file of its task's type.
            file->setMType(type);
            ASSERT_EQ(FileInfoTable().insertItem(file), 0);
        }
    }
    // The root controller with the home page, shown; waits for its first
    // page of the timeline when signed in.
    TimeLineViewController& open() {
        // A local copy is captured rather than this, so the static factory holds the engine itself
        // and not a pointer to the fixture.
        auto engine = rerave;
        KSViewController::homePageFactory = [engine](KSViewController* r, const QString& title) {
            return std::make_shared<TimeLineViewController>(r, title, engine);
        };
        root = std::make_shared<KSViewController>();
        nav = std::make_shared<kit::NavigationController>(root);
        nav->setNavigationBarHidden(true);
        shell->window->addSubview(nav->view());
        kit::settle();
        // The home page is the root's controller at index 1; the cast checks that it is the type
        // the factory makes.
        auto* page = dynamic_cast<TimeLineViewController*>(root->mViewControllers.at(1).get());
        EXPECT_NE(page, nullptr);
        waitIdle(*page);
        return *page;
    }
    // Polls in real time for up to 30 seconds, with Qt's events processed between checks, and
    // returns false on timeout. If no load is running after the first settle, it returns true at
    // once, so start the load before calling.
    static bool waitIdle(TimeLineViewController& page) {
        return QTest::qWaitFor(
            [&page] {
                kit::settle();
                return !page.mIsGettingData;
            },
            30000);
    }
    // done runs again on each poll, so it must bear repeated calls. Holding it by reference is
    // fine because qWaitFor returns before the argument ends.
    static bool waitFor(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&done] {
                kit::settle();
                return done();
            },
            30000);
    }
    // Moves the manual clock by 5 x 100 ms = 500 ms, in steps rather than one jump, so work begun
    // in one step can carry on in the next.
    void pass() {
        for (int i = 0; i < 5; ++i) {
            kit::advance(std::chrono::milliseconds(100));
        }
        kit::settle();
    }
    // Taps the row of the table where it is shown, and lets the tap act.
    void tapRow(kit::TableView& table, int row) {
        // The row's rectangle is in content coordinates, so the scroll offset is taken off. With
        // the table at y 64, an offset of 100 and a row centre at 250, the tap lands at 64 - 100 +
        // 250 = 214. The row must already be scrolled into view.
        const QRectF rect = table.rectForRow({0, row});
        uitest::tap(*shell->window,
                    table.frameInWindow().topLeft() - table.contentOffset() + rect.center());
        pass();
    }
    // The texts a row shows: its labels that are shown and not empty, in
    // order.
    static std::vector<QString> rowTexts(kit::View* cell) {
        std::vector<QString> out;
        // A std::function, since the lambda has to call itself by name. A hidden view ends the
        // walk for its whole subtree, even if the labels below it are not hidden themselves.
        std::function<void(kit::View*)> walk = [&](kit::View* v) {
            if (v->isHidden()) {
                return;
            }
            if (auto* label = dynamic_cast<kit::Label*>(v); label && !label->text().isEmpty()) {
                out.push_back(label->text());
            }
            for (auto* child : v->subviews()) {
                walk(child);
            }
        };
        if (cell != nullptr) {
            walk(cell);
        }
        // Sorted by text, not by place on screen, so expected lists must be sorted too: "b", "A",
        // "a" comes out as "A", "a", "b". Duplicates are kept, and a null cell gives an empty
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Messages keep the order of showing(); unlike rowTexts, nothing is sorted.
    static std::vector<QString> alertMessages() {
        std::vector<QString> out;
        for (auto& a : KSAlertView::showing()) {
            out.push_back(a->mMsg);
        }
        return out;
    }

    std::unique_ptr<ShellFixture> shell;
    std::shared_ptr<TpRerave> rerave;
    std::shared_ptr<KSViewController> root;
    std::shared_ptr<kit::NavigationController> nav;
    // Null in tests that never call useCloud.
    std::unique_ptr<testing_support::ScopedSettings> mSettings;
    static inline std::unique_ptr<testing_support::CloudStandIn> sStandIn;
};

}  // namespace timeline_testing
