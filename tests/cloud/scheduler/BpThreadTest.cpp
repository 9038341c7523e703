/*
 * Checks a worker thread that runs posted closures in order on its own run loop and sleeps when it
 * has none. The test thread posts closures that write to atomics, then turns its own loop until
 * those show the result or five seconds pass.
 */
#include "cloud/scheduler/BpThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::RunLoop;

namespace {

// The kernel's thread id, which names the thread's directory under /proc/self/task.
pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The scheduler state of one of our threads: 'R' running, 'S' asleep...
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may itself hold a ')', so the last one is sought;
    // the state letter follows one space later.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace

TEST(BpThreadTest, WorkRunsInOrderOnTheOneWorkerThreadsLoop) {
    BpThread& worker = BpThread::instance();
    EXPECT_EQ(&worker, &BpThread::instance());
    auto loop = worker.loop();
    ASSERT_NE(loop, nullptr);

    std::vector<int> order;
    std::atomic<int> done{0};
    std::atomic<bool> onWorker{true};
    std::atomic<pid_t> workerTid{0};
    for (int i = 0; i < 50; ++i) {
        worker.post([&, i] {
            order.push_back(i);
            onWorker = onWorker && loop->isCurrent() && !RunLoop::isMainThread();
            workerTid = threadId();
            // Raised last, so that once the test thread sees 50 it may read the plain vector.
            ++done;
        });
    }
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return done == 50; }, 5s));
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(onWorker);
    EXPECT_NE(workerTid.load(), threadId());
    EXPECT_FALSE(worker.isCancelled());
}

TEST(BpThreadTest, AnIdleWorkerSleepsInItsLoop) {
    BpThread worker;
    worker.start();
    std::atomic<pid_t> tid{0};
    worker.post([&] { tid = threadId(); });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return tid != 0; }, 5s));
    // Polled, as the worker may still be awake just after the closure ends.
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return threadState(tid) == 'S'; }, 5s));
    worker.cancel();  // the destructor then joins it
    EXPECT_TRUE(worker.isCancelled());
}
