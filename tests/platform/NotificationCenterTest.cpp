/*
 * Exercises NotificationCenter's delivery, removal and threading, with RunLoop carrying the work
 * that handlers hand on. The simple cases post on one thread and compare what was heard. The
 * racing cases hold a handler, or the work it posted, on a latch while another thread removes the
 * observer; RemovalWatch opens that latch once its own posts go unheard, so the removal is known
 * to overlap the call. Work posted to a loop runs only when the test drains or runs that loop,
 * which lets a test place a removal before, during or after it.
 */
#include "platform/NotificationCenter.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/RunLoop.h"

using namespace std::chrono_literals;
using platform::Notification;
using platform::NotificationCenter;
using platform::RunLoop;

namespace {

struct Record {
    int value = 0;
};

}  // namespace

// The expected list also fixes the order: within one post, observers are called as they were
// registered. Posting a gives "any:1", "a:v", "all:done"; posting b skips the observer bound to a
// and gives "any:2", "all:done".
TEST(NotificationCenterTest, ObserversHearTheirNameAndSenderSynchronously) {
    NotificationCenter center;
    auto a = std::make_shared<Record>(Record{1});
    auto b = std::make_shared<Record>(Record{2});
    std::vector<std::string> heard;
    center.addObserver("done", nullptr, [&](const Notification& n) {
        heard.push_back("any:" + std::to_string(n.objectAs<Record>()->value));
    });
    center.addObserver("done", a.get(), [&](const Notification& n) {
        heard.push_back("a:" + n.userInfo.value("k", ""));
    });
    center.addObserver("", nullptr,
                       [&](const Notification& n) { heard.push_back("all:" + n.name); });

    center.post("done", a, {{"k", "v"}});
    center.post("done", b);
    center.post("other");
    EXPECT_EQ(heard, (std::vector<std::string>{"any:1", "a:v", "all:done", "any:2", "all:done",
                                               "all:other"}));
}

TEST(NotificationCenterTest, RemovedObserversAreNotCalledEvenWithinThePostThatRemovesThem) {
    NotificationCenter center;
    int first = 0, second = 0, owned = 0;
    NotificationCenter::Id secondId = 0;
    // Registered ahead of the observer it removes, so it runs first within the post. secondId is
    // captured by reference because it is assigned only after this registration.
    center.addObserver("n", nullptr, [&](const Notification&) {
        ++first;
        center.removeObserver(secondId);
    });
    secondId = center.addObserver("n", nullptr, [&](const Notification&) { ++second; });
    // Only the address of owner matters: it is the key under which the next two observers are
    // registered, and one removal by that key takes both, though their names differ.
    int owner = 0;
    center.addObserver(
        "n", nullptr, [&](const Notification&) { ++owned; }, &owner);
    center.addObserver(
        "m", nullptr, [&](const Notification&) { ++owned; }, &owner);
    center.removeObserversOf(&owner);
    center.post("n");
    center.post("m");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(owned, 0);
}

TEST(NotificationCenterTest, PostsRunOnThePostingThreadAndManyThreadsMayPost) {
    NotificationCenter center;
    std::atomic<int> count{0};
    std::atomic<bool> samethread{true};
    center.addObserver("tick", nullptr, [&](const Notification& n) {
        samethread = samethread && n.userInfo["thread"] ==
                                       std::hash<std::thread::id>{}(std::this_thread::get_id());
        ++count;
    });
    std::vector<std::thread> threads;
    // Four threads post 500 times each, hence the 2000 expected below; a smaller count would mean
    // a post missed the observer while others were being added and removed.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Sends the poster's thread id hash along, so the observer can compare it with the
                // thread it is called on.
                center.post("tick", {}, nullptr,
                            {{"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}});
            }
        });
    }
    // Observers come and go while others post.
    for (int i = 0; i < 200; ++i) {
        center.removeObserver(center.addObserver("tick", nullptr, [](const Notification&) {}));
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(count, 2000);
    EXPECT_TRUE(samethread);
}

