#include "platform/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::ManualClock;
using platform::RunLoop;
using platform::ScopedClock;

namespace {

// Runs a loop on a thread of its own until the fixture ends.
class LoopThread {
public:
    LoopThread() {
        mThread = std::thread([this] {
            mLoop = RunLoop::currentShared();
            mReady = true;
            mLoop->run();
        });
        while (!mReady) {
            std::this_thread::yield();
        }
    }
    ~LoopThread() {
        mLoop->stop();
        mThread.join();
    }
    RunLoop& loop() { return *mLoop; }

private:
    std::thread mThread;
    std::shared_ptr<RunLoop> mLoop;
    std::atomic<bool> mReady{false};
};

}  // namespace

TEST(RunLoopTest, PostsRunInOrderOnTheLoopThread) {
    LoopThread worker;
    std::vector<int> order;
    std::atomic<bool> onWorker{true};
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        worker.loop().post([&, i] {
            order.push_back(i);
            onWorker = onWorker && worker.loop().isCurrent() && !RunLoop::isMainThread();
            ++done;
        });
    }
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done == 100; }, 5s));
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(onWorker);
}

TEST(RunLoopTest, MainLoopIsTheMainThreadsLoop) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::main(), &RunLoop::current());
    std::atomic<bool> ran{false};
    std::thread([&] { RunLoop::main().post([&] { ran = RunLoop::isMainThread(); }); }).join();
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return ran.load(); }, 5s));
}

// A caller that waits in short calls (advancing a manual clock between
// them) gets a pass from each, even when looking at its condition takes
// longer than the call's time: its timeout is up before the first pass.
TEST(RunLoopTest, EachRunUntilServesAPassThoughItsTimeIsUpBeforeTheFirst) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    RunLoop& loop = RunLoop::current();
    bool posted = false, due = false;
    loop.post([&] { posted = true; });
    loop.postDelayed(0ms, [&] { due = true; });
    int looks = 0;
    EXPECT_TRUE(loop.runUntil([&] { return ++looks, posted && due; }, 0ms));
    EXPECT_EQ(looks, 2);
    // A condition that never holds still ends the call after the one pass.
    bool later = false;
    loop.postDelayed(20ms, [&] { later = true; });
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0ms));
    clock->advance(20ms);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0ms));
    EXPECT_TRUE(later);
}

TEST(RunLoopTest, DelayedPostsFireInDeadlineOrderOnlyWhenTheClockReachesThem) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    RunLoop& loop = RunLoop::current();
    std::vector<std::string> fired;
    loop.postDelayed(300ms, [&] { fired.push_back("c"); });
    loop.postDelayed(100ms, [&] { fired.push_back("a"); });
    loop.postDelayed(200ms, [&] { fired.push_back("b"); });
    loop.runOnce(0ms);
    EXPECT_TRUE(fired.empty());
    clock->advance(150ms);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
    clock->advance(1s);
    loop.runOnce(0ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RunLoopTest, CancellingAnOwnerWithdrawsItsPostsAndTimersOnly) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    RunLoop& loop = RunLoop::current();
    int mine = 0, other = 0;
    int owner = 0, otherOwner = 0;
    loop.post([&] { ++mine; }, &owner);
    loop.postDelayed(
        10ms, [&] { ++mine; }, &owner);
    loop.addTimer(
        10ms, true, [&] { ++mine; }, &owner);
    loop.postDelayed(
        10ms, [&] { ++other; }, &otherOwner);
    loop.post([&] { ++other; });
    loop.cancelOwner(&owner);
    clock->advance(1s);
    loop.runOnce(0ms);
    loop.runOnce(0ms);
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(other, 2);
}

TEST(RunLoopTest, RepeatingTimerFiresEveryIntervalUntilCancelledAndSkipsMissedFirings) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    RunLoop& loop = RunLoop::current();
    int ticks = 0, once = 0;
    auto id = loop.addTimer(1s, true, [&] { ++ticks; });
    loop.addTimer(1s, false, [&] { ++once; });
    for (int i = 0; i < 3; ++i) {
        clock->advance(1s);
        loop.runOnce(0ms);
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(once, 1);
    clock->advance(10s);  // one firing, not ten
    loop.runOnce(0ms);
    EXPECT_EQ(ticks, 4);
    loop.cancel(id);
    clock->advance(5s);
    loop.runOnce(0ms);
    EXPECT_EQ(ticks, 4);
}

