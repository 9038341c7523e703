#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/box/BpFeedBox.h"
#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/TransferFixture.h"
#include "platform/Clock.h"
#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/BPSystem.h"
#include "services/UploadFixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using cloud_testing::kUserId;
using upload_testing::UploadQueueTest;

TEST_F(UploadQueueTest, ThreeRunAtOnceAndAFileUnderCheckGivesItsPlaceBack) {
    // The first file's node stays unsettled for 80 queries, 20 ms apart:
    // it is at 100 % and checked past the first tick.
    script({{"path", "/up/f0.bin"}, {"query_statuses", std::vector<int>(80, 1)}});
    UploadManager::List five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(record("f" + std::to_string(i) + ".bin", 20000 + i));
    }
    queue->uploadFileWithInfo(five);
    EXPECT_EQ(queue->uploadingCount(), 3);
    EXPECT_EQ(five[0]->mUploadStatus, UploadStatusUploading);
    EXPECT_EQ(five[2]->mUploadStatus, UploadStatusUploading);
    EXPECT_EQ(five[3]->mUploadStatus, UploadStatusWaiting);
    // Once per record started, and once more.
    EXPECT_EQ(begins, std::vector<bool>(4, true));
    EXPECT_TRUE(queue->isTimerRunning());
    // Files 1 and 2 finish; 3 and 4 take their places; file 0 waits for
    // its node (its size unknown to its record until a tick).
    EXPECT_EQ(five[0]->mFileSize, 0u);
    ASSERT_TRUE(runUntil([&] { return watcher.finished.size() >= 4; }));
    EXPECT_EQ(five[0]->mUploadStatus, UploadStatusUploading);
    // The tick sees file 0 at 100 %: its place is given back while the
    // service still checks it, and its size comes from the task.
    ASSERT_TRUE(runUntil([&] { return five[0]->mISCHECKING; }));
    EXPECT_EQ(five[0]->mUploadStatus, UploadStatusUploading);
    EXPECT_EQ(five[0]->mProgress, 100.0f);
    EXPECT_EQ(five[0]->mFileSize, 20000u);
    EXPECT_EQ(queue->uploadingCount(), 0);
    // The next query confirms it.
    ASSERT_TRUE(runUntil([&] { return watcher.finished.size() == 5; }));
    EXPECT_EQ(countStatus(UploadManager::getUPloadList(), UploadStatusDone), 5);
    for (const auto& info : five) {
        EXPECT_EQ(info->mTaskID, -1);
        EXPECT_EQ(info->uploadFinishdelegate, nullptr);
    }
    EXPECT_EQ(queue->uploadingCount(), 0);
    EXPECT_FLOAT_EQ(queue->getTotalProgress(), 100.0f);
    // Each upload is committed to the timeline under the batch, and the
    // quota is asked for once per upload.
    ASSERT_TRUE(runUntil([&] { return timelineRefreshes == 5; }));
    EXPECT_EQ(commitsOfBatch("batch-1").size(), 5u);
    auto accounts = 0;
    for (auto& r : requestsTo("/")) {
        if (r.value("document", std::string()).find("account_req") != std::string::npos) {
            ++accounts;
        }
    }
    EXPECT_EQ(accounts, 5);
    // The first tick that finds nothing to do ends the timer, once.
    ASSERT_TRUE(runUntil([&] { return finishes == 1; }));
    EXPECT_FALSE(queue->isTimerRunning());
    tick();
    EXPECT_EQ(finishes, 1);
}

TEST_F(UploadQueueTest, NetworkGateAndSignInHoldTheQueue) {
    // Wi-Fi only, on a cellular network: refused with NO, nothing starts.
    netStatus = 2;
    ASSERT_EQ(BPSystem::getCurNetType(), 0);
    auto info = record("gate.bin", 1000);
    queue->uploadFileWithInfo({info});
    EXPECT_EQ(begins, std::vector<bool>{false});
    EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
    EXPECT_FALSE(queue->isTimerRunning());
    // Every network allowed, nobody signed in: nothing, and no notice.
    BPSystem::setCurNetType(1);
    BPSystem::setUser(nullptr);
    queue->startUpload();
    EXPECT_EQ(begins, std::vector<bool>{false});
    EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
    EXPECT_TRUE(uploads().empty());
    // Signed in: the next start runs it.
    auto user = std::make_shared<User>();
    user->mUserId = kUserId;
    BPSystem::setUser(user);
    queue->startUpload();
    EXPECT_EQ(info->mUploadStatus, UploadStatusUploading);
    ASSERT_TRUE(runUntil([&] { return !watcher.finished.empty(); }));
    EXPECT_EQ(info->mUploadStatus, UploadStatusDone);
    ASSERT_TRUE(runUntil([&] { return timelineRefreshes == 1; }));
}

