#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
// from any thread; an observer removed before a post starts is not called.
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

    void post(const Notification& note);
    void post(std::string name, std::any object = {}, const void* sender = nullptr,
              nlohmann::json userInfo = nullptr);
    template <class T>
    void post(std::string name, const std::shared_ptr<T>& object,
              nlohmann::json userInfo = nullptr) {
        post(std::move(name), std::any(object), object.get(), std::move(userInfo));
    }

private:
    struct Observer {
        Id id;
        std::string name;
        const void* sender;
        const void* owner;
        Handler handler;
        std::atomic<bool> active{true};
    };

    std::mutex mMutex;
    Id mNextId = 1;
    std::vector<std::shared_ptr<Observer>> mObservers;
};

}  // namespace platform