namespace {

// Posts the name again and again on a thread of its own until the observer
// no longer hears it, that is until a removal has begun; then counts the
// latch down. probes counts the calls the observer took meanwhile.
class RemovalWatch {
public:
    RemovalWatch(NotificationCenter& center, const std::string& name, std::atomic<int>& probes,
                 std::latch& removed)
        : mThread([&center, name, &probes, &removed] {
              auto bound = std::chrono::steady_clock::now() + 20s;
              for (;;) {
                  // Posts are synchronous, so a heard one has raised probes before post returns.
                  // This works only if no other thread raises the count meanwhile.
                  int before = probes;
                  center.post(name);
                  // The time bound keeps a failing test from hanging: the latch is opened either
                  // way, and whoever waits on it goes on.
                  if (probes == before || std::chrono::steady_clock::now() > bound) {
                      break;
                  }
                  std::this_thread::yield();
              }
              removed.count_down();
          }) {}
    ~RemovalWatch() { mThread.join(); }

private:
    std::thread mThread;
};

// What screens are alive, and calls that reached one that was not.
struct Screens {
    // Guards both live and callsOnFreed.
    std::mutex mutex;
    std::set<const void*> live;
    int callsOnFreed = 0;

    // The pointer is only looked up, never dereferenced, so it may belong to a page already
    // destroyed.
    void called(const void* screen) {
        std::scoped_lock lock(mutex);
        callsOnFreed += live.count(screen) == 0 ? 1 : 0;
    }
};

// A page as the conversation is: its observer hears the engine on the
// engine's thread and hands its work to the page's own loop; going, the
// page removes its observers and then withdraws its posts.
class Page {
public:
    Page(NotificationCenter& center, RunLoop& loop, Screens& screens,
         std::function<bool()> onEngineThread)
        : mCenter(center), mLoop(loop), mScreens(screens) {
        {
            std::scoped_lock lock(screens.mutex);
            screens.live.insert(this);
        }
        center.addObserver(
            "finish", nullptr,
            // Reaches the page only through the work it posts.
            [this, &loop, &screens, onEngineThread](const Notification&) {
                if (onEngineThread()) {
                    loop.post([this, &screens] { screens.called(this); }, this);
                }
            },
            this);
    }
    ~Page() {
        // The order matters: once removal has returned, no handler is left running that could post
        // more, so cancelOwner catches everything. The other way round, a handler still running
        // could post after the cancel.
        mCenter.removeObserversOf(this);
        mLoop.cancelOwner(this);
        std::scoped_lock lock(mScreens.mutex);
        mScreens.live.erase(this);
    }

private:
    NotificationCenter& mCenter;
    RunLoop& mLoop;
    Screens& mScreens;
};

}  // namespace

TEST(NotificationCenterTest, APageThatGoesWhileAnotherThreadCallsItGetsNothingAfterwards) {
    NotificationCenter center;
    RunLoop& loop = RunLoop::current();
    Screens screens;
    std::atomic<std::thread::id> engineId{};
    std::atomic<int> probes{0};
    std::latch entered(1), removed(1);
    // The engine's call stops inside the handler until the page's removal
    // has begun; other threads' calls only count.
    auto page = std::make_unique<Page>(center, loop, screens, [&] {
        // engineId is set before the engine posts, so its call always takes the waiting path. It
        // posts once, so entered is counted down once.
        if (std::this_thread::get_id() != engineId.load()) {
            ++probes;
            return false;
        }
        entered.count_down();
        removed.wait();
        return true;
    });
    std::thread engine([&] {
        engineId = std::this_thread::get_id();
        center.post("finish");
    });
    entered.wait();
    {
        // Must exist before the page is reset: the removal waits for the engine's handler, and
        // that handler waits for this watch to open the latch.
        RemovalWatch watch(center, "finish", probes, removed);
        page.reset();
    }
    engine.join();
    // Runs whatever work is still queued; any left from the page would find its address gone from
    // live and be counted.
    while (loop.runOnce(0ms)) {
    }
    EXPECT_EQ(screens.callsOnFreed, 0);
}

