#include "cloud/transfer/BpThumbManager.h"

#include "cloud/transfer/BpDownloader.h"
#include "cloud/transfer/TransferFixture.h"
#include "platform/Clock.h"

using namespace cloud_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Told {
    std::shared_ptr<BpToken> token;
    std::int32_t code;
    std::string tag;
};

// One asker: records what it is told into a shared list, in order.
struct Asker : IBpIconListenner {
    // The list is held by reference and has to outlive the asker. Inside the initializer, log(log)
    // sets the member from the parameter of the same name.
    Asker(std::vector<Told>& log, std::string tag) : log(log), tag(std::move(tag)) {}
    void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t code) override {
        log.push_back({token, code, tag});
    }
    std::vector<Told>& log;
    std::string tag;
};

// Width and height of a JPEG file, read by djpeg.
std::pair<int, int> jpegSize(const fs::path& file) {
    int status = 0;
    auto head =
        testing_support::runCommand("djpeg -pnm '" + file.string() + "' | head -c 20", &status);
    int w = 0, h = 0;
    // A header such as "P6 320 240 255" fits into the 20 bytes kept by head, so the pixels are not
    // needed. A missing or unreadable file yields no header and so {0, 0}, which matches no
    // expected size.
    if (std::sscanf(head.c_str(), "P6 %d %d", &w, &h) != 2) {
        return {0, 0};
    }
    return {w, h};
}

class BpThumbManagerTest : public TransferFixture {
protected:
    // A manager of the test's own: it keeps its files below the test's
    // home, made in SetUp.
    std::shared_ptr<BpThumbManager> manager;
    std::vector<Told> told;

    void SetUp() override {
        TransferFixture::SetUp();
        manager = std::make_shared<BpThumbManager>(true, true, true);
    }

    // With no query the address has no "?", which decides how the manager adds its size: "?s=320X"
    // here, but "&" and the suffix after "v=2".
    std::string image(const std::string& name, const std::string& query = {}) const {
        return standIn().base("/thumb/" + name) + (query.empty() ? "" : "?" + query);
    }
    std::shared_ptr<Asker> asker(const std::string& tag) {
        return std::make_shared<Asker>(told, tag);
    }
};

TEST_F(BpThumbManagerTest, ThreeAskersShareOneDownload) {
    auto url = image("cat.jpg");
    auto a = manager->loadIcon(url, 104, std::string("a"), asker("a"));
    auto b = manager->loadIcon(url, 104, std::string("b"), asker("b"));
    auto c = manager->loadIcon(url, 104, std::string("c"), asker("c"));
    ASSERT_TRUE(a && b && c);
    // The three tokens carry the same task id, because they wait for the same download, but each
    // keeps its own user data.
    EXPECT_EQ(a->getTaskId(), b->getTaskId());
    EXPECT_EQ(a->getTaskId(), c->getTaskId());
    EXPECT_EQ(b->getRealThumbUrl(), url + "?s=320X");
    EXPECT_EQ(c->getThumbUrl(), url);
    ASSERT_TRUE(runUntil([&] { return told.size() == 3; }));
    // Another 50 ms of the loop would bring out a fourth call; the count is then checked again
    // before indexing.
    runUntil([] { return false; }, 50ms);
    ASSERT_EQ(told.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Askers are told in the order they asked: index 0 is "a", 1 is "b", 2 is "c".
        EXPECT_EQ(told[i].tag, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(told[i].code, 0);
        EXPECT_EQ(std::any_cast<std::string>(told[i].token->getUserData()), told[i].tag);
    }
    EXPECT_EQ(requestsTo("/thumb").size(), 1u);
    EXPECT_EQ(manager->pendingUrlCount(), 0u);
    EXPECT_EQ(jpegSize(*a->getPath()), std::make_pair(320, 240));
    EXPECT_TRUE(BpFileManager().isThumbFileExist(url, 104));
}

// All eight sizes at once (the limit is eight): each a real JPEG of its size.
TEST_F(BpThumbManagerTest, EightSizesArriveAsScaledPictures) {
    const std::pair<int, int> sizes[] = {{72, 72},   {96, 72},   {180, 135}, {240, 180},
                                         {320, 240}, {500, 375}, {640, 480}, {1024, 768}};
    auto url = image("sea.jpg", "v=2");
    std::vector<std::shared_ptr<BpToken>> tokens;
    // A size type is 100 plus its index in the suffix table, so type 104 uses entry 4, the 320 by
    // 240 picture.
    for (int type = 100; type <= 107; ++type) {
        tokens.push_back(manager->loadIcon(url, type, {}, asker(std::to_string(type))));
    }
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 8);
    ASSERT_TRUE(runUntil([&] { return told.size() == 8; }));
    // Pictures are matched through the tokens, which are in asking order. The downloads run side
    // by side, so the order of the entries in told is not relied on.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i]->getRealThumbUrl(),
                  url + "&" + std::string(BpFileManager::kThumbSuffixes[i]));
        EXPECT_EQ(jpegSize(*tokens[i]->getPath()), sizes[i]);
    }
    for (const auto& t : told) {
        EXPECT_EQ(t.code, 0);
    }
    EXPECT_EQ(requestsTo("/thumb").size(), 8u);
}

