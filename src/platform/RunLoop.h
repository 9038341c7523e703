#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/Clock.h"

namespace platform {

// One run loop per thread: posted functions, delayed posts and timers on the
// process clock, and file-descriptor watches. Every operation but run*() may
// be called from any thread; the work itself always runs on the loop's own
// thread. Loops may be run re-entrantly (a handler may run the loop again
// while it waits for something).
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Task = std::function<void()>;
    using Duration = Clock::duration;
    using Id = std::uint64_t;
    // Events for watch(): POLLIN, POLLOUT; handlers also see POLLERR, POLLHUP.
    using FdHandler = std::function<void(short revents)>;

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the calling thread, made on first use.
    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentShared();
    // The loop of the process's main thread. It can be posted to before the
    // main thread first asks for its own loop.
    static RunLoop& main();
    static std::shared_ptr<RunLoop> mainShared();
    static bool isMainThread();
    // Wakes every live loop so that it looks at the clock again.
    static void wakeAll();

    bool isCurrent() const;

    // Runs the task on this loop's thread, after the tasks already posted.
    // An owner lets cancelOwner() withdraw the post before it runs.
    void post(Task task, const void* owner = nullptr);
    // Runs the task once, the delay after now.
    Id postDelayed(Duration delay, Task task, const void* owner = nullptr);
    // Runs the task every interval (first after one interval), or once.
    Id addTimer(Duration interval, bool repeats, Task task, const void* owner = nullptr);
    void cancel(Id timer);
    // Withdraws every pending post, delayed post and timer of the owner.
    void cancelOwner(const void* owner);
    // Runs the task on this loop and returns when it has run. Runs it at once
    // when called on the loop's own thread, so it cannot deadlock on itself.
    void performAndWait(const Task& task);

    Id watch(int fd, short events, FdHandler handler);
    void updateWatch(Id watch, short events);
    void unwatch(Id watch);

    // Runs until stop(); returns at once when stop() came first.
    void run();
    void stop();
    // Runs until done() is true or the timeout (always real time, also under
    // a manual clock) has passed; returns done().
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    // One pass: waits at most maxWait for work, then does the work that is
    // ready. Returns true when anything ran.
    bool runOnce(Duration maxWait);

    // For another event loop that serves this one (a toolkit's): the
    // descriptor that turns readable when work is posted or time moves, the
    // earliest timer due, and whether descriptors are watched.
    int wakeDescriptor() const { return mWakeFd; }
    std::optional<Clock::time_point> nextDue();
    bool hasWatches();

private:
    RunLoop();
    // True on the loop's own thread within a pass that has polled: a post or
    // a timer made there needs no wake-up.
    bool onOwnThread() const;

    struct Timer {
        Clock::time_point due;
        Duration interval;
        bool repeats;
        const void* owner;
        std::shared_ptr<Task> task;
    };
    struct Post {
        Id id;
        const void* owner;
        Task task;
    };
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<FdHandler> handler;
    };

    void wake();
    int waitTimeoutMs(Duration maxWait);
    bool runPosts();
    bool runTimers();
    bool dispatchWatches(const std::vector<pollfd>& fds, const std::vector<Id>& ids);

    pid_t mOwner = 0;  // kernel id of the thread that runs this loop
    int mWakeFd = -1;
    std::atomic<bool> mStopRequested{false};

    std::mutex mMutex;
    Id mNextId = 1;
    std::deque<Post> mPosts;
    std::map<Id, Timer> mTimers;
    std::set<std::pair<Clock::time_point, Id>> mDue;
    std::map<Id, Watch> mWatches;
};

}  // namespace platform
