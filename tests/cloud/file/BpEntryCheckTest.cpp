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