TEST_F(BpThumbManagerTest, RefusedArguments) {
    // A missing address and the types just outside 100 to 107 give a null token and leave nothing
    // queued.
    EXPECT_FALSE(manager->loadIcon(std::nullopt, 101, {}, asker("x")));
    EXPECT_FALSE(manager->loadIcon(image("a.jpg"), 99, {}, asker("x")));
    EXPECT_FALSE(manager->loadIcon(image("a.jpg"), 108, {}, asker("x")));
    EXPECT_EQ(manager->queuedRunnerCount(), 0u);
}

TEST_F(BpThumbManagerTest, WithdrawingTheLastAskerStopsTheDownload) {
    auto url = image("slow.jpg", "hang=30");
    auto a = manager->loadIcon(url, 101, {}, asker("a"));
    auto b = manager->loadIcon(url, 101, {}, asker("b"));
    auto c = manager->loadIcon(url, 101, {}, asker("c"));
    // The request must have reached the server first, so that the withdrawals below meet a running
    // download and not a queued one.
    ASSERT_TRUE(runUntil([&] { return requestsTo("/thumb").size() == 1; }));
    manager->cancelLoadIcon(a);
    manager->cancelLoadIcon(c);
    // With a and c gone, b alone keeps both the address entry and the runner alive.
    EXPECT_EQ(manager->pendingUrlCount(), 1u);
    EXPECT_TRUE(manager->getRunnerByRunnerId(b->getTaskId()));
    manager->cancelLoadIcon(b);
    EXPECT_EQ(manager->pendingUrlCount(), 0u);
    EXPECT_FALSE(manager->getRunnerByRunnerId(b->getTaskId()));
    // Withdrawn askers are not told anything, not even a failure code, and no file is left at the
    // thumbnail's path.
    runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(fs::exists(*b->getPath()));
}

TEST_F(BpThumbManagerTest, TwelveAskedEightRun) {
    std::vector<std::shared_ptr<BpToken>> tokens;
    for (int i = 0; i < 12; ++i) {
        tokens.push_back(
            manager->loadIcon(image("p" + std::to_string(i), "hang=30"), 100, {}, asker("x")));
    }
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 8);
    // The queue count includes the running downloads: 8 running and 4 waiting make 12.
    EXPECT_EQ(manager->queuedRunnerCount(), 12u);
    ASSERT_TRUE(runUntil([&] { return requestsTo("/thumb").size() == 8; }));
    manager->cancelLoadIcon(tokens[0]);
    // Withdrawing a running download starts a waiting one within the same call: still 8 running,
    // 11 in all, and the server soon sees a ninth request.
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 8);
    EXPECT_EQ(manager->queuedRunnerCount(), 11u);
    ASSERT_TRUE(runUntil([&] { return requestsTo("/thumb").size() == 9; }));
    // The first token is withdrawn a second time here. That must not lower the counts again, as
    // both have to end at exactly zero.
    for (const auto& t : tokens) {
        manager->cancelLoadIcon(t);
    }
    EXPECT_EQ(manager->queuedRunnerCount(), 0u);
    EXPECT_EQ(manager->mCurrentRunningRunnerCount, 0);
}

// The watchdog counts on the process clock: nothing at 9.9 s, 2006 at 10 s.
TEST_F(BpThumbManagerTest, SilentServerIsGivenUpAfterTenSeconds) {
    auto clock = std::make_shared<platform::ManualClock>();
    // The manual clock has to be in place before the picture is asked for, so that the whole wait
    // is measured on it. It moves only by advance.
    platform::ScopedClock scoped(clock);
    auto token = manager->loadIcon(image("mute.jpg", "hang=30"), 101, {}, asker("a"));
    ASSERT_TRUE(runUntil([&] { return requestsTo("/thumb").size() == 1; }));
    clock->advance(9900ms);
    // These 200 ms are real time and leave the manual clock at 9.9 s, so a watchdog that had
    // counted real time or fired early would show here.
    runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(told.empty());
    // 9900 ms and 100 ms make exactly 10 s, the point at which the download is given up.
    clock->advance(100ms);
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told[0].code, BpDownloader::kRequestCode);
    EXPECT_EQ(told[0].token, token);
    EXPECT_FALSE(fs::exists(*token->getPath()));
}