TEST(RunLoopTest, TimerCanCancelItselfAndAPostCanCancelALaterOne) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    RunLoop& loop = RunLoop::current();
    int ticks = 0, later = 0;
    RunLoop::Id id = 0;
    id = loop.addTimer(1s, true, [&] {
        ++ticks;
        loop.cancel(id);
    });
    int owner = 0;
    loop.post([&] { loop.cancelOwner(&owner); });
    loop.post([&] { ++later; }, &owner);
    clock->advance(5s);
    loop.runOnce(0ms);
    clock->advance(5s);
    loop.runOnce(0ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(later, 0);
}

TEST(RunLoopTest, AdvancingAManualClockWakesALoopBlockedOnAnotherThread) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scoped(clock);
    LoopThread worker;
    std::atomic<bool> fired{false};
    worker.loop().postDelayed(30s, [&] { fired = true; });
    EXPECT_FALSE(RunLoop::current().runUntil([&] { return fired.load(); }, 100ms));
    clock->advance(30s);
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return fired.load(); }, 5s));
}

TEST(RunLoopTest, RealClockTimersFireAfterTheirDelay) {
    RunLoop& loop = RunLoop::current();
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firedAt;
    loop.postDelayed(50ms, [&] { firedAt = std::chrono::steady_clock::now(); });
    ASSERT_TRUE(loop.runUntil([&] { return firedAt.time_since_epoch().count() != 0; }, 5s));
    EXPECT_GE(firedAt - start, 50ms);
}

TEST(RunLoopTest, FdWatchReportsReadabilityUntilUnwatched) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    RunLoop& loop = RunLoop::current();
    std::string received;
    auto id = loop.watch(fds[0], POLLIN, [&](short revents) {
        ASSERT_TRUE(revents & POLLIN);
        char buffer[64];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    ASSERT_EQ(::write(fds[1], "hello", 5), 5);
    EXPECT_TRUE(loop.runUntil([&] { return received == "hello"; }, 5s));
    loop.unwatch(id);
    ASSERT_EQ(::write(fds[1], "more", 4), 4);
    loop.runOnce(20ms);
    EXPECT_EQ(received, "hello");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(RunLoopTest, PerformAndWaitRunsOnTheTargetAndInlineOnItsOwnThread) {
    LoopThread worker;
    bool ranOnWorker = false;
    worker.loop().performAndWait([&] { ranOnWorker = worker.loop().isCurrent(); });
    EXPECT_TRUE(ranOnWorker);

    // From a task already on the worker: runs at once, no deadlock.
    std::atomic<bool> nested{false};
    worker.loop().performAndWait([&] { worker.loop().performAndWait([&] { nested = true; }); });
    EXPECT_TRUE(nested);

    // The main loop waiting for the worker while the worker waits for main
    // would deadlock; main waiting for the worker alone does not.
    bool inline_ = false;
    RunLoop::current().performAndWait([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST(RunLoopTest, StopEndsRunAndNestedRunsWork) {
    RunLoop& loop = RunLoop::current();
    int inner = 0;
    loop.post([&] {
        loop.post([&] { ++inner; });
        // A handler that waits runs the loop again.
        loop.runUntil([&] { return inner == 1; }, 5s);
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(inner, 1);
}

TEST(RunLoopTest, PostsFromManyThreadsAllArrive) {
    LoopThread worker;
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                worker.loop().post([&] { ++count; });
            }
        });
    }
    for (auto& t : posters)
        t.join();
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return count == 8000; }, 10s));
}

TEST(RunLoopTest, OwnThreadPostsWakeTheDescriptorOutsideAPassAndRunPromptlyWithinOne) {
    std::shared_ptr<RunLoop> loop;
    std::thread([&] {
        loop = RunLoop::currentShared();
        while (loop->runOnce(0ms)) {
        }
        auto readable = [&] {
            pollfd fd{loop->wakeDescriptor(), POLLIN, 0};
            return ::poll(&fd, 1, 0) == 1;
        };
        // Outside a pass (a screen's event handler): the descriptor another
        // event loop watches is signalled.
        loop->post([] {});
        EXPECT_TRUE(readable());
        while (loop->runOnce(0ms)) {
        }
        // Within a pass: the next pass runs it without waiting.
        bool ran = false;
        loop->post([&] { loop->post([&] { ran = true; }); });
        EXPECT_TRUE(loop->runOnce(0ms));
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(loop->runOnce(30s));
        EXPECT_TRUE(ran);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }).join();
}

