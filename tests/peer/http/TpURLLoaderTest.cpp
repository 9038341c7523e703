/*
 * Runs TpURLLoader requests against scripted and recording servers and compares what the server
 * received with what the caller heard. In the request tests a Story gathers the delegate's events,
 * run() starts the loader, and the run loop turns until the story's error leaves 1 or a time limit
 * passes. HookedLoader writes into the same Story as StoryDelegate, so the order between a
 * delegate event and its subclass hook can be checked. Both hold the Story by reference, so it
 * must outlive them, and URL, body, fields and delegate are set before run().
 */
#include "peer/http/TpURLLoader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "platform/Clock.h"
#include "platform/FileInputStream.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "support/LoopThread.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::UrlError;
using testing_support::ScriptedHttpServer;

namespace {

// The kernel's id of the calling thread, asked by system call so that it does not depend on the C
// library having a wrapper. StoryDelegate records it for each event, to be compared with a
// worker's id.
pid_t threadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Keeps the log lines written while it lives.
class LoaderLogCapture {
public:
    // The sink keeps a pointer to this object, so the object must stay in place while it is
    // installed.
    LoaderLogCapture() {
        platform::setLogSink([this](std::string_view line) {
            std::scoped_lock lock(mMutex);
            mLines.emplace_back(line);
        });
    }
    // Takes the sink away before mLines and mMutex are destroyed. It sets an empty sink and does
    // not put back an earlier one, so two captures must not be nested.
    ~LoaderLogCapture() { platform::setLogSink({}); }
    // Returns a copy made under the lock. has() and hasStart() search that copy and must not take
    // mMutex themselves around this call, since it is not recursive.
    std::vector<std::string> lines() const {
        std::scoped_lock lock(mMutex);
        return mLines;
    }
    bool has(std::string_view line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool hasStart(std::string_view start) const {
        auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.starts_with(start); });
    }

private:
    // Guards mLines between the sink and the readers; mutable so that the const readers can lock
    // it.
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Writes every event it hears into a shared story, as the subclass does.
struct Story {
    // Delegate events and subclass hooks share this one list, which is what makes their relative
    // order visible.
    std::vector<std::string> events;
    int status = 0;
    platform::HeaderFields headers;
    std::string body;
    std::vector<std::array<std::int64_t, 3>> sent;
    // Atomic because the worker-thread test polls it from the main loop while the delegate writes
    // it on the worker. The other fields have no such protection and must be read on the
    // delegate's thread, or once its callbacks are known to be over.
    std::atomic<int> error{1};  // 1: not completed
    std::set<pid_t> threads;
    bool completed() const { return error.load() != 1; }
};

class StoryDelegate : public TpURLLoaderDelegate {
public:
    explicit StoryDelegate(Story& story) : mStory(story) {}
    // Called at the end of each event, once it is in the story, so that a test can act on the
    // loader from inside the callback. It may stay empty.
    std::function<void(TpURLLoader*, const std::string&)> after;

    void onResponse(int status, const platform::HeaderFields& header, TpURLLoader* l) override {
        mStory.status = status;
        mStory.headers = header;
        note(l, "delegate:response");
    }
    void onSent(std::int64_t sent, std::int64_t all, std::int64_t total, TpURLLoader* l) override {
        mStory.sent.push_back({sent, all, total});
        note(l, "delegate:sent");
    }
    void onReceive(std::string_view data, TpURLLoader* l) override {
        mStory.body += data;
        note(l, "delegate:receive");
    }
    void onComplete(int error, TpURLLoader* l) override {
        // The error is set before note() adds the event and the thread, so another thread can see
        // completed() while the last entries are still to come.
        mStory.error = error;
        note(l, "delegate:complete");
    }

private:
    void note(TpURLLoader* loader, const std::string& event) {
        mStory.events.push_back(event);
        mStory.threads.insert(threadId());
        if (after) {
            after(loader, event);
        }
    }
    Story& mStory;
};

// A subclass as the Wi-Fi connection builds one: it hears each event after
// the loader's own handling.
class HookedLoader : public TpURLLoader {
public:
    explicit HookedLoader(Story& story) : mStory(story) {}
    // Sampled inside the finishing hook, so it shows that the loader had let go of its delegate
    // before it called the subclass, not merely at some later time.
    bool delegateClearedAtEnd = false;

protected:
    void onConnectionResponse(int, const platform::HeaderFields&) override {
        note("hook:response");
    }
    void onConnectionSent(std::int64_t, std::int64_t, std::int64_t) override { note("hook:sent"); }
    void onConnectionData(std::string_view) override { note("hook:receive"); }
    void onConnectionFailed(int) override { end("hook:failed"); }
    void onConnectionFinished() override { end("hook:finished"); }

private:
    void note(const std::string& event) { mStory.events.push_back(event); }
    void end(const std::string& event) {
        delegateClearedAtEnd = getMDelegate() == nullptr;
        note(event);
    }
    Story& mStory;
};

// Gives false when ten seconds pass without a completion, so callers assert the result before they
// read the story.
bool runUntilDone(const Story& story) {
    return RunLoop::current().runUntil([&] { return story.completed(); }, 10s);
}

// Gives the first line a line break in front and drops the last two characters, the end of the
// blank line. "GET / HTTP/1.1\r\nA: b\r\n\r\n" becomes "\r\nGET / HTTP/1.1\r\nA: b\r\n", where a
// search for "\r\nA: b\r\n" matches only a whole line.
std::string linesOf(const std::string& head) {
    return "\r\n" + head.substr(0, head.size() - 2);  // every field line is "\r\n" + field
}

}  // namespace