TEST_F(UploadQueueTest, RecordsThatWaitedForTheNetworkStartWhenItAllowsThem) {
    // Queued before the network is known (as a backup pass at start-up
    // can be): refused, the record waits.
    netStatus = 0;
    ASSERT_EQ(BPSystem::getCurNetType(), 0);
    auto info = record("early.bin", 3000);
    queue->uploadFileWithInfo({info});
    EXPECT_EQ(begins, std::vector<bool>{false});
    EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
    // A change to a network that still does not allow it: nothing, and no
    // second hint.
    netStatus = 2;
    queue->resumeWaiting();
    EXPECT_EQ(begins, std::vector<bool>{false});
    EXPECT_EQ(info->mUploadStatus, UploadStatusWaiting);
    // Wi-Fi: it starts and goes up.
    netStatus = 1;
    queue->resumeWaiting();
    EXPECT_EQ(begins, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(info->mUploadStatus, UploadStatusUploading);
    ASSERT_TRUE(runUntil([&] { return !watcher.finished.empty(); }));
    EXPECT_EQ(info->mUploadStatus, UploadStatusDone);
    ASSERT_EQ(uploads().size(), 1u);
    // Nothing waits any more: another change starts nothing and tells
    // nothing.
    const std::size_t told = begins.size();
    queue->resumeWaiting();
    EXPECT_EQ(begins.size(), told);
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(UploadQueueTest, RefusalsFailWithTheirReasonAndCountAsComplete) {
    struct Case {
        nlohmann::json plan;
        int reason;
    };
    const Case cases[] = {
        {{{"action_status", 507}}, 507},
        {{{"action_status", 509}}, 509},
        {{{"body_status", 500}}, 0},  // whatever the client reports, not 0
    };
    auto ok = record("ok.bin", 4000);
    queue->uploadFileWithInfo({ok});
    ASSERT_TRUE(runUntil([&] { return watcher.finished.size() == 1; }));
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "bad" + std::to_string(n++) + ".bin";
        auto plan = c.plan;
        plan["path"] = "/up/" + name;
        script(plan);
        auto bad = record(name, 3000);
        queue->uploadFileWithInfo({bad});
        ASSERT_TRUE(runUntil([&] { return watcher.finished.back() == bad; })) << name;
        EXPECT_EQ(bad->mUploadStatus, UploadStatusFailed) << name;
        EXPECT_EQ(bad->mTaskID, -1);
        if (c.reason != 0) {
            EXPECT_EQ(bad->mfailedReason, c.reason) << name;
        } else {
            EXPECT_NE(bad->mfailedReason, 0) << name;
        }
        EXPECT_EQ(watcher.statuses.back(), UploadStatusFailed);
        // A failed record counts as complete: done and failed give 100.
        EXPECT_FLOAT_EQ(queue->getTotalProgress(), 100.0f);
        EXPECT_FLOAT_EQ(total.percents.back(), 100.0f);
    }
    EXPECT_EQ(queue->uploadingCount(), 0);
    // Only the upload that succeeded reaches the timeline.
    ASSERT_TRUE(runUntil([&] { return timelineRefreshes == 1; }));
    EXPECT_EQ(commitsOfBatch("batch-1").size(), 1u);
}

TEST_F(UploadQueueTest, DeletingAnUploadStopsItAndTheNextStarts) {
    // Three held at their first query, a fourth waits.
    UploadManager::List four;
    for (int i = 0; i < 4; ++i) {
        std::string name = "d" + std::to_string(i) + ".bin";
        script({{"path", "/up/" + name}, {"query_statuses", std::vector<int>(80, 1)}});
        four.push_back(record(name, 5000));
    }
    queue->uploadFileWithInfo(four);
    EXPECT_EQ(four[3]->mUploadStatus, UploadStatusWaiting);
    queue->deleteDownloadWithLocalPath({four[1]->mLocalPath});
    EXPECT_EQ(four[1]->mUploadStatus, UploadStatusDeleted);
    EXPECT_EQ(four[1]->mTaskID, -1);
    EXPECT_EQ(four[3]->mUploadStatus, UploadStatusUploading);
    EXPECT_EQ(queue->uploadingCount(), 3);
    EXPECT_EQ(UploadManager::getUPloadList().size(), 3u);
    // The deleted one is never reported; the others settle on the ticks.
    for (int i = 0; i < 3 && watcher.finished.size() < 3; ++i) {
        tick();
        runUntil([&] { return watcher.finished.size() == 3; });
    }
    EXPECT_EQ(watcher.finished.size(), 3u);
    for (const auto& info : watcher.finished) {
        EXPECT_NE(info, four[1]);
    }
    // A record deleted while its node is checked gives no second place.
    EXPECT_EQ(queue->uploadingCount(), 0);
}

TEST_F(UploadQueueTest, StoppingFailsWhatWaitsOrRunsAndEndsTheTimer) {
    auto a = record("s0.bin", 3000);
    auto b = record("s1.bin", 3000);
    script({{"path", "/up/s0.bin"}, {"query_statuses", std::vector<int>(500, 1)}});
    netStatus = 2;
    BPSystem::setCurNetType(1);
    queue->uploadFileWithInfo({a, b});
    EXPECT_EQ(a->mUploadStatus, UploadStatusUploading);
    ASSERT_TRUE(runUntil([&] { return b->mUploadStatus == UploadStatusDone; }));
    queue->stopAllUpload();
    EXPECT_EQ(a->mUploadStatus, UploadStatusFailed);
    EXPECT_EQ(a->mTaskID, -1);
    EXPECT_EQ(b->mUploadStatus, UploadStatusDone);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(queue->isTimerRunning());
    EXPECT_EQ(queue->uploadingCount(), 0);
    EXPECT_TRUE(queue->isUploadFinished());
    // Nothing restarts a stopped record but the restart operation.
    queue->reStartUploadWithLocalPath(std::vector<std::string>{a->mLocalPath});
    EXPECT_EQ(a->mUploadStatus, UploadStatusUploading);
}

// The service ends the session while the first three uploads of a queue
// commit; the member is signed out on its notice, as the root controller
// does. Those three fail, the other two wait, and the progress timer stops
// (the status bar goes: it would ask the person not to quit while nothing
// can go). A sign-in of the member who queued them starts them; another
// member's cannot carry them, so they fail, whether the sign-in finds a
// network that holds the queue or a start comes before the sign-in is
// announced, and nothing of theirs reaches the service under it. The new
// member's own uploads go.
TEST_F(UploadQueueTest, AnExpiredSessionHoldsTheQueueUntilItsMemberSignsInAgain) {
    enum class Then { SameMember, OtherOnCellular, OtherQueuesAtOnce };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"the same member signs in", Then::SameMember},
        {"another member signs in where the network holds the queue", Then::OtherOnCellular},
        {"another member queues before the sign-in is announced", Then::OtherQueuesAtOnce},
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    observers.push_back(center.addObserver("app_session_expire", nullptr, [](const auto&) {
        BPSystem::setUser(nullptr);
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
    }));
    auto signInAs = [](const std::string& userId, const std::string& session,
                       const std::string& cloud) {
        auto user = std::make_shared<User>();
        user->mUserId = userId;
        user->mSessionId = session;
        BPSystem::setUser(user);
        BpFeedBox::instance().setUser(user);
        auto pondrel = std::make_shared<Pondrel>();
        pondrel->setMSessionID(cloud);
        pondrel->setMXDriveID("drive-" + userId);
        BpFeedBox::instance().setPondrel(pondrel);
        standIn().addMemberSession(session, userId, cloud);
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = "x" + std::to_string(n++) + "-";
        netStatus = 1;
        BPSystem::setCurNetType(0);
        signInAs(kUserId, cloud_testing::kMemberSession, "cloud-session-1");
        standIn().fault({{"match", "/portal"},
                         {"command", "commit_req"},
                         {"expire", true},
                         {"times", 3}});
        UploadManager::List five;
        for (int i = 0; i < 5; ++i) {
            five.push_back(record(tag + std::to_string(i) + ".bin", 3000 + i));
        }
        const int finishesBefore = finishes;
        queue->uploadFileWithInfo(five);
        ASSERT_EQ(queue->uploadingCount(), 3);
        ASSERT_TRUE(runUntil([&] {
            return countStatus(five, UploadStatusFailed) == 3 && !queue->isTimerRunning();
        }));
        EXPECT_FALSE(BPSystem::isLoged());
        // The first answer says the session ended; the others, read after
        // the member was signed out, fail as unreadable or as ended.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(five[i]->mfailedReason, 0) << i;
        }
        EXPECT_EQ(five[3]->mUploadStatus, UploadStatusWaiting);
        EXPECT_EQ(five[4]->mUploadStatus, UploadStatusWaiting);
        EXPECT_EQ(queue->uploadingCount(), 0);
        EXPECT_EQ(finishes, finishesBefore + 1);
        // It stays so: no tick, no notice, no request.
        const std::size_t told = begins.size();
        const std::size_t asked = newRequests().size();
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        EXPECT_FALSE(queue->isTimerRunning());
        EXPECT_EQ(finishes, finishesBefore + 1);
        EXPECT_EQ(begins.size(), told);
        EXPECT_EQ(newRequests().size(), asked);
        EXPECT_EQ(five[3]->mUploadStatus, UploadStatusWaiting);

        const std::size_t uploadsBefore = uploads().size();
        std::shared_ptr<UploadInfo> own;
        switch (c.then) {
            case Then::SameMember:
                signInAs(kUserId, cloud_testing::kMemberSession, "cloud-session-1");
                queue->resumeAfterSignIn();
                EXPECT_TRUE(queue->isTimerRunning());
                EXPECT_EQ(begins.back(), true);
                ASSERT_TRUE(runUntil([&] {
                    return five[3]->mUploadStatus == UploadStatusDone &&
                           five[4]->mUploadStatus == UploadStatusDone;
                }));
                EXPECT_EQ(uploads().size(), uploadsBefore + 2);
                break;
            case Then::OtherOnCellular:
                netStatus = 2;
                signInAs("20020", "member-session-other", "cloud-session-2");
                queue->resumeAfterSignIn();
                EXPECT_EQ(five[3]->mUploadStatus, UploadStatusFailed);
                EXPECT_EQ(five[4]->mUploadStatus, UploadStatusFailed);
                EXPECT_EQ(begins.size(), told);
                EXPECT_FALSE(queue->isTimerRunning());
                // Wi-Fi comes: the member's own upload goes, nothing else.
                own = record(tag + "own.bin", 2000);
                own->mUserID = "20020";
                queue->uploadFileWithInfo({own});
                EXPECT_EQ(own->mUploadStatus, UploadStatusWaiting);
                netStatus = 1;
                queue->resumeWaiting();
                break;
            case Then::OtherQueuesAtOnce:
                signInAs("20020", "member-session-other", "cloud-session-2");
                own = record(tag + "own.bin", 2000);
                own->mUserID = "20020";
                queue->uploadFileWithInfo({own});
                EXPECT_EQ(five[3]->mUploadStatus, UploadStatusFailed);
                EXPECT_EQ(five[4]->mUploadStatus, UploadStatusFailed);
                queue->resumeAfterSignIn();
                break;
        }
        if (own) {
            EXPECT_EQ(own->mUploadStatus, UploadStatusUploading);
            ASSERT_TRUE(runUntil([&] { return own->mUploadStatus == UploadStatusDone; }));
            const auto ups = uploads();
            ASSERT_EQ(ups.size(), uploadsBefore + 1);
            EXPECT_EQ(ups.back()["path"], own->mCloudPath);
            // Said failed as any upload that did not go, and counted done.
            for (int i = 3; i < 5; ++i) {
                EXPECT_EQ(five[i]->mTaskID, 0) << i;
                EXPECT_EQ(five[i]->uploadListObserver, nullptr) << i;
            }
            EXPECT_EQ(watcher.statuses.back(), UploadStatusDone);
        }
        ASSERT_TRUE(runUntil([&] { return queue->isUploadFinished() && !queue->isTimerRunning(); }));
        ASSERT_TRUE(runUntil([&] {
            return timelineRefreshes >=
                   countStatus(UploadManager::getUPloadList(), UploadStatusDone);
        }));
        queue->deleteUploadList();
        timelineRefreshes = 0;
    }
}

TEST_F(UploadQueueTest, PickedImageIsWrittenThenQueuedAndAnUnwritableOneFails) {
    platform::Image image(64, 48, 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.row(y)[x * 3 + 1] = 128;
            image.row(y)[x * 3 + 2] = 128;
        }
    }
    auto shot = record("shot.jpg", 0);
    fs::remove(shot->mLocalPath);
    queue->uploadFileWithImage(image, shot);
    EXPECT_EQ(shot->mUploadStatus, UploadStatusWriting);
    auto lost = record("lost.jpg", 0);
    lost->mLocalPath = (mHome->root() / "no-such-folder" / "lost.jpg").string();
    queue->uploadFileWithImage(image, lost);
    ASSERT_TRUE(runUntil([&] { return watcher.finished.size() == 1; }));
    EXPECT_EQ(shot->mUploadStatus, UploadStatusDone);
    EXPECT_GT(shot->mFileSize, 0u);
    EXPECT_TRUE(shot->mCid.has_value());
    EXPECT_EQ(lost->mUploadStatus, UploadStatusFailed);
    EXPECT_EQ(queue->uploadingCount(), 0);
    auto ups = uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0]["path"], "/up/shot.jpg");
}

}  // namespace