TEST(RunLoopTest, WatchesMadeWithinAPassSkipTheWakeUpAndAreServedByTheNextPoll) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    std::shared_ptr<RunLoop> loop;
    std::thread([&] {
        loop = RunLoop::currentShared();
        while (loop->runOnce(0ms)) {
        }
        auto signalled = [&] {
            pollfd fd{loop->wakeDescriptor(), POLLIN, 0};
            return ::poll(&fd, 1, 0) == 1;
        };
        // Outside a pass the descriptor is signalled, as for a post.
        int seen = 0;
        auto outside = loop->watch(fds[1], POLLOUT, [&](short) { ++seen; });
        EXPECT_TRUE(signalled());
        EXPECT_TRUE(loop->runOnce(0ms));
        EXPECT_GT(seen, 0);
        loop->unwatch(outside);
        while (loop->runOnce(0ms)) {
        }
        // Within a pass (as curl adds and changes its sockets' watches from
        // a handler): no wake-up is written, and the next poll still takes
        // the new watch and its changed events.
        bool signalledWithin = true;
        bool read = false;
        RunLoop::Id inside = 0;
        loop->post([&] {
            inside = loop->watch(fds[0], POLLOUT, [&](short revents) {
                if (revents & POLLIN) {
                    read = true;
                    return;
                }
                loop->updateWatch(inside, POLLIN);
            });
            signalledWithin = signalled();
        });
        EXPECT_TRUE(loop->runOnce(0ms));
        EXPECT_FALSE(signalledWithin);
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < 4 && !read; ++pass) {
            loop->runOnce(30s);
        }
        EXPECT_TRUE(read);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        loop->unwatch(inside);
    }).join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// A loop made when the process has no descriptor left for its wake-up
// still runs what is posted to it from another thread, only later.
TEST(RunLoopTest, ALoopWithoutAWakeUpDescriptorStillRunsItsPosts) {
    {
        // The same once here first: the checks of a sanitizing build learn
        // these types while they still have descriptors to learn them with.
        LoopThread warm;
        std::atomic<bool> ran{false};
        warm.loop().post([&] { ran = true; });
        while (!ran) {
            std::this_thread::sleep_for(1ms);
        }
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit few {64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        int last = -1;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
            last = fd;
        }
        auto* worker = new LoopThread();  // left to the process's end
        std::atomic<pid_t> tid{0};
        worker->loop().post([&] { tid = ::gettid(); });
        for (int i = 0; i < 500 && tid == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // One descriptor back, to see the loop's thread wait in poll().
        ::close(last);
        const std::string syscall = "/proc/self/task/" + std::to_string(tid) + "/syscall";
        bool waiting = false;
        for (int i = 0; i < 500 && !waiting; ++i) {
            int fd = ::open(syscall.c_str(), O_RDONLY);
            char text[16] = {};
            waiting = fd >= 0 && ::read(fd, text, sizeof text - 1) > 0 &&
                      std::atoi(text) == SYS_poll;
            ::close(fd);
            std::this_thread::sleep_for(10ms);
        }
        std::atomic<bool> ran{false};
        worker->loop().post([&] { ran = true; });
        for (int i = 0; i < 500 && !ran; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ::_exit(waiting && ran ? 0 : 1);
    }
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "what was posted did not run within 5 s";
}

// A loop that ends with work still pending drops it while it is whole: what
// a task holds may cancel the loop's timers as it goes, as an alert does
// whose timer outlives the page when the program quits.
TEST(RunLoopTest, ALoopEndingWithPendingWorkLetsWhatItHoldsCancelItsTimers) {
    struct CancelsOnItsWay {
        RunLoop* loop = nullptr;
        RunLoop::Id timer = 0;
        bool* gone = nullptr;
        ~CancelsOnItsWay() {
            loop->cancel(timer);
            loop->cancelOwner(this);
            *gone = true;
        }
    };
    bool gone = false;
    std::thread([&gone] {
        RunLoop& loop = RunLoop::current();
        auto holder = std::make_shared<CancelsOnItsWay>();
        holder->loop = &loop;
        holder->gone = &gone;
        holder->timer = loop.postDelayed(1h, [] {});
        loop.postDelayed(1h, [holder] {});
        loop.post([holder] {});
        holder.reset();
    }).join();
    EXPECT_TRUE(gone);
}

// The main loop ends with the process: what its pending work holds may still
// ask for the main loop as it goes (an alert cancelling its delayed calls as
// the application quits).
TEST(RunLoopTest, TheMainLoopEndingWithTheProcessLetsWhatItHoldsCancelItsWork) {
    struct CancelsOnItsWay {
        ~CancelsOnItsWay() { RunLoop::main().cancelOwner(this); }
    };
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto holder = std::make_shared<CancelsOnItsWay>();
        RunLoop::main().postDelayed(1h, [holder] {}, holder.get());
        holder.reset();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}
