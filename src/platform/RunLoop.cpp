#include "platform/RunLoop.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <vector>

namespace platform {

namespace {

pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Every live loop, so that a manual clock can wake them all. A loop leaves
// the set in its destructor before its wake descriptor is closed. The set is
// never destroyed: loops held by other statics (a queued task's invoking
// loop) end at exit in any order, after the set's own turn would have come.
std::mutex gLoopsMutex;
std::set<RunLoop*>& liveLoops() {
    static auto* loops = new std::set<RunLoop*>();
    return *loops;
}

std::mutex gMainMutex;
std::shared_ptr<RunLoop>& mainSlot() {
    // The set of live loops must outlive the main loop at exit: construct it
    // first so that it is destroyed last.
    liveLoops();
    static std::shared_ptr<RunLoop> loop;
    return loop;
}

thread_local std::shared_ptr<RunLoop> tCurrent;
// How often a loop that cannot be woken looks for posts.
constexpr long long kUnwokenLookMs = 10;

// Passes of the thread's own loop between their poll and their end.
thread_local int tPassesAfterPoll = 0;

}  // namespace

RunLoop::RunLoop() : mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::scoped_lock lock(gLoopsMutex);
    liveLoops().insert(this);
}

RunLoop::~RunLoop() {
    {
        std::scoped_lock lock(gLoopsMutex);
        liveLoops().erase(this);
    }
    // The work still pending goes here, while the loop is whole: what a task
    // holds may cancel this loop's timers as it goes (an alert whose timer
    // outlived it), which the members' own destruction would not survive.
    std::deque<Post> posts;
    std::map<Id, Timer> timers;
    std::map<Id, Watch> watches;
    {
        std::scoped_lock lock(mMutex);
        posts.swap(mPosts);
        timers.swap(mTimers);
        watches.swap(mWatches);
        mDue.clear();
    }
    posts.clear();
    timers.clear();
    watches.clear();
    if (mWakeFd >= 0) {
        ::close(mWakeFd);
    }
}

bool RunLoop::isMainThread() {
    return threadId() == ::getpid();
}

std::shared_ptr<RunLoop> RunLoop::mainShared() {
    std::scoped_lock lock(gMainMutex);
    auto& slot = mainSlot();
    if (!slot) {
        slot.reset(new RunLoop());
        slot->mOwner = ::getpid();
    }
    return slot;
}

RunLoop& RunLoop::main() {
    // Not through a copy of the slot: as the process ends the slot's loop
    // is being destroyed, and what its pending work holds may still ask for
    // it; a copy would count the loop alive again and destroy it twice.
    {
        std::scoped_lock lock(gMainMutex);
        if (RunLoop* loop = mainSlot().get()) {
            return *loop;
        }
    }
    return *mainShared();
}

std::shared_ptr<RunLoop> RunLoop::currentShared() {
    if (!tCurrent) {
        if (isMainThread()) {
            tCurrent = mainShared();
        } else {
            tCurrent.reset(new RunLoop());
            tCurrent->mOwner = threadId();
        }
    }
    return tCurrent;
}

RunLoop& RunLoop::current() {
    return *currentShared();
}

void RunLoop::wakeAll() {
    std::scoped_lock lock(gLoopsMutex);
    for (RunLoop* loop : liveLoops()) {
        loop->wake();
    }
}

bool RunLoop::isCurrent() const {
    return mOwner == threadId();
}

void RunLoop::wake() {
    std::uint64_t one = 1;
    // A full counter already means a pending wake-up; nothing is lost.
    [[maybe_unused]] ssize_t n = ::write(mWakeFd, &one, sizeof one);
}

bool RunLoop::onOwnThread() const {
    // Only from the loop's own thread within a pass that has polled: that
    // pass looks at the posts and timers again before the thread waits. (The
    // thread's own loop is only ever set on the thread that runs it.)
    return tPassesAfterPoll > 0 && tCurrent.get() == this;
}

