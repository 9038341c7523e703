/*
 * Drives a runner manager with fake work whose end the test decides, and checks which runners run,
 * wait or leave the queue. A fixture queues the runners, then a test reports a status on one of
 * them or calls the manager, and the checks read back the statuses, the running count and the
 * queue size. No event loop is turned in between, so the checks need the manager to react inside
 * the call that changes a status.
 */
#include "cloud/scheduler/BpRunnerManager.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/scheduler/BpFuture.h"
#include "cloud/scheduler/BpRunner.h"

namespace {

// Work that returns at once without reporting a status, so its runner stays Running until the test
// calls finish(). The count is atomic because a finish on one thread may start a runner that
// another thread queued.
class CountingFuture : public BpFuture {
public:
    void run() override {
        ++runs;
        // Empty in nearly every test, and calling an empty std::function would throw.
        if (onRun) {
            onRun();
        }
    }
    std::atomic<int> runs{0};
    std::function<void()> onRun;
};

class TestRunner : public BpRunner {
public:
    // The member is declared further down but is already built here, since member initialisers run
    // before the constructor body.
    TestRunner() { setFuture(future); }
    // The work ends (or moves on) by itself, as a loader's callback would.
    void finish(std::uint32_t status) { setRunnerStatus(status); }
    std::shared_ptr<CountingFuture> future = std::make_shared<CountingFuture>();
};

struct Fixture {
    // The limit has to be set before the first runner is queued, because startRunner already
    // starts work while places are free. ids[i] belongs to runners[i].
    explicit Fixture(int count, int limit = 3) {
        manager->mMaxConcurrentRunnerCount = limit;
        for (int i = 0; i < count; ++i) {
            runners.push_back(std::make_shared<TestRunner>());
        }
        for (auto& runner : runners) {
            ids.push_back(manager->startRunner(runner));
        }
    }
    std::vector<std::uint32_t> statuses() const {
        std::vector<std::uint32_t> all;
        for (auto& runner : runners)
            all.push_back(runner->getRunnerStatus());
        return all;
    }
    std::shared_ptr<BpRunnerManager> manager = std::make_shared<BpRunnerManager>();
    std::vector<std::shared_ptr<TestRunner>> runners;
    std::vector<std::uint32_t> ids;
};

// Short names let the statuses of a whole queue read as one row. They are also joined with | into
// a mask further down.
constexpr std::uint32_t W = BpRunnerStatusWaiting, R = BpRunnerStatusRunning,
                        S = BpRunnerStatusSucceeded, F = BpRunnerStatusFailed,
                        X = BpRunnerStatusStopped, P = BpRunnerStatusPaused,
                        V = BpRunnerStatusVerifying;

}  // namespace

TEST(BpRunnerManagerTest, LimitOfThreeStartsTheFirstThreeOfFiveInQueueOrder) {
    Fixture f(5);
    EXPECT_EQ(f.ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{R, R, R, W, W}));
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 3);
    EXPECT_EQ(f.runners[3]->future->runs, 0);

    // The count falls from 3 to 2, the fourth runner takes the place and it is 3 again; the fifth
    // still waits.
    f.runners[1]->finish(S);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{R, S, R, R, W}));
    EXPECT_EQ(f.manager->getRunnerInfo(f.ids[1]), nullptr);  // removed on success
    EXPECT_EQ(f.manager->queuedRunnerCount(), 4u);
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 3);
}

// In each case the first of three running runners leaves and the fourth must start. Verifying and
// paused runners stay queued, hence 5; the others are removed, hence 4.
TEST(BpRunnerManagerTest, EveryWayOutOfRunningFreesItsPlace) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> leave;
        std::uint32_t left;
        std::size_t queued;
    };
    const Case cases[] = {
        {"succeeds", [](Fixture& f) { f.runners[0]->finish(S); }, S, 4},
        {"fails", [](Fixture& f) { f.runners[0]->finish(F); }, F, 4},
        {"verifies", [](Fixture& f) { f.runners[0]->finish(V); }, V, 5},
        {"stopped", [](Fixture& f) { f.manager->stopRunner(f.ids[0]); }, X, 4},
        {"paused", [](Fixture& f) { f.manager->pauseRunner(f.ids[0]); }, P, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(5);
        c.leave(f);
        EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{c.left, R, R, R, W}));
        EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 3);
        EXPECT_EQ(f.manager->queuedRunnerCount(), c.queued);
    }
}