TEST(TpURLLoaderTest, GetSendsArgumentsAsFieldsAndCookiesAsOneHeader) {
    struct Case {
        std::map<std::string, std::string> cookies;
        std::string line;
    };
    // Without cookies the field is still expected, with an empty value. Each pair ends in a
    // semicolon, the last one too, and a space stands between pairs.
    const Case cases[] = {
        {{}, "\r\nCookie:\r\n"},
        {{{"a", "1"}}, "\r\nCookie: a=1;\r\n"},
        {{{"a", "1"}, {"b", "2"}}, "\r\nCookie: a=1; b=2;\r\n"},
    };
    // Lives across all the cases, so the two checks after the loop cover every request made here.
    LoaderLogCapture log;
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.respond(200, "shared file", {{"X-Reply", "yes"}});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Story story;
        auto delegate = std::make_shared<StoryDelegate>(story);
        auto loader = std::make_shared<TpURLLoader>();
        loader->setUrl(server.url("/文件 1.jpg"));
        loader->addArgWithKey("name", "value");
        // An argument without a value is left out altogether, not sent as an empty field.
        loader->addArgWithKey("skipped", std::nullopt);
        for (const auto& [name, value] : c.cookies) {
            loader->addCookieWithKey(name, value);
        }
        loader->setMDelegate(delegate);
        loader->run();
        ASSERT_TRUE(runUntilDone(story));

        EXPECT_EQ(story.error, 0);
        EXPECT_EQ(story.status, 200);
        // The server sent the name as X-Reply; the caller finds it in lower case.
        EXPECT_EQ(story.headers["x-reply"], "yes");
        EXPECT_EQ(story.body, "shared file");
        EXPECT_EQ(loader->getMDelegate(), nullptr);

        // The server is shared by the cases, so the latest request is the one of this case.
        auto request = server.requests().back();
        // The path is escaped once; arguments stay out of the URL.
        EXPECT_TRUE(request.head.starts_with("GET /%E6%96%87%E4%BB%B6%201.jpg HTTP/1.1\r\n"))
            << request.head;
        EXPECT_EQ(request.header("name"), "value");
        EXPECT_FALSE(request.header("skipped"));
        EXPECT_NE(linesOf(request.head).find(c.line), std::string::npos) << request.head;
        EXPECT_EQ(request.count("Cookie"), 1u);
    }
    // Requests that go well log nothing, and cookies are never logged.
    EXPECT_FALSE(log.has("Connection finished"));
    EXPECT_FALSE(log.hasStart("cookie"));
}

