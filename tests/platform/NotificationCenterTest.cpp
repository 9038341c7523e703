#include "platform/NotificationCenter.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using platform::Notification;
using platform::NotificationCenter;

namespace {

struct Record {
    int value = 0;
};

}  // namespace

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
    center.addObserver("n", nullptr, [&](const Notification&) {
        ++first;
        center.removeObserver(secondId);
    });
    secondId = center.addObserver("n", nullptr, [&](const Notification&) { ++second; });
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
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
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