TEST(BpRunnerManagerTest, VerifyingThenSucceededLowersTheCountOnce) {
    Fixture f(5);
    f.runners[0]->finish(V);
    // The place was given up at Verifying. Were the count lowered again here, the fifth runner
    // would start and the last status would be R instead of W.
    f.runners[0]->finish(S);
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 3);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{S, R, R, R, W}));
}

TEST(BpRunnerManagerTest, PausingAWaitingRunnerKeepsTheCountAndResumeCountsItAgain) {
    Fixture f(5);
    // A waiting runner holds no place, so pausing it must not lower the count.
    f.manager->pauseRunner(f.ids[4]);
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 3);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{R, R, R, W, P}));

    f.manager->resumeRunner(f.ids[4]);  // back to Running above the limit
    // Its work had never begun before the pause, so this resume is its first run.
    EXPECT_EQ(f.runners[4]->future->runs, 1);
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 4);
    f.manager->pauseAllRunner();
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 0);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{P, P, P, P, P}));
    // Resuming does not look at the limit: all five run, though it is 3.
    f.manager->resumeAllRunner();
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 5);
}

TEST(BpRunnerManagerTest, StartRunsOnlyFromWaiting) {
    auto runner = std::make_shared<TestRunner>();
    // No manager is involved here; the runner itself refuses the second start, and its work is not
    // run twice.
    EXPECT_TRUE(runner->start());
    EXPECT_FALSE(runner->start());
    EXPECT_EQ(runner->future->runs, 1);
    EXPECT_TRUE(runner->stop());
    EXPECT_TRUE(runner->future->isCancelled());
    EXPECT_EQ(runner->getRunnerStatus(), X);
}

TEST(BpRunnerManagerTest, KeptFinishedUploadsAreListedByMask) {
    Fixture f(0);
    f.manager->mIsSuccessRemoved = false;  // as the upload manager keeps them
    f.manager->mIsFailedRemoved = false;
    for (int i = 0; i < 4; ++i) {
        f.runners.push_back(std::make_shared<TestRunner>());
        f.ids.push_back(f.manager->startRunner(f.runners.back()));
    }
    // With no match the answer is nullopt, not an empty list.
    EXPECT_EQ(f.manager->getRunnerInfoListWithType(S | F), std::nullopt);
    f.runners[0]->finish(S);
    f.runners[2]->finish(F);
    auto finished = f.manager->getRunnerInfoListWithType(S | F);
    ASSERT_TRUE(finished);
    ASSERT_EQ(finished->size(), 2u);
    EXPECT_EQ((*finished)[0]->mId, f.ids[0]);
    EXPECT_EQ((*finished)[1]->mId, f.ids[2]);
    EXPECT_EQ(f.manager->getRunnerInfo(f.ids[0])->mStatus, S);

    f.manager->stopRunner(f.ids[0]);  // stopped ones still go
    EXPECT_EQ(f.manager->getRunnerInfo(f.ids[0]), nullptr);
    EXPECT_EQ(f.manager->getRunnerInfo(12345), nullptr);
}