TEST(TpURLLoaderTest, NamesAndValuesThatCouldSplitTheHeadAreNotSent) {
    ScriptedHttpServer server;
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl(server.url("/"));
    // A line break in the name, one in the value, a bare line feed and a NUL. The last string is
    // given its length, 12, because a plain literal would end at the NUL and leave a harmless "1".
    const std::pair<std::string, std::string> refused[] = {
        {"Evil\r\nX-Injected", "1"},
        {"evil", "1\r\nX-Injected: 1"},
        {"evil", "1\nX-Injected: 1"},
        {"evil", std::string("1\0X-Injected", 12)},
    };
    for (const auto& [name, value] : refused) {
        loader->addArgWithKey(name, value);
        loader->addCookieWithKey(name, value);
    }
    // An acceptable cookie beside the refused ones shows that only the bad pairs are dropped, not
    // the whole Cookie field.
    loader->addCookieWithKey("good", "1");
    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    loader->setMDelegate(delegate);
    loader->run();
    ASSERT_TRUE(runUntilDone(story));
    auto request = server.requests().at(0);
    EXPECT_EQ(request.head.find("Injected"), std::string::npos) << request.head;
    // This search is case-sensitive and so covers the three names in lower case; the pair named
    // "Evil..." is caught by the search for "Injected" above.
    EXPECT_EQ(request.head.find("evil"), std::string::npos) << request.head;
    EXPECT_EQ(request.header("Cookie"), "good=1;");
}

TEST(TpURLLoaderTest, PostOfBytesAnnouncesTheirLengthAndReportsProgress) {
    LoaderLogCapture log;
    ScriptedHttpServer server;
    const std::string payload(300 * 1024, 'p');
    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl(server.url("/photo.jpg"));
    loader->setHttpMethodPostWithInputStream(nullptr, 5);  // replaced by the bytes
    loader->setHttpMethodPostWithData(payload);
    loader->setMDelegate(delegate);
    loader->run();
    ASSERT_TRUE(runUntilDone(story));
    EXPECT_EQ(story.error, 0);

    auto request = server.requests().at(0);
    EXPECT_TRUE(request.head.starts_with("POST /photo.jpg HTTP/1.1\r\n"));
    EXPECT_EQ(request.header("Content-Length"), std::to_string(payload.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 300 KiB.
    EXPECT_TRUE(request.body == payload);
    ASSERT_FALSE(story.sent.empty());
    std::int64_t sum = 0;
    // Each report holds the piece just sent, the running sum and the fixed full length. If 100000
    // bytes went first and 207200 next, the sums would be 100000 and 307200, with a total of
    // 307200 both times.
    for (const auto& [sent, all, total] : story.sent) {
        sum += sent;
        EXPECT_EQ(all, sum);
        EXPECT_EQ(total, static_cast<std::int64_t>(payload.size()));
    }
    EXPECT_EQ(sum, static_cast<std::int64_t>(payload.size()));
    // No line per piece sent.
    EXPECT_FALSE(log.hasStart("sent:"));
}

TEST(TpURLLoaderTest, PostOfAFileOverFourGiBAnnouncesItsFullLengthAndStreamsIt) {
    testing_support::TempDir dir;
    // 5368709243 bytes, which does not fit in 32 bits: cut to 32 bits the length would read
    // 1073741947, and the Content-Length check below would fail.
    const std::int64_t size = (5ll << 30) + 123;  // sparse: no disk blocks
    {
        int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readBody(64 * 1024);  // a little of the body, then the server goes
    });
    // ru_maxrss is the peak of the process and never falls, so the difference between the two
    // readings is how far this test raised it. Loading the file whole would raise it by gigabytes;
    // the limit is 256 MiB.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);

    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl(server.url("/big.bin"));
    loader->setHttpMethodPostWithInputStream(
        std::make_shared<platform::FileInputStream>(dir / "big.bin"), size);
    loader->setMDelegate(delegate);
    loader->run();
    ASSERT_TRUE(runUntilDone(story));

    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Content-Length"), "5368709243");
    EXPECT_EQ(request.body.size(), 64u * 1024);
    EXPECT_NE(story.error, 0);  // the server left before the body ended
    for (const auto& [sent, all, total] : story.sent) {
        EXPECT_EQ(total, size);
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
}

TEST(TpURLLoaderTest, SubclassHooksRunAfterTheLoadersOwnHandling) {
    LoaderLogCapture log;
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.readWholeBody();
        exchange.respond(200, "done");
    });
    struct Case {
        std::string url;
        std::vector<std::string> tail;
        const char* line;  // none: nothing is logged
    };
    // The order matters: the log is shared by the cases and never emptied, so the failing case
    // must come last. Its "Connection failed" line would break the other's check that no line
    // starts with "Connection".
    const Case cases[] = {
        {server.url("/ok"),
         {"delegate:receive", "hook:receive", "delegate:complete", "hook:finished"},
         nullptr},
        {"http://127.0.0.1:1/", {"delegate:complete", "hook:failed"}, "Connection failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Story story;
        auto delegate = std::make_shared<StoryDelegate>(story);
        auto loader = std::make_shared<HookedLoader>(story);
        loader->setUrl(c.url);
        loader->setHttpMethodPostWithData("body");
        loader->setMDelegate(delegate);
        loader->run();
        ASSERT_TRUE(runUntilDone(story));
        // Guards the iterator arithmetic below, which would step before the beginning of a shorter
        // list.
        ASSERT_GE(story.events.size(), c.tail.size());
        // Only the end of the story is compared in full, because the number of sent and receive
        // events before it depends on how the data is split up.
        std::vector<std::string> tail(story.events.end() - c.tail.size(), story.events.end());
        EXPECT_EQ(tail, c.tail);
        // Every delegate event is followed by its hook.
        for (std::size_t i = 0; i + 1 < story.events.size(); i += 2) {
            EXPECT_TRUE(story.events[i].starts_with("delegate:")) << story.events[i];
            EXPECT_TRUE(story.events[i + 1].starts_with("hook:")) << story.events[i + 1];
        }
        EXPECT_TRUE(loader->delegateClearedAtEnd);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line));
        } else {
            EXPECT_FALSE(log.hasStart("Connection"));
        }
    }
}