void RunLoop::post(Task task, const void* owner) {
    {
        std::scoped_lock lock(mMutex);
        mPosts.push_back(Post{mNextId++, owner, std::move(task)});
    }
    if (!onOwnThread()) {
        wake();
    }
}

RunLoop::Id RunLoop::postDelayed(Duration delay, Task task, const void* owner) {
    return addTimer(delay, false, std::move(task), owner);
}

RunLoop::Id RunLoop::addTimer(Duration interval, bool repeats, Task task, const void* owner) {
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    // A repeating timer of no interval would fire for ever within one pass.
    if (repeats && interval < std::chrono::milliseconds(1)) {
        interval = std::chrono::milliseconds(1);
    }
    Clock::time_point due = platform::now() + interval;
    Id id;
    {
        std::scoped_lock lock(mMutex);
        id = mNextId++;
        mTimers.emplace(
            id, Timer{due, interval, repeats, owner, std::make_shared<Task>(std::move(task))});
        mDue.emplace(due, id);
    }
    if (!onOwnThread()) {
        wake();
    }
    return id;
}

void RunLoop::cancel(Id timer) {
    std::scoped_lock lock(mMutex);
    auto it = mTimers.find(timer);
    if (it != mTimers.end()) {
        mDue.erase({it->second.due, timer});
        mTimers.erase(it);
    }
}