TEST_F(BpThumbManagerTest, FailuresReachEveryAskerWithTheirCode) {
    struct Case {
        const char* query;
        std::int32_t code;
    };
    // An empty thumbnail is a failure: its file would be kept for good.
    for (auto c : {Case{"status=404", 404}, Case{"empty=1", BpDownloader::kNoLengthCode}}) {
        SCOPED_TRACE(c.query);
        // The list is shared by both rounds, so the size of 2 awaited below holds only if it
        // starts empty.
        told.clear();
        auto url = image("f.jpg", c.query);
        manager->loadIcon(url, 101, {}, asker("a"));
        manager->loadIcon(url, 101, {}, asker("b"));
        ASSERT_TRUE(runUntil([&] { return told.size() == 2; }));
        EXPECT_EQ(told[0].code, c.code);
        EXPECT_EQ(told[1].code, c.code);
        EXPECT_FALSE(BpFileManager().isThumbFileExist(url, 101));
    }
}

// Listeners are told outside the table's lock: one that asks again during
// its call gets a new download of its own.
TEST_F(BpThumbManagerTest, ListenerMayAskAgainDuringItsCall) {
    // On its first call second is still null, so it asks for another size. The later call is
    // recognised by its token, and secondCode stays -1 until then.
    struct Again : IBpIconListenner {
        std::string url;
        std::shared_ptr<BpToken> second;
        std::int32_t secondCode = -1;
        std::shared_ptr<IBpIconListenner> self;
        std::shared_ptr<BpThumbManager> manager;
        void onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t code) override {
            if (!second) {
                second = manager->loadIcon(url, 102, {}, self);
            } else if (token == second) {
                secondCode = code;
            }
            (void)code;
        }
    };
    auto again = std::make_shared<Again>();
    again->manager = manager;
    again->url = image("twice.jpg");
    again->self = again;
    manager->loadIcon(again->url, 101, {}, again);
    ASSERT_TRUE(runUntil([&] { return again->secondCode != -1; }));
    EXPECT_EQ(again->secondCode, 0);
    // The object owns itself through self, so without this reset it would never be freed.
    again->self.reset();
    again->second.reset();
}

TEST_F(BpThumbManagerTest, PortraitIsFetchedOnceThenServedFromTheCache) {
    EXPECT_FALSE(manager->portraitImageWithUserName(std::nullopt, {}, asker("x")));
    EXPECT_FALSE(manager->portraitImageWithUserName(std::string(), {}, asker("x")));
    auto first =
        manager->portraitImageWithUserName(std::string("alice"), std::string("mine"), asker("a"));
    // Nothing is cached yet, so the call returns no path. The picture comes through the listener,
    // with the second argument as the token's user data.
    EXPECT_FALSE(first);
    ASSERT_TRUE(runUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(told[0].code, 0);
    EXPECT_EQ(std::any_cast<std::string>(told[0].token->getUserData()), "mine");
    auto sent = requestsTo("/avatar/imgus");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/avatar/imgus/alice.gif");
    EXPECT_EQ(sent[0]["args"]["s"], "96X");
    auto cached = manager->portraitImageWithUserName(std::string("alice"), {}, asker("b"));
    // A cached portrait is returned directly as its path. Asker "b" is not called and no further
    // request is sent, which the 50 ms below confirm.
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *told[0].token->getPath());
    EXPECT_EQ(jpegSize(*cached), std::make_pair(96, 72));
    runUntil([] { return false; }, 50ms);
    EXPECT_EQ(requestsTo("/avatar").size(), 1u);
    EXPECT_EQ(told.size(), 1u);
}

// A name is one path component of the portrait's address, whatever it holds.
TEST_F(BpThumbManagerTest, PortraitNameCannotLeaveItsPath) {
    manager->portraitImageWithUserName(std::string("a/../b?c=1#d"), {}, asker("a"));
    ASSERT_TRUE(runUntil([&] { return told.size() == 1; }));
    auto sent = requestsTo("/avatar");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/avatar/imgus/a%2F..%2Fb%3Fc%3D1%23d.gif");
    // The "?c=1" inside the name stayed escaped in the path; otherwise a third argument would
    // appear here.
    EXPECT_EQ(sent[0]["args"].size(), 2u);  // s and type
}

// A thumbnail already on disk is not replaced: its download fails with
// 2004, which is why callers look for the file first.
TEST_F(BpThumbManagerTest, ExistingThumbnailIsKept) {
    auto url = image("kept.jpg");
    auto path = *BpFileManager().getThumbFilePath(url, 101);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the download starts. The directory had to be made first, since a stream does not
    // create it.
    std::ofstream(path) << "old";
    manager->loadIcon(url, 101, {}, asker("a"));
    ASSERT_TRUE(runUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(told[0].code, BpDownloader::kMoveCode);
    EXPECT_EQ(readFile(path), "old");
}

}  // namespace