TEST(TpURLLoaderTest, AfterCancelNeitherTheDelegateNorTheSubclassHearsAnything) {
    // "run" matches no event name, so that case is cancelled outside any callback, right after
    // run(). The others cancel from inside the delegate's own callback.
    for (std::string point : {"run", "delegate:response", "delegate:receive", "delegate:sent"}) {
        SCOPED_TRACE(point);
        ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
            exchange.readWholeBody();
            exchange.respond(200, std::string(256 * 1024, 'r'));
            // Holds the connection open after the answer, so the handler's end shows that the
            // cancel closed the connection.
            exchange.waitForClose();
        });
        Story story;
        auto delegate = std::make_shared<StoryDelegate>(story);
        auto loader = std::make_shared<HookedLoader>(story);
        std::size_t eventsAtCancel = 0;
        bool cancelled = false;
        delegate->after = [&](TpURLLoader* l, const std::string& event) {
            if (event == point && !cancelled) {
                l->cancel();
                cancelled = true;
                // The delegate event that triggered the cancel is already counted, but its hook
                // has not run. An unchanged count at the end therefore also proves that this hook
                // was withheld. For "run" the count stays 0: nothing at all may be heard.
                eventsAtCancel = story.events.size();
            }
        };
        loader->setUrl(server.url("/"));
        loader->setHttpMethodPostWithData(std::string(128 * 1024, 'b'));
        loader->setMDelegate(delegate);
        loader->run();
        if (point == "run") {
            loader->cancel();
            cancelled = true;
        }
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return cancelled; }, 10s));
        EXPECT_EQ(loader->getMDelegate(), nullptr);
        // A loader cancelled straight after run() may never have reached the server, so there is
        // no finished exchange to wait for.
        if (point != "run") {
            ASSERT_TRUE(
                RunLoop::current().runUntil([&] { return server.finishedCount() == 1; }, 10s));
        }
        // The condition is never true, so the loop turns for the full 50 ms and a callback still
        // queued would get its chance to show up.
        RunLoop::current().runUntil([] { return false; }, 50ms);
        EXPECT_EQ(story.events.size(), eventsAtCancel);
        EXPECT_FALSE(story.completed());
    }
}

TEST(TpURLLoaderTest, ARequestIdleForTheConfiguredTimeFailsAsTimedOut) {
    // Time stands still until the test advances it, so the wait for the request below uses up none
    // of the idle time.
    auto clock = std::make_shared<platform::ManualClock>();
    platform::ScopedClock scoped(clock);
    ScriptedHttpServer server([](ScriptedHttpServer::Exchange& exchange) {
        exchange.waitForClose();  // never answers
    });
    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl(server.url("/silent"));
    loader->setMDelegate(delegate);
    loader->run();
    RunLoop& loop = RunLoop::current();
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, 10s));
    // The two steps close in on the limit: at 23999 ms the request must still be running, at 24001
    // ms it must have failed.
    clock->advance(23999ms);
    EXPECT_FALSE(loop.runUntil([&] { return story.completed(); }, 50ms));
    clock->advance(2ms);
    ASSERT_TRUE(runUntilDone(story));
    EXPECT_EQ(story.error, UrlError::TimedOut);
}