void RunLoop::cancelOwner(const void* owner) {
    if (owner == nullptr) {
        return;
    }
    std::deque<Post> dropped;  // destroyed outside the lock
    std::vector<std::shared_ptr<Task>> droppedTimers;
    std::scoped_lock lock(mMutex);
    for (auto it = mPosts.begin(); it != mPosts.end();) {
        if (it->owner == owner) {
            dropped.push_back(std::move(*it));
            it = mPosts.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = mTimers.begin(); it != mTimers.end();) {
        if (it->second.owner == owner) {
            mDue.erase({it->second.due, it->first});
            droppedTimers.push_back(std::move(it->second.task));
            it = mTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void RunLoop::performAndWait(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // Shared so that a loop destroyed before running the post breaks the
    // promise instead of leaving this thread waiting for ever.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([done, &task] {
        task();
        done->set_value();
    });
    done.reset();
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

RunLoop::Id RunLoop::watch(int fd, short events, FdHandler handler) {
    Id id;
    {
        std::scoped_lock lock(mMutex);
        id = mNextId++;
        mWatches.emplace(id, Watch{fd, events, std::make_shared<FdHandler>(std::move(handler))});
    }
    // The next poll of a pass already under way takes the watches anew.
    if (!onOwnThread()) {
        wake();
    }
    return id;
}

void RunLoop::updateWatch(Id watch, short events) {
    {
        std::scoped_lock lock(mMutex);
        auto it = mWatches.find(watch);
        if (it == mWatches.end()) {
            return;
        }
        it->second.events = events;
    }
    if (!onOwnThread()) {
        wake();
    }
}

void RunLoop::unwatch(Id watch) {
    std::shared_ptr<FdHandler> dropped;
    std::scoped_lock lock(mMutex);
    auto it = mWatches.find(watch);
    if (it != mWatches.end()) {
        dropped = std::move(it->second.handler);
        mWatches.erase(it);
    }
}

void RunLoop::run() {
    while (!mStopRequested.load()) {
        runOnce(std::chrono::hours(24));
    }
    mStopRequested = false;
}

void RunLoop::stop() {
    mStopRequested = true;
    wake();
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    // Real time bounds the wait even under a manual clock, and short passes
    // notice a condition that another thread made true without waking us.
    // Each call serves at least one pass: a condition slower to look at than
    // the timeout (a loaded machine, a sanitizer) would otherwise leave the
    // loop unserved for as long as the caller keeps asking.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto left = deadline - std::chrono::steady_clock::now();
        runOnce(std::clamp<Duration>(left, Duration::zero(), std::chrono::milliseconds(10)));
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
    }
    return true;
}

std::optional<Clock::time_point> RunLoop::nextDue() {
    std::scoped_lock lock(mMutex);
    if (!mPosts.empty()) {
        return Clock::time_point::min();
    }
    if (mDue.empty()) {
        return std::nullopt;
    }
    return mDue.begin()->first;
}

bool RunLoop::hasWatches() {
    std::scoped_lock lock(mMutex);
    return !mWatches.empty();
}

int RunLoop::waitTimeoutMs(Duration maxWait) {
    Duration wait = maxWait;
    {
        std::scoped_lock lock(mMutex);
        if (!mPosts.empty()) {
            return 0;
        }
        if (!mDue.empty()) {
            auto clock = Clock::current();
            Duration left = mDue.begin()->first - clock->now();
            if (left <= Duration::zero()) {
                return 0;
            }
            // Manual time moves only by advance(), which wakes us.
            if (!clock->isManual()) {
                wait = std::min(wait, left);
            }
        }
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    // A loop made without a wake-up descriptor (none was left) looks for
    // what other threads posted on its own, now and then.
    const long long most = mWakeFd < 0 ? kUnwokenLookMs : 86'400'000;
    return static_cast<int>(std::clamp<long long>(ms, 0, most));
}

bool RunLoop::runOnce(Duration maxWait) {
    std::vector<pollfd> fds{{mWakeFd, POLLIN, 0}};
    std::vector<Id> ids{0};
    {
        std::scoped_lock lock(mMutex);
        for (const auto& [id, w] : mWatches) {
            fds.push_back({w.fd, w.events, 0});
            ids.push_back(id);
        }
    }
    int timeout = waitTimeoutMs(maxWait);
    int n = ::poll(fds.data(), fds.size(), timeout);
    // Counted only for the thread's own loop.
    struct PassEnd {
        int step;
        explicit PassEnd(bool own) : step(own ? 1 : 0) { tPassesAfterPoll += step; }
        ~PassEnd() { tPassesAfterPoll -= step; }
    } passEnd(tCurrent.get() == this);
    bool ran = false;
    if (n > 0) {
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(mWakeFd, &count, sizeof count);
        }
        ran = dispatchWatches(fds, ids);
    }
    ran = runPosts() || ran;
    ran = runTimers() || ran;
    return ran;
}

bool RunLoop::dispatchWatches(const std::vector<pollfd>& fds, const std::vector<Id>& ids) {
    bool ran = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        std::shared_ptr<FdHandler> handler;
        {
            std::scoped_lock lock(mMutex);
            auto it = mWatches.find(ids[i]);
            if (it == mWatches.end()) {
                continue;  // unwatched by an earlier handler of this pass
            }
            handler = it->second.handler;
        }
        (*handler)(fds[i].revents);
        ran = true;
    }
    return ran;
}

bool RunLoop::runPosts() {
    Id last;
    {
        std::scoped_lock lock(mMutex);
        if (mPosts.empty()) {
            return false;
        }
        last = mPosts.back().id;  // posts made while these run wait for the next pass
    }
    bool ran = false;
    for (;;) {
        Task task;
        {
            std::scoped_lock lock(mMutex);
            if (mPosts.empty() || mPosts.front().id > last) {
                break;
            }
            task = std::move(mPosts.front().task);
            mPosts.pop_front();
        }
        task();
        ran = true;
    }
    return ran;
}

bool RunLoop::runTimers() {
    Clock::time_point now = platform::now();
    bool ran = false;
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::scoped_lock lock(mMutex);
            if (mDue.empty() || mDue.begin()->first > now) {
                break;
            }
            Id id = mDue.begin()->second;
            mDue.erase(mDue.begin());
            auto it = mTimers.find(id);
            Timer& timer = it->second;
            task = timer.task;
            if (timer.repeats) {
                // Missed firings are skipped, not caught up.
                timer.due += timer.interval;
                if (timer.due <= now) {
                    timer.due = now + timer.interval;
                }
                mDue.emplace(timer.due, id);
            } else {
                mTimers.erase(it);
            }
        }
        (*task)();
        ran = true;
    }
    return ran;
}

}  // namespace platform
