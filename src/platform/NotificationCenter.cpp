/*
 * Delivers notifications on the posting thread, and lets an observer be removed while calls of it
 * run. A post copies the matching observers under the center's lock and calls them without it, so
 * that a handler may post, add or remove observers itself. Each call passes through Call, which a
 * retired observer refuses. Removal first takes the observer off the list, then waits for its
 * calls on other threads.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

// The observers being called on this thread, innermost last.
thread_local std::vector<NotificationCenter::Observer*> NotificationCenter::tCalling;

// The check and the entry in callers share one lock, so a concurrent retire either waits for this
// call or has it refused.
bool NotificationCenter::Observer::enter() {
    std::scoped_lock lock(callMutex);
    if (!active) {
        return false;
    }
    callers.push_back(std::this_thread::get_id());
    return true;
}

void NotificationCenter::Observer::leave() {
    {
        std::scoped_lock lock(callMutex);
        // Erases a single entry: a handler that posts to itself has its thread listed once for
        // each nested call.
        callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    }
    callsEnded.notify_all();
}

// Calls on this thread are not waited for, since a handler removing its own observer would wait
// for itself; such a call still runs to its end after this returns.
void NotificationCenter::Observer::retire() {
    std::unique_lock lock(callMutex);
    active = false;
    const std::thread::id self = std::this_thread::get_id();
    callsEnded.wait(lock, [&] {
        return std::all_of(callers.begin(), callers.end(),
                           [&](const std::thread::id& caller) { return caller == self; });
    });
}

// One call of an observer on this thread, from its start to its end.
class NotificationCenter::Call {
public:
    explicit Call(Observer& observer) : mObserver(observer), mEntered(observer.enter()) {
        if (mEntered) {
            tCalling.push_back(&observer);
        }
    }
    ~Call() {
        if (mEntered) {
            tCalling.pop_back();
            mObserver.leave();
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool entered() const { return mEntered; }

private:
    Observer& mObserver;
    bool mEntered;
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: objects that statics made before it hold (the
    // engine's facade and task manager) remove their observers after
    // static destruction began.
    static auto* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Id NotificationCenter::addObserver(std::string name, const void* sender,
                                                       Handler handler, const void* owner) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->sender = sender;
    observer->owner = owner;
    observer->handler = std::move(handler);
    std::scoped_lock lock(mMutex);
    observer->id = mNextId++;
    mObservers.push_back(observer);
    return observer->id;
}

// Must run without mMutex: a handler being waited for may itself need that lock to post or remove.
void NotificationCenter::retireAll(const std::vector<std::shared_ptr<Observer>>& removed) {
    for (const auto& o : removed) {
        o->retire();
    }
}

void NotificationCenter::removeObserver(Id id) {
    std::vector<std::shared_ptr<Observer>> removed;  // retired and released outside the lock
    {
        std::scoped_lock lock(mMutex);
        std::erase_if(mObservers, [&](const std::shared_ptr<Observer>& o) {
            if (o->id != id) {
                return false;
            }
            removed.push_back(o);
            return true;
        });
    }
    retireAll(removed);
}

void NotificationCenter::removeObserversOf(const void* owner) {
    // Null would match every observer that was added without an owner.
    if (owner == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Observer>> removed;
    {
        std::scoped_lock lock(mMutex);
        std::erase_if(mObservers, [&](const std::shared_ptr<Observer>& o) {
            if (o->owner != owner) {
                return false;
            }
            removed.push_back(o);
            return true;
        });
    }
    retireAll(removed);
}

// Ties work made inside a handler to the observer being called, so that it does nothing once that
// observer is removed, and a removal on another thread waits for it while it runs.
std::function<void()> NotificationCenter::guard(std::function<void()> work) {
    if (tCalling.empty()) {
        return work;
    }
    return [weak = tCalling.back()->weak_from_this(), work = std::move(work)] {
        // Gone from the center and from every post: removed.
        std::shared_ptr<Observer> observer = weak.lock();
        if (!observer) {
            return;
        }
        Call call(*observer);
        if (call.entered()) {
            work();
        }
    };
}

void NotificationCenter::post(const Notification& note) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::scoped_lock lock(mMutex);
        for (const auto& o : mObservers) {
            // An empty name matches every notification, and a null sender every sender.
            if ((o->name.empty() || o->name == note.name) &&
                (o->sender == nullptr || o->sender == note.sender)) {
                matching.push_back(o);
            }
        }
    }
    for (const auto& o : matching) {
        // An earlier observer of this post, or another thread, may have
        // removed a later one.
        Call call(*o);
        if (call.entered()) {
            o->handler(note);
        }
    }
}

void NotificationCenter::post(std::string name, std::any object, const void* sender,
                              nlohmann::json userInfo) {
    post(Notification{std::move(name), std::move(object), sender, std::move(userInfo)});
}

}  // namespace platform