TEST(BpRunnerManagerTest, StopAllEmptiesTheQueueWithoutStartingWaitingWork) {
    Fixture f(5);
    f.manager->stopAllRunner();
    EXPECT_EQ(f.manager->queuedRunnerCount(), 0u);
    EXPECT_EQ(f.manager->mCurrentRunningRunnerCount, 0);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{X, X, X, X, X}));
    // Had a stopped runner's place been refilled during the call, this work would have run once
    // before being stopped.
    EXPECT_EQ(f.runners[3]->future->runs, 0);
    EXPECT_EQ(f.runners[4]->future->runs, 0);

    // Stopped runners stay queued here, so a loop that went on until the queue was empty would not
    // end.
    Fixture kept(4);
    kept.manager->mIsCancelRemoved = false;
    kept.manager->stopAllRunner();  // each stopped once, and the call ends
    EXPECT_EQ(kept.manager->queuedRunnerCount(), 4u);
    EXPECT_EQ(kept.statuses(), (std::vector<std::uint32_t>{X, X, X, X}));
    EXPECT_EQ(kept.manager->mCurrentRunningRunnerCount, 0);
}

TEST(BpRunnerManagerTest, UnknownIdsChangeNothingButStillSchedule) {
    Fixture f(5);
    // The raised limit takes effect with the next scheduling, which the calls with unknown ids
    // bring about: the fourth runner starts, the fifth waits.
    f.manager->mMaxConcurrentRunnerCount = 4;
    f.manager->stopRunner(999);
    f.manager->removeRunner(998);
    EXPECT_EQ(f.statuses(), (std::vector<std::uint32_t>{R, R, R, R, W}));
    EXPECT_EQ(f.manager->queuedRunnerCount(), 5u);
}

TEST(BpRunnerManagerTest, TaskIdsSkipZeroAndTheRefusedValueWhenTheyWrap) {
    auto manager = std::make_shared<BpRunnerManager>();
    manager->mMaxConcurrentRunnerCount = 0;
    // The counter holds the last id given. The next is 0xFFFFFFFE, then 0xFFFFFFFF and 0 are
    // passed over, and 1 and 2 follow.
    manager->mRunnerId = 0xFFFFFFFDu;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(manager->startRunner(std::make_shared<TestRunner>()));
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xFFFFFFFEu, 1, 2}));
}

TEST(BpRunnerManagerTest, WorkThatFailsAtOnceLeavesNoPlaceTaken) {
    auto manager = std::make_shared<BpRunnerManager>();
    manager->mMaxConcurrentRunnerCount = 1;
    auto refused = std::make_shared<TestRunner>();
    // The failure arrives while the runner is still being started. It is captured by reference, as
    // a copied pointer would make the runner own itself through its future.
    refused->future->onRun = [&] { refused->finish(F); };
    auto next = std::make_shared<TestRunner>();
    manager->startRunner(refused);
    manager->startRunner(next);
    EXPECT_EQ(refused->getRunnerStatus(), F);
    EXPECT_EQ(next->getRunnerStatus(), R);
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 1);
}

TEST(BpRunnerManagerTest, RunnersQueuedAndFinishedFromManyThreadsKeepTheCount) {
    auto manager = std::make_shared<BpRunnerManager>();
    constexpr int kThreads = 4, kEach = 50;
    std::mutex idsMutex;
    std::set<std::uint32_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::shared_ptr<TestRunner>> mine;
            for (int i = 0; i < kEach; ++i) {
                mine.push_back(std::make_shared<TestRunner>());
                auto id = manager->startRunner(mine.back());
                // The lock guards the set alone and is taken after startRunner returns, so the
                // manager's calls really overlap.
                std::scoped_lock lock(idsMutex);
                ids.insert(id);
            }
            // Finish whatever of ours runs, until all of ours have ended.
            for (bool left = true; left;) {
                left = false;
                for (auto& runner : mine) {
                    // Read once per pass: with two reads, a runner going from Waiting to Running
                    // in between would match neither branch and could be left running.
                    auto status = runner->getRunnerStatus();
                    if (status == R) {
                        runner->finish(S);
                    } else if (status == W) {
                        left = true;
                    }
                }
                std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // A duplicate id would make the set smaller than 200.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 0);
    EXPECT_EQ(manager->queuedRunnerCount(), 0u);
}
