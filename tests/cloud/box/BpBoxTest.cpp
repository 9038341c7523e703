#include "cloud/box/BpBox.h"

#include <thread>

#include "cloud/CloudFixture.h"
#include "cloud/box/BpBoxManager.h"
#include "cloud/scheduler/BpThread.h"
#include "platform/NotificationCenter.h"

using namespace cloud_testing;
using namespace std::chrono_literals;

namespace {

// One listener call. The code is the loader's error if there was one, otherwise the status found
// in the reply.
struct Heard {
    int code;
    std::uint32_t taskId;
};

// A command as the families write them: one XML request to the portal, its
// status read from the reply, one listener call.
class ProbeBox : public BpBox {
public:
    using Listener = std::function<void(const Heard&)>;

    // Listener, user data and loader are all set before runBox, because the box may start running
    // inside that call.
    std::uint32_t probe(Listener listener, std::any userData) {
        mListener = std::move(listener);
        setUserData(std::move(userData));
        auto loader = createXmlLoader();
        loader->setUrl(*BpProtocolAdapter::serviceUrl(BpService::Portal,
                                                      "/wireless_interface_netdisk?encrypt=1"));
        loader->setHttpMethodPostWithData(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Pondrel version=\"1.0\" "
            "device=\"iOS\">\n<Command type=\"probe_req\">\n<Request userid=\"10086\" "
            "sessionid=\"cloud-session-1\"/>\n</Command>\n</Pondrel>\r\n");
        // The box keeps the loader through setFuture and the loader keeps this target, so a shared
        // pointer here would tie the two into a cycle that is never freed. With a weak one, a
        // reply for a box that is gone is dropped.
        std::weak_ptr<BpRunner> weak = weak_from_this();
        loader->setTarget([weak](const std::shared_ptr<BpDataLoaderResult>& result) {
            if (auto self = std::static_pointer_cast<ProbeBox>(weak.lock())) {
                self->onReply(*result);
            }
        });
        setFuture(loader);
        return runBox(std::static_pointer_cast<BpBox>(shared_from_this()));
    }

protected:
    void clearListener() override { mListener = nullptr; }

private:
    void onReply(const BpDataLoaderResult& result) {
        // A reply may still arrive after a cancel; a stopped box must not report it or change its
        // status again.
        if (isStopped()) {
            return;
        }
        releaseFuture();
        // The reply is read only when the loader had no error, so a failed exchange reports its
        // own code and not the -1 of a missing reply.
        int code = result.mErrCode != 0 ? result.mErrCode : getStatusCodeFromParseResult(result);
        // The member is emptied before the call, so the listener can't be called a second time,
        // even if it comes back into this box.
        if (auto listener = std::exchange(mListener, nullptr)) {
            listener({code, getRunnerId()});
        }
        // Error codes end here as well: this status says that the command is finished, and the
        // code says how it went.
        setRunnerStatus(BpRunnerStatusSucceeded);
    }

    Listener mListener;
};

}  // namespace

class BpBoxTest : public CloudFixture {};

TEST_F(BpBoxTest, FiveRunAtOnceAndTheSixthWaits) {
    // The delay keeps the first five requests open while the counts and states below are read.
    standIn().fault({{"match", "/portal"}, {"delay", 0.4}, {"times", 6}});
    std::vector<Heard> heard;
    std::vector<std::shared_ptr<ProbeBox>> boxes;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 6; ++i) {
        boxes.push_back(std::make_shared<ProbeBox>());
        ids.push_back(boxes.back()->probe([&](const Heard& h) { heard.push_back(h); }, i));
        EXPECT_NE(ids.back(), 0u);
        EXPECT_NE(ids.back(), BpRefusedTaskId);
    }
    // The ids must differ, since cancel finds its command by id alone.
    EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), 6u);
    EXPECT_EQ(BpBoxManager::defaultManager()->mCurrentRunningRunnerCount.load(), 5);
    EXPECT_EQ(boxes[5]->getRunnerStatus(), BpRunnerStatusWaiting);

    // Cancelling a running one: it is never heard, and the sixth starts.
    BpFeedBox::instance().cancel(ids[1]);
    EXPECT_EQ(boxes[1]->getRunnerStatus(), BpRunnerStatusStopped);
    // No waiting comes before these checks: cancel itself frees the place and starts the next box
    // before it returns.
    EXPECT_EQ(boxes[5]->getRunnerStatus(), BpRunnerStatusRunning);
    EXPECT_FALSE(boxes[1]->getUserData().has_value());

    // Six commands less the cancelled one, so the sixth must be heard too.
    ASSERT_TRUE(runUntil([&] { return heard.size() == 5; }));
    // The condition is never true, so this waits the full 300 ms and gives a wrong extra call time
    // to show up.
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(heard.size(), 5u);
    for (const auto& h : heard) {
        EXPECT_EQ(h.code, 200);
        EXPECT_NE(h.taskId, ids[1]);
    }
    EXPECT_EQ(BpBoxManager::defaultManager()->queuedRunnerCount(), 0u);
    EXPECT_EQ(BpBoxManager::defaultManager()->mCurrentRunningRunnerCount.load(), 0);
    BpFeedBox::instance().cancel(ids[0]);  // an ended command: nothing happens
}

