#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// A named notification: the object it concerns (usually a shared_ptr to a
// record), that object's identity for filtering, and a user-info dictionary.
struct Notification {
    std::string name;
    std::any object;
    const void* sender = nullptr;
    nlohmann::json userInfo;

    // The object as shared_ptr<T>, or null when it holds something else.
    template <class T>
    std::shared_ptr<T> objectAs() const {
        if (auto p = std::any_cast<std::shared_ptr<T>>(&object)) {
            return *p;
        }
        return nullptr;
    }
};

// Process-wide named notifications. Posting calls the matching observers
// synchronously on the posting thread, in the order they were added. Safe
// from any thread. Once a removal has returned, the observer is never called
// again: a removal waits for calls of the observer that run on other threads
// (not for one on its own thread, so an observer may remove itself or others
// from its handler). A handler must therefore not wait for a thread that may
// be removing its observer.
class NotificationCenter {
public:
    using Id = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // name empty: every notification; sender non-null: only that sender's.
    // owner lets removeObserversOf() drop all of one object's observers.
    Id addObserver(std::string name, const void* sender, Handler handler,
                   const void* owner = nullptr);
    void removeObserver(Id id);
    void removeObserversOf(const void* owner);

    // Inside a handler: the work made to run only while the observer being
    // called is still registered, for the work a handler hands to a run
    // loop. A removal waits for such work while it runs on another thread,
    // as for the handler itself. Outside a handler the work is returned as
    // it is.
    static std::function<void()> guard(std::function<void()> work);

    void post(const Notification& note);
    void post(std::string name, std::any object = {}, const void* sender = nullptr,
              nlohmann::json userInfo = nullptr);
    template <class T>
    void post(std::string name, const std::shared_ptr<T>& object,
              nlohmann::json userInfo = nullptr) {
        post(std::move(name), std::any(object), object.get(), std::move(userInfo));
    }

private:
    struct Observer : std::enable_shared_from_this<Observer> {
        Id id;
        std::string name;
        const void* sender;
        const void* owner;
        Handler handler;

        // Whether a call may begin: false once the observer is removed.
        bool enter();
        void leave();
        // No call begins after this; returns once the calls of other
        // threads have ended.
        void retire();

        std::mutex callMutex;
        std::condition_variable callsEnded;
        bool active = true;
        // One entry per call under way (handler or guarded work).
        std::vector<std::thread::id> callers;
    };
    class Call;

    // The observers whose handlers (or guarded work) run on this thread, the
    // innermost last.
    static thread_local std::vector<Observer*> tCalling;

    static void retireAll(const std::vector<std::shared_ptr<Observer>>& removed);

    std::mutex mMutex;
    Id mNextId = 1;
    std::vector<std::shared_ptr<Observer>> mObservers;
};

}  // namespace platform
