/*
 * Drives the engine's task manager through the shared engine fixtures and checks both its answers
 * and the rows it leaves in the database. Tasks are made either by calling createTask directly
 * with a chosen token, or through offers, sendFiles and shareFiles as in real use. The checks then
 * read the same task from two sides: the controller kept per peer id, and the deviceInfo and
 * taskInfo tables. The last test runs on a manual clock, so that its tasks are all made in the
 * same second.
 */
#include "peer/task/TpTaskManager.h"

#include <set>

#include <gtest/gtest.h>

#include "peer/EngineHarness.h"
#include "peer/TpProxyDevice.h"
#include "peer/TpRerave.h"
#include "peer/TpServerRequest.h"
#include "peer/db/TaskInfoTable.h"
#include "peer/processor/TpShakeFile.h"
#include "peer/processor/TpShakeFileGroup.h"
#include "peer/task/TpTaskController.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpToken.h"
#include "support/SilentPort.h"

using namespace engine_test;

namespace {

std::shared_ptr<TpShakeFileGroup> oneFile(const std::string& name) {
    return TpShakeFileGroup::createSendFileGroupFromPaths({"/d/" + name}, {3});
}

// The peer id is fixed and only the address varies, so two calls stand for one client seen at two
// addresses.
std::shared_ptr<TpPeer> desktop(const std::string& ip) {
    auto peer = std::make_shared<TpPeer>();
    peer->setMPeerId("d0d1d2d3d4d5");
    peer->setMIp(ip);
    peer->setMProductType(TpProductDesktop);
    peer->setMDeviceType(TpDeviceTypeWifi);
    return peer;
}

class TpTaskManagerTest : public EngineFixture {
protected:
    // Returns the very token the task was made with, so a test can look the live task up by it
    // afterwards.
    std::shared_ptr<TpToken> create(const std::shared_ptr<TpDevice>& device,
                                    const std::string& name) {
        auto token = std::make_shared<TpToken>(device->getPeerId());
        taskManager->createTask(oneFile(name), TpTaskTypeSend, device, token);
        return token;
    }
};

class TpTaskManagerTimeTest : public ManualClockEngineFixture {};

TEST_F(TpTaskManagerTest, ADesktopClientThatMovedIsSentToWhereItIsNow) {
    create(desktop("10.0.0.1"), "a.txt");
    auto controller = taskManager->controllerForPeerId("d0d1d2d3d4d5");
    ASSERT_TRUE(controller);
    create(desktop("10.0.0.2"), "b.txt");
    // The controller was fetched before the second task was made, so this shows that it was kept
    // and its device updated, not that a new one took its place.
    EXPECT_EQ(controller->mDevice()->getIp(), "10.0.0.2");
    EXPECT_EQ(sql("select count(*) from deviceInfo;"), "1\n");
    EXPECT_EQ(sql("select count(*) from taskInfo;"), "2\n");

    // Held as an entry of the device list, it keeps its address.
    auto other = std::make_shared<TpPeer>();
    // Another id, so that this peer gets a controller apart from the one checked above.
    other->setMPeerId("e0e1e2e3e4e5");
    other->setMProductType(TpProductDesktop);
    other->setMDeviceType(TpDeviceTypeWifi);
    other->setMIp("10.0.0.3");
    auto proxyHeld = std::make_shared<TpProxyDevice>();
    proxyHeld->setPeer(other, TpDeviceTypeWifi);
    create(proxyHeld, "c.txt");
    // The new address goes on a copy, which leaves the peer handed to the proxy device as it was.
    auto moved = other->copy();
    moved->setMIp("10.0.0.4");
    create(moved, "d.txt");
    EXPECT_EQ(taskManager->controllerForPeerId("e0e1e2e3e4e5")->mDevice()->getIp(), "10.0.0.3");
}

TEST_F(TpTaskManagerTest, TaskListsJoinLiveTasksAndStoredOnesOnce) {
    auto peer = remotePeer(1);
    // Stored only: a row of an earlier run.
    auto stored = std::make_shared<TpToken>(kRemotePeerId, std::string(kRemotePeerId) + "_1_1");
    auto old = TpTaskInfo::initWithFileGroup(oneFile("old.txt"), TpTaskTypeSend, stored);
    // Written straight to the table, past the task manager, so no controller holds this task and a
    // list can find it only in the database.
    TaskInfoTable().insertItem(old);
    auto lists = taskManager->getTaskListForPeerId(kRemotePeerId);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 1u);
    EXPECT_EQ(lists->at(0)->mFileInfoList()->count(), 1u);

