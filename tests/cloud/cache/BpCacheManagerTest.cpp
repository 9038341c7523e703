#include "cloud/cache/BpCacheManager.h"

#include "cloud/CloudFixture.h"
#include "cloud/Util.h"
#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/loader/LoaderProbe.h"
#include "platform/FileUtil.h"

using namespace cloud_testing;
using testing_support::runCommand;

namespace {

// Reads the table with the sqlite3 program instead of the class under test. Columns come out
// separated by "|", one row a line, and a null date is spelled out so that it differs from an
// empty one.
std::string rows(const std::filesystem::path& db) {
    return runCommand("sqlite3 '" + db.string() +
                      "' \"SELECT id, url, path, ifnull(date,'NULL'), islogin FROM BpTable\"");
}

}  // namespace

TEST(BpCacheManagerTest, OneRowAndOneBodyFilePerUrl) {
    testing_support::TempDir home;
    BpCacheManager cache(home.path());
    const std::string url = "http://h/p?type=ipad";
    const std::string id = Util::md5(url + "0");
    EXPECT_EQ(BpCacheManager::entryId(url, false), id);
    EXPECT_EQ(BpCacheManager::entryId(url, true), Util::md5(url + "1"));

    EXPECT_FALSE(cache.isExistCache(url, false));
    EXPECT_TRUE(cache.writeCacheForUrl(url, "Mon, 01 Jan 2024 00:00:00 GMT", "first", false));
    EXPECT_TRUE(cache.writeCacheForUrl(url, "Tue, 02 Jan 2024 00:00:00 GMT", "second", false));
    EXPECT_TRUE(cache.isExistCache(url, false));
    EXPECT_EQ(cache.getCacheByUrl(url, false), "second");
    // The second write replaced the body but left the date of the first. saveDateTimeForUrl is the
    // call that sets a date on an existing row, as shown further down.
    EXPECT_EQ(cache.getDateTimeByUrl(url, false), "Mon, 01 Jan 2024 00:00:00 GMT");
    // Two writes have left a single row. This has to be read before the other URLs below add
    // theirs.
    EXPECT_EQ(rows(home / ":bpdb.db"),
              id + "|" + url + "|" + (home / id).string() + "|Mon, 01 Jan 2024 00:00:00 GMT|0\n");
    EXPECT_EQ(platform::readFile(home / id), "second");

    // A null date, and a body file removed by hand.
    const std::string other = "http://h/q";
    EXPECT_TRUE(cache.writeCacheForUrl(other, std::nullopt, "x", false));
    EXPECT_FALSE(cache.getDateTimeByUrl(other, false));
    EXPECT_TRUE(cache.saveDateTimeForUrl(other, "d", false));
    EXPECT_EQ(cache.getDateTimeByUrl(other, false), "d");
    std::filesystem::remove(home / BpCacheManager::entryId(other, false));
    // The row is still in the table, but without its body file it does not count as an entry.
    EXPECT_FALSE(cache.isExistCache(other, false));
    EXPECT_FALSE(cache.getCacheByUrl(other, false));

    // A URL holding quotes and SQL stays a value.
    const std::string hostile = "http://h/'); DROP TABLE BpTable; --";
    EXPECT_TRUE(cache.writeCacheForUrl(hostile, "d'", "y", false));
    EXPECT_EQ(cache.getCacheByUrl(hostile, false), "y");
    // The first entry can still be found, so the table was not dropped.
    EXPECT_TRUE(cache.isExistCache(url, false));
}

TEST(BpCacheManagerTest, ExistingDatabaseIsKeptAndAnUnopenableOneStoresNothing) {
    testing_support::TempDir home;
    {
        // The inner block ends the first manager before a second one opens the same folder, so the
        // body must come from disk.
        BpCacheManager cache(home.path());
        cache.writeCacheForUrl("u", "d", "body", false);
    }
    BpCacheManager again(home.path());
    EXPECT_EQ(again.getCacheByUrl("u", false), "body");

    // The parent folder does not exist, so the database can't be created. The calls then return
    // false and do not throw.
    BpCacheManager nowhere(home / "missing" / "folder");
    EXPECT_FALSE(nowhere.writeCacheForUrl("u", "d", "body", false));
    EXPECT_FALSE(nowhere.isExistCache("u", false));
}

class ReplyCacheRoadTest : public CloudFixture {
protected:
    // Sends one request with the given loader type and waits for its result. If none arrives, the
    // check fails and an empty result is returned, so callers can still read its fields.
    template <class Loader>
    std::shared_ptr<BpDataLoaderResult> get(const std::string& url, bool post = false) {
        ResultSink sink;
        auto loader = std::make_shared<Loader>();
        loader->setUrl(url);
        if (post) {
            loader->setHttpMethodPostWithData("<Pondrel/>");
        }
        loader->setTarget(sink.target());
        loader->run();
        EXPECT_TRUE(runUntil([&] { return !sink.results.empty(); }));
        return sink.results.empty() ? std::make_shared<BpDataLoaderResult>() : sink.results[0];
    }
};

TEST_F(ReplyCacheRoadTest, NotModifiedIsAnsweredFromTheCache) {
    std::string url = standIn().base("/avatar") + "/face.jpg";
    auto first = get<BpDataLoader>(url);
    EXPECT_EQ(first->mErrCode, 0);
    ASSERT_TRUE(first->mContent);
    auto second = get<BpDataLoader>(url);
    EXPECT_EQ(second->mErrCode, 0);
    // A "not modified" reply carries no body, so equal content means that the second answer came
    // from the cache.
    EXPECT_EQ(second->mContent, first->mContent);

    auto requests = newRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0]["headers"].contains("If-Modified-Since"));
    // The date sent is the service's own Last-Modified text from the first reply, unchanged.
    EXPECT_EQ(requests[1]["headers"]["If-Modified-Since"], first->mHttpHeaders.at("Last-Modified"));
}

TEST_F(ReplyCacheRoadTest, OnlyCompleteOkRepliesOfCloudGetsAreKept) {
    auto cache = BpCacheManager::defaultManager();
    // Each case breaks one condition for keeping a reply: the host, the status or the method. A
    // null fault leaves the service answering normally.
    struct Case {
        const char* what;
        std::string url;
        bool post;
        nlohmann::json fault;
    } cases[] = {
        {"account host", standIn().base("/userinfo") + "/aboutUser/getBasicInfo?", false, nullptr},
        {"error status",
         standIn().base("/avatar") + "/broken",
         false,
         {{"match", "/avatar/broken"}, {"status", 500}}},
        {"post", standIn().base("/feedback") + "/resource", true, nullptr},
    };
    for (const auto& c : cases) {
        if (!c.fault.is_null()) {
            standIn().fault(c.fault);
        }
        auto result = get<BpDataLoader>(c.url, c.post);
        // The cache is asked under the address as a loader gives it. Asking with another spelling
        // would find nothing and let the check pass for the wrong reason.
        BpUrlLoader probe;
        probe.setUrl(c.url);
        EXPECT_FALSE(cache->isExistCache(probe.getParamUrl(), false)) << c.what;
        // Had the first reply been kept, this second request would carry its date.
        get<BpDataLoader>(c.url, c.post);
        EXPECT_FALSE(newRequests().back()["headers"].contains("If-Modified-Since")) << c.what;
    }
}