TEST(NotificationCenterTest, WorkAHandlerPostsRunsOnlyWhileItsObserverIsRegistered) {
    struct Case {
        bool removedBeforeTheLoopRuns;
        int expectedRuns;
    };
    for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
        NotificationCenter center;
        RunLoop& loop = RunLoop::current();
        int runs = 0;
        auto id = center.addObserver("finish", nullptr, [&](const Notification&) {
            // guard is called inside the handler, which is what ties the work to the observer
            // being notified.
            loop.post(NotificationCenter::guard([&] { ++runs; }));
        });
        // Joining first ensures the work is queued before the removal or the loop run.
        std::thread([&] { center.post("finish"); }).join();
        if (c.removedBeforeTheLoopRuns) {
            center.removeObserver(id);
        }
        while (loop.runOnce(0ms)) {
        }
        EXPECT_EQ(runs, c.expectedRuns) << c.removedBeforeTheLoopRuns;
    }
    int runs = 0;
    NotificationCenter::guard([&] { ++runs; })();
    EXPECT_EQ(runs, 1) << "outside a handler the work is left as it is";
}

TEST(NotificationCenterTest, ARemovalOnAnotherThreadWaitsForTheWorkOfTheObserverThatRuns) {
    NotificationCenter center;
    RunLoop& loop = RunLoop::current();
    std::atomic<int> probes{0};
    std::atomic<bool> workEnded{false}, endedBeforeRemovalReturned{false};
    std::latch entered(1), removed(1);
    const auto poster = std::this_thread::get_id();
    auto id = center.addObserver("finish", nullptr, [&](const Notification&) {
        // The watch's posts come from another thread and only count; queueing work for them too
        // would count the single-use latches down again.
        if (std::this_thread::get_id() != poster) {
            ++probes;
            return;
        }
        loop.post(NotificationCenter::guard([&] {
            entered.count_down();
            removed.wait();
            workEnded = true;
        }));
    });
    center.post("finish");
    std::thread remover([&] {
        entered.wait();
        RemovalWatch watch(center, "finish", probes, removed);
        center.removeObserver(id);
        // Read straight after the removal returns: had it not waited for the running work, this
        // could still be false.
        endedBeforeRemovalReturned = workEnded.load();
    });
    // The work runs here, on the test's thread, while the remover blocks on its own.
    ASSERT_TRUE(loop.runUntil([&] { return workEnded.load(); }, 20s));
    remover.join();
    EXPECT_TRUE(endedBeforeRemovalReturned);
}

// A removal made from the observer's own handler or work cannot wait for that call to end, or it
// would wait for itself. The second "a" and the later "b" find no observer, so each count stays at
// 1.
TEST(NotificationCenterTest, AnObserverMayRemoveItselfFromItsHandlerAndFromItsWork) {
    NotificationCenter center;
    RunLoop& loop = RunLoop::current();
    int handlerCalls = 0, workRuns = 0;
    NotificationCenter::Id fromHandler = 0, fromWork = 0;
    fromHandler = center.addObserver("a", nullptr, [&](const Notification&) {
        ++handlerCalls;
        center.removeObserver(fromHandler);
    });
    fromWork = center.addObserver("b", nullptr, [&](const Notification&) {
        loop.post(NotificationCenter::guard([&] {
            ++workRuns;
            center.removeObserver(fromWork);
        }));
    });
    std::thread([&] {
        center.post("a");
        center.post("a");
        center.post("b");
    }).join();
    while (loop.runOnce(0ms)) {
    }
    center.post("b");
    while (loop.runOnce(0ms)) {
    }
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(workRuns, 1);
}