TEST(TpURLLoaderTest, CallbacksComeOnTheThreadThatRanTheLoader) {
    ScriptedHttpServer server;
    testing_support::LoopThread worker;
    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    std::shared_ptr<TpURLLoader> loader;
    worker.loop().post([&] {
        loader = std::make_shared<TpURLLoader>();
        loader->setUrl(server.url("/from-worker"));
        loader->setHttpMethodPostWithData("x");
        loader->setMDelegate(delegate);
        loader->run();
    });
    // The main loop only polls the atomic error here; the loader's callbacks run on the worker's
    // loop.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return story.completed(); }, 10s));
    // Reading on the worker's loop puts these checks after the completing callback, which sets the
    // error before it records its thread. The loader is also released on the thread that ran it.
    worker.loop().performAndWait([&] {
        EXPECT_EQ(story.error, 0);
        EXPECT_EQ(story.threads, std::set<pid_t>{worker.id()});
        loader.reset();
    });
}

TEST(TpURLLoaderTest, QueryHelpersEncodeAndAppendArgumentsInReverseKeyOrder) {
    struct Encoding {
        std::string in, out;
    };
    // Letters, digits and "-_.~" pass unchanged, a space becomes %20 and not a plus sign, and a
    // character beyond ASCII is escaped byte by byte from its UTF-8 form.
    const Encoding encodings[] = {
        {"plain-_.~09AZaz", "plain-_.~09AZaz"},
        {"a b", "a%20b"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"é", "%C3%A9"},
    };
    for (const Encoding& e : encodings) {
        EXPECT_EQ(TpURLLoader::stringByURLEncoding(e.in), e.out) << e.in;
    }

    std::map<std::string, std::string> args = {{"a", "1"}, {"b", "x y"}};
    struct Appending {
        Text url;
        Text out;
    };
    // The map holds a before b, yet b is written first. The first argument is joined by "?" or,
    // when the URL already has a query, by "&"; a missing URL stays missing.
    const Appending appendings[] = {
        {"http://h/p", "http://h/p?b=x%20y&a=1"},
        {"http://h/p?q=0", "http://h/p?q=0&b=x%20y&a=1"},
        {std::nullopt, std::nullopt},
    };
    for (const Appending& a : appendings) {
        EXPECT_EQ(TpURLLoader::addArgsToURL(a.url, args), a.out) << textOrNull(a.url);
    }
    // With no arguments the URL comes back without a trailing "?".
    EXPECT_EQ(TpURLLoader::addArgsToURL("http://h/p", {}), "http://h/p");

    TpURLLoader loader;
    loader.setUrl("http://h/p");
    loader.addArgWithKey("k", "v&w");
    // Escaping happens only as the URL is built: the stored argument still reads back as "v&w" on
    // the next line.
    EXPECT_EQ(loader.getParamUrl(), "http://h/p?k=v%26w");
    EXPECT_EQ(loader.getValueFromArg("k"), "v&w");
    EXPECT_EQ(loader.getValueFromArg("missing"), std::nullopt);
    loader.setUserData(std::string("record"));
    EXPECT_EQ(std::any_cast<std::string>(loader.getUserData()), "record");
    loader.setInThread(true);
    EXPECT_TRUE(loader.inThread());
}

TEST(TpURLLoaderTest, AGetWithCookiesReachesThePeerServer) {
    http_test::RecordingServer server;
    Story story;
    auto delegate = std::make_shared<StoryDelegate>(story);
    auto loader = std::make_shared<TpURLLoader>();
    loader->setUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/共享/a b.jpg");
    loader->addCookieWithKey("peer_id", "a0b1c2d3e4f5");
    loader->addCookieWithKey("transaction_id", "a0b1c2d3e4f5_1_2");
    loader->setMDelegate(delegate);
    loader->run();
    ASSERT_TRUE(runUntilDone(story));
    EXPECT_EQ(story.error, 0);
    EXPECT_EQ(story.status, 200);
    EXPECT_EQ(story.body, "ok");
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.uri, "/共享/a b.jpg");  // escaped by the loader, decoded by the server
    std::vector<std::string> cookies;
    for (const auto& [name, value] : seen.headers) {
        if (name == "Cookie") {
            cookies.push_back(value);
        }
    }
    // Comparing the whole vector also proves that just one Cookie field arrived, with both pairs
    // in it.
    EXPECT_EQ(cookies,
              std::vector<std::string>{"peer_id=a0b1c2d3e4f5; transaction_id=a0b1c2d3e4f5_1_2;"});
}
