#include "cloud/file/BpEntryCheck.h"

#include "cloud/CloudFixture.h"
#include "cloud/StandInControl.h"

using namespace cloud_testing;

namespace {

class BpEntryCheckTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        mRoot = "/check" + std::to_string(sNext++);
    }
    void put(const std::string& path, const std::string& content) const {
        standInPost(standIn(), "/_drive/put",
                    {{"userid", kUserId}, {"path", path}, {"type", 1}, {"content", content}});
    }
    void elsewhere(const nlohmann::json& actions) const {
        standInPost(standIn(), "/_drive/act", {{"userid", kUserId}, {"actions", actions}});
    }
    // The entries of the folder as a listing gives them.
    std::vector<std::shared_ptr<BpFile>> listing(const std::string& folder) {
        struct Heard : FileListener {
            std::shared_ptr<BpFileList> list;
            bool done = false;
            void getUserFileListRet(const std::shared_ptr<BpFileList>& l, int, const std::any&,
                                    std::uint32_t) override {
                list = l;
                done = true;
            }
        };
        auto heard = std::make_shared<Heard>();
        BpFeedBox::instance().getUserFileListFromOffset({}, folder, 0, {}, heard);
        EXPECT_TRUE(runUntil([&] { return heard->done; }));
        return heard->list ? heard->list->mFileList : std::vector<std::shared_ptr<BpFile>>{};
    }
    std::size_t propertyRequests() const {
        std::size_t n = 0;
        for (const auto& r : newRequests()) {
            n += r.value("document", "").find("\"stat_req\"") != std::string::npos;
        }
        return n;
    }

    static inline int sNext = 0;
    std::string mRoot;
};

using Verdict = BpEntryCheck::Verdict;

// More entries than the command manager runs at once, each gone or left
// as listed in turn: every outcome is told once, all together, in the
// order of the entries given, one question each.
TEST_F(BpEntryCheckTest, OutcomesComeInTheOrderGivenOnceAllAreIn) {
    constexpr int kEntries = 12;
    for (int i = 0; i < kEntries; ++i) {
        put(mRoot + "/f" + std::to_string(100 + i), "bytes of " + std::to_string(i));
    }
    auto entries = listing(mRoot);
    ASSERT_EQ(entries.size(), std::size_t(kEntries));
    nlohmann::json actions = nlohmann::json::array();
    for (int i = 0; i < kEntries; i += 2) {
        actions.push_back({{"type", "rm"}, {"path", mRoot + "/f" + std::to_string(100 + i)}});
    }
    elsewhere(actions);
    const std::size_t asked = propertyRequests();

    int told = 0;
    std::vector<BpEntryCheck::Outcome> outcomes;
    auto check = BpEntryCheck::start(entries, [&](const auto& all) {
        ++told;
        outcomes = all;
    });
    ASSERT_TRUE(runUntil([&] { return told > 0; }));
    EXPECT_TRUE(check->finished());
    ASSERT_EQ(outcomes.size(), std::size_t(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[std::size_t(i)].shown, entries[std::size_t(i)]);
        EXPECT_EQ(outcomes[std::size_t(i)].verdict, i % 2 == 0 ? Verdict::Gone : Verdict::Same);
    }
    EXPECT_EQ(propertyRequests(), asked + kEntries);
    runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(told, 1);
}

// The node at the path is the entry shown only when ids that are there say
// so: a folder by its folder id, a file by its content id and size. An id
// absent on either side, or empty (but for a file of 0 bytes, which may
// carry no content id), proves nothing: the node is not known to be the one
// shown, and nothing is done to it.
TEST(BpEntryCheckSameTest, OnlyIdsThatAreThereShowTheSameEntry) {
    using Id = std::optional<std::string>;
    struct Side {
        std::int32_t type;
        Id id;  // the folder id of a folder, the content id of a file
        std::uint64_t size;
    };
    struct Case {
        const char* what;
        Side shown;
        Side now;
        bool same;
    };
    const Id none;
    const Case cases[] = {
        {"a folder of the same id", {2, "d1", 0}, {2, "d1", 0}, true},
        {"a folder of another id", {2, "d1", 0}, {2, "d2", 0}, false},
        {"a folder without ids", {2, none, 0}, {2, none, 0}, false},
        {"a folder of empty ids", {2, "", 0}, {2, "", 0}, false},
        {"a folder whose id is gone", {2, "d1", 0}, {2, none, 0}, false},
        {"a folder that had no id", {2, none, 0}, {2, "d1", 0}, false},
        {"a folder that had an empty id", {2, "", 0}, {2, "d1", 0}, false},
        {"a file of the same content", {1, "G", 5}, {1, "G", 5}, true},
        {"a file of another size", {1, "G", 5}, {1, "G", 6}, false},
        {"a file of other content", {1, "G", 5}, {1, "H", 5}, false},
        {"a file without content ids", {1, none, 5}, {1, none, 5}, false},
        {"an empty file without content ids", {1, none, 0}, {1, none, 0}, false},
        {"a file whose content id is gone", {1, "G", 5}, {1, none, 5}, false},
        {"a file that had no content id", {1, none, 5}, {1, "G", 5}, false},
        {"an empty file of empty content ids", {1, "", 0}, {1, "", 0}, true},
        {"a file of empty content ids", {1, "", 5}, {1, "", 5}, false},
        {"an empty file grown", {1, "", 0}, {1, "", 5}, false},
        {"an empty file given content", {1, "", 0}, {1, "G", 0}, false},
        {"a file where a folder was", {2, "d1", 0}, {1, "d1", 0}, false},
    };
    auto entry = [](const Side& side) {
        BpFile file;
        file.mType = side.type;
        (side.type == 2 ? file.mDcid : file.mGcid) = side.id;
        file.mFileSize = side.size;
        return file;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BpEntryCheck::isSameEntry(entry(c.shown), entry(c.now)), c.same) << c.what;
    }
}

// A check given up tells nothing, however its answers come.
TEST_F(BpEntryCheckTest, ACancelledCheckTellsNothing) {
    put(mRoot + "/a", "a");
    put(mRoot + "/b", "b");
    auto entries = listing(mRoot);
    ASSERT_EQ(entries.size(), 2u);
    bool told = false;
    auto check = BpEntryCheck::start(entries, [&](const auto&) { told = true; });
    check->cancel();
    EXPECT_TRUE(check->finished());
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(told);

    bool empty = false;
    BpEntryCheck::start({}, [&](const auto& all) { empty = all.empty(); });
    EXPECT_TRUE(empty);
}

}  // namespace
