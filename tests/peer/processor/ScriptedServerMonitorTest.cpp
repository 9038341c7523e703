/*
 * Checks that the scripted monitor answers upload offers as its script says, using a session that
 * counts the answers. The monitor gets the offers directly, and its answers arrive while the
 * current thread's run loop is running, so each test has to run the loop before it looks at the
 * counts.
 */
#include "support/ScriptedServerMonitor.h"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/RunLoop.h"

using namespace std::chrono_literals;
using testing_support::ScriptedServerMonitor;

namespace {

// Takes the first answer only, as the engine's offers do.
class CountingSession : public ITpServerMonitorSession {
public:
    // Counts each call and returns true each time, so a second answer would show as a count of 2.
    bool responseWithChooise(bool accept) override {
        ++answers;
        last = accept;
        return true;
    }
    std::atomic<int> answers{0};
    std::atomic<bool> last{false};
};

}  // namespace

TEST(ScriptedServerMonitorTest, AnswersEachOfferExactlyOnceFromItsScript) {
    using Choice = ScriptedServerMonitor::Choice;
    ScriptedServerMonitor monitor({{Choice::Refuse, 0ms}, {Choice::Accept, 20ms}});
    auto first = std::make_shared<CountingSession>();
    auto second = std::make_shared<CountingSession>();
    auto third = std::make_shared<CountingSession>();
    monitor.onReceivedUploadFilesRequest(nullptr, nullptr, first);
    monitor.onReceivedUploadFilesRequest(nullptr, nullptr, second);
    monitor.onReceivedUploadFilesRequest(nullptr, nullptr, third);  // the last answer repeats
    auto& loop = platform::RunLoop::current();
    ASSERT_TRUE(loop.runUntil([&] { return third->answers == 1; }, 5s));
    // Thirty more milliseconds outlast the longest scripted delay of 20, which gives a repeated
    // answer time to show.
    loop.runOnce(30ms);
    EXPECT_EQ(first->answers, 1);
    EXPECT_FALSE(first->last);
    EXPECT_EQ(second->answers, 1);
    EXPECT_TRUE(second->last);
    EXPECT_TRUE(third->last);
    EXPECT_EQ(monitor.offerCount(), 3u);
    EXPECT_TRUE(monitor.offers()[2].answerTaken);
}

TEST(ScriptedServerMonitorTest, NeverLeavesTheOfferUnanswered) {
    auto session = std::make_shared<CountingSession>();
    {
        // The monitor ends with this block, so the check below also covers an answer given during
        // its destruction. The session is held outside and outlives it.
        ScriptedServerMonitor monitor({{ScriptedServerMonitor::Choice::Never, 0ms}});
        monitor.onReceivedUploadFilesRequest(nullptr, nullptr, session);
        platform::RunLoop::current().runOnce(20ms);
    }
    EXPECT_EQ(session->answers, 0);
}
