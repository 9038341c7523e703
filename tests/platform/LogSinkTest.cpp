#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Log.h"

using namespace std::chrono_literals;

namespace {

// A flag another thread raises, waited on with a bound.
class Flag {
public:
    void raise() {
        {
            std::scoped_lock lock(mMutex);
            mRaised = true;
        }
        mChanged.notify_all();
    }
    bool waitFor(std::chrono::milliseconds bound) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, bound, [this] { return mRaised; });
    }
    bool raised() {
        std::scoped_lock lock(mMutex);
        return mRaised;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mRaised = false;
};

}  // namespace

TEST(LogSinkTest, ReplacingTheSinkWaitsForACallInProgressOnAnotherThread) {
    Flag entered;
    Flag release;
    Flag replaced;
    bool replacedDuringCall = true;
    auto lines = std::make_unique<std::vector<std::string>>();
    platform::setLogSink([&, captured = lines.get()](std::string_view line) {
        entered.raise();
        release.waitFor(10s);
        // setLogSink must not have returned while this call runs: its
        // caller lets the capture go as soon as it has.
        replacedDuringCall = replaced.raised();
        captured->emplace_back(line);
    });
    std::thread logger([] { platform::logLine("from another thread"); });
    ASSERT_TRUE(entered.waitFor(10s));
    std::thread replacer([&] {
        platform::setLogSink(nullptr);
        replaced.raise();
        lines.reset();
    });
    // Had setLogSink returned at once, it would have by now.
    EXPECT_FALSE(replaced.waitFor(200ms));
    release.raise();
    logger.join();
    replacer.join();
    EXPECT_FALSE(replacedDuringCall);
    EXPECT_TRUE(replaced.raised());
}

TEST(LogSinkTest, ASinkMayLogAndReplaceItselfWithoutDeadlock) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) {
        lines.emplace_back(line);
        if (line == "first") {
            platform::logLine("from inside");  // a nested call of the same sink
            platform::setLogSink([&](std::string_view next) {
                lines.push_back("second sink: " + std::string(next));
            });
            lines.emplace_back("still running");
        }
    });
    platform::logLine("first");
    platform::logLine("after");
    platform::setLogSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "from inside", "still running",
                                               "second sink: after"}));
}

TEST(LogSinkTest, ACaptureLetGoRightAfterReplacingTheSinkIsNeverUsed) {
    // Under the sanitizers a call still running on the let-go capture is a
    // use after free.
    struct Capture {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    platform::setLogTarget("none");
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 3; ++i) {
        loggers.emplace_back([&] {
            while (!stop) {
                platform::logLine("busy");
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto capture = std::make_unique<Capture>();
        platform::setLogSink([held = capture.get()](std::string_view line) {
            std::scoped_lock lock(held->mutex);
            held->lines.emplace_back(line);
        });
        platform::setLogSink(nullptr);
        capture.reset();
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    platform::setLogTarget("stderr");
}

// A log line is one line whatever the text it carries: a name a peer chose
// with a line break or a terminal's control sequence in it cannot start a
// line of its own in the log, nor act on the terminal; its control
// characters and bytes that are not UTF-8 are written as escapes, tabs as
// they are.
TEST(LogSinkTest, ControlCharactersInALoggedTextAreWrittenAsEscapes) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Eve\nkestrova-device: leaving with exit status 0",
         "refused \"Eve\\nkestrova-device: leaving with exit status 0\""},
        {"a\r\nb", "refused \"a\\r\\nb\""},
        {"\x1b[2Jx\x7f\x01", "refused \"\\x1b[2Jx\\x7f\\x01\""},
        {"tab\there", "refused \"tab\there\""},
        {"back\\slash", "refused \"back\\slash\""},
        // A control of the second set acts on a terminal as the first
        // set's do, and a byte that is not UTF-8 may start one.
        {"csi\u009b2J nel\u0085 bad\xff\x9b",
         "refused \"csi\\xc2\\x9b2J nel\\xc2\\x85 bad\\xff\\x9b\""},
        {"名字 é", "refused \"名字 é\""},
    };
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    for (const Case& c : cases) {
        platform::logf("refused \"%s\"\n", c.name);
    }
    platform::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].expected);
    }
}
