#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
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

void NotificationCenter::removeObserver(Id id) {
    std::vector<std::shared_ptr<Observer>> removed;  // released outside the lock
    std::scoped_lock lock(mMutex);
    std::erase_if(mObservers, [&](const std::shared_ptr<Observer>& o) {
        if (o->id != id) {
            return false;
        }
        o->active = false;
        removed.push_back(o);
        return true;
    });
}

void NotificationCenter::removeObserversOf(const void* owner) {
    if (owner == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Observer>> removed;
    std::scoped_lock lock(mMutex);
    std::erase_if(mObservers, [&](const std::shared_ptr<Observer>& o) {
        if (o->owner != owner) {
            return false;
        }
        o->active = false;
        removed.push_back(o);
        return true;
    });
}

void NotificationCenter::post(const Notification& note) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::scoped_lock lock(mMutex);
        for (const auto& o : mObservers) {
            if ((o->name.empty() || o->name == note.name) &&
                (o->sender == nullptr || o->sender == note.sender)) {
                matching.push_back(o);
            }
        }
    }
    for (const auto& o : matching) {
        // An earlier observer of this post may have removed a later one.
        if (o->active) {
            o->handler(note);
        }
    }
}

void NotificationCenter::post(std::string name, std::any object, const void* sender,
                              nlohmann::json userInfo) {
    post(Notification{std::move(name), std::move(object), sender, std::move(userInfo)});
}

}  // namespace platform