TEST_F(BpBoxTest, CancelFromAnotherThreadIsNeverHeard) {
    standIn().fault({{"match", "/portal"}, {"delay", 0.3}});
    int heard = 0;
    auto box = std::make_shared<ProbeBox>();
    auto id = box->probe([&](const Heard&) { ++heard; }, nullptr);
    runUntil([] { return false; }, 150ms);  // the request is out, the reply held
    // Joining at once means the cancel is complete before this thread waits again and could take
    // in the reply.
    std::thread([id] { BpFeedBox::instance().cancel(id); }).join();
    // The service must have seen the request, or the silence checked below would prove nothing.
    ASSERT_TRUE(runUntil([&] { return !newRequests().empty(); }));
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(BpBoxManager::defaultManager()->queuedRunnerCount(), 0u);
}

TEST_F(BpBoxTest, FailingAtStartLeavesTheOthersAlone) {
    signOut();  // every XML command now fails before it is sent
    std::vector<Heard> heard;
    std::vector<std::shared_ptr<ProbeBox>> boxes;
    // Seven is two more than can run at once, so the last two start only if failing commands give
    // up their places.
    for (int i = 0; i < 7; ++i) {
        boxes.push_back(std::make_shared<ProbeBox>());
        boxes.back()->probe([&](const Heard& h) { heard.push_back(h); }, i);
    }
    ASSERT_TRUE(runUntil([&] { return heard.size() == 7; }));
    for (const auto& h : heard) {
        EXPECT_EQ(h.code, BpXmlLoader::kNoSessionCode);
    }
    EXPECT_TRUE(newRequests().empty());
    EXPECT_EQ(BpBoxManager::defaultManager()->queuedRunnerCount(), 0u);
}

TEST(BpBoxStatusTest, StatusReaderAndSessionExpiry) {
    // The status is text under Pondrel and Command, and -1 stands for any reply without a usable
    // one. Where Command is a list, as in the last case, the status comes from its entry.
    struct Case {
        std::optional<nlohmann::json> reply;
        int status;
    } cases[] = {
        {std::nullopt, -1},
        {nlohmann::json{{"Other", nlohmann::json::object()}}, -1},
        {nlohmann::json{{"Pondrel", nlohmann::json::object()}}, -1},
        // A command without a status, or of status 0, is no answer the
        // client can use: never read as a success.
        {nlohmann::json{{"Pondrel", {{"Command", nlohmann::json::object()}}}}, -1},
        {nlohmann::json{{"Pondrel", {{"Command", {{"status", "0"}}}}}}, -1},
        {nlohmann::json{{"Pondrel", {{"Command", {{"status", "200"}}}}}}, 200},
        {nlohmann::json{{"Pondrel", {{"Command", {{"status", "403"}}}}}}, 403},
        {nlohmann::json{{"Pondrel", {{"Command", nlohmann::json::array({{{"status", "7"}}})}}}}, 7},
    };
    int expiries = 0;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const platform::Notification& note) {
            EXPECT_FALSE(note.object.has_value());
            ++expiries;
        });
    for (const auto& c : cases) {
        BpDataLoaderResult result;
        result.mParseResult = c.reply;
        EXPECT_EQ(BpBox::getStatusCodeFromParseResult(result), c.status)
            << (c.reply ? c.reply->dump() : "none");
    }
    // The observer refers to a local counter, so it has to be removed before the test ends.
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    // Of the eight replies just the one with 403 posts the notification. It is counted without
    // running the loop, so on the main thread it is delivered before the reader returns.
    EXPECT_EQ(expiries, 1);
}

// Upload replies are read on the worker thread; their expiry reaches the
// screens on the main thread only, after the worker has gone on.
TEST(BpBoxStatusTest, AnExpiryReadOnTheWorkerIsPostedOnTheMainThread) {
    // These are atomic because the observer and the posted task may run on different threads.
    std::atomic<int> onMain{0}, elsewhere{0};
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        kAppSessionExpireNotification, nullptr, [&](const platform::Notification&) {
            ++(platform::RunLoop::isMainThread() ? onMain : elsewhere);
        });
    std::atomic<int> status{0};
    BpThread::instance().post([&] {
        BpDataLoaderResult result;
        result.mParseResult = nlohmann::json{{"Pondrel", {{"Command", {{"status", "403"}}}}}};
        status = BpBox::getStatusCodeFromParseResult(result);
    });
    // Both are awaited because the main thread may deliver the notification before the worker has
    // stored the status. Ten seconds is a limit, not a fixed wait.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return status.load() != 0 && onMain.load() + elsewhere.load() > 0; }, 10s));
    platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(status.load(), 403);
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
}