    auto live = create(peer, "new.txt");
    lists = taskManager->getTaskListForPeerId(kRemotePeerId);
    // Creating a task also stores its row, so the new one is both live and stored: two entries,
    // not three, show that it is listed once.
    ASSERT_EQ(lists->size(), 2u);
    EXPECT_EQ(lists->at(0)->mToken(), live);  // the live copy first
    // Compared by text, as a task read back from its row need not hold the token object made
    // above.
    EXPECT_EQ(lists->at(1)->mToken()->mInnerToken(), stored->mInnerToken());
    EXPECT_EQ(taskManager->getTaskList().size(), 2u);
    auto files = taskManager->getFileListForTask(live);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->at(0)->mName(), "new.txt");
    // Without a peer id or a token there is no list at all, which is not the same as an empty one.
    EXPECT_FALSE(taskManager->getTaskListForPeerId(std::nullopt));
    EXPECT_FALSE(taskManager->getFileListForTask(nullptr));
}

TEST_F(TpTaskManagerTest, RequestsOfPeersWithoutTasksAreRefused) {
    auto request = std::make_shared<TpServerRequest>(TpDeviceTypeWifi);
    request->mUrl = "/a.txt";
    request->mHeaders["Cookie"] = remoteCookieHeader("ffffffffffff");
    EXPECT_FALSE(taskManager->onClientRequest(request));
    EXPECT_FALSE(taskManager->onCompletedRequest(request));
    // With no cookie the request names no sender, and is refused like one from an unknown peer.
    request->mHeaders.clear();
    EXPECT_FALSE(taskManager->onClientRequest(request));
}

TEST_F(TpTaskManagerTest, TerminationWithoutControllersWritesNothing) {
    auto before = sql("select count(*) from deviceInfo; select count(*) from taskInfo;");
    taskManager->onAppWillTerminate();
    EXPECT_EQ(sql("select count(*) from deviceInfo; select count(*) from taskInfo;"), before);
}

// A task's token is its peer's id, the second and a number below 1000, and
// its updates find it by that text. Receives, sends and shares with one peer
// within one second (here the clock stands still) each keep a token of
// their own: the sends and shares drawn blindly would meet the receives'
// or each other's nearly always.
TEST_F(TpTaskManagerTimeTest, TasksOfOnePeerInOneSecondEachKeepATokenOfTheirOwn) {
    // 140 tasks in all: drawn blindly from 1000 numbers, they would make 140 * 139 / 2 / 1000,
    // about 9.7, equal pairs on average.
    constexpr std::size_t kReceives = 60, kSends = 60, kShares = 20;
    for (std::size_t i = 0; i < kReceives; ++i) {
        ASSERT_EQ(offer({{"in" + std::to_string(i) + ".txt", 3}}).status, 200);
    }
    // The offers wait unanswered: every task stays as it was made.
    testing_support::SilentPort silent;
    auto peer = nearbyPeer(silent.port());
    for (std::size_t i = 0; i < kSends; ++i) {
        ASSERT_TRUE(
            rerave->sendFiles({localFile("out" + std::to_string(i) + ".txt", "abc")}, peer));
    }
    for (std::size_t i = 0; i < kShares; ++i) {
        // The .invalid domain is reserved and never resolves, so nothing can be fetched from these
        // addresses.
        auto entry = std::make_shared<TpShakeFile>("shared" + std::to_string(i) + ".mp4", 1000,
                                                   "http://example.invalid/" + std::to_string(i));
        ASSERT_TRUE(rerave->shareFiles({entry}, peer));
    }

    constexpr std::size_t kTasks = kReceives + kSends + kShares;
    auto controller = taskManager->controllerForPeerId(kRemotePeerId);
    ASSERT_TRUE(controller);
    std::set<std::string> tokens;
    for (const auto& task : controller->mTaskInfoList()) {
        tokens.insert(task->mToken()->mInnerToken());
    }
    EXPECT_EQ(tokens.size(), kTasks);
    // The first count shows a row that is missing, the second an id that two rows share; both must
    // be 140.
    EXPECT_EQ(sql("select count(*), count(distinct mTaskId) from taskInfo;"),
              std::to_string(kTasks) + "|" + std::to_string(kTasks) + "\n");
    // Each task's files, looked up by its token, are its own.
    std::vector<std::string> lost;
    for (const auto& task : controller->mTaskInfoList()) {
        auto own = task->mFileInfoList()->snapshot().front()->mName();
        auto files = taskManager->getFileListForTask(task->mToken());
        // File names differ from task to task, so a shared token would show here as another task's
        // name or as more than one file.
        if (!files || files->size() != 1 || files->front()->mName() != own) {
            lost.push_back(textOrNull(own));
        }
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(lost.empty()) << lost.size() << " tasks, the first " << lost.front();
}

}  // namespace
