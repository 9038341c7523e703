#include "peer/PeerQuota.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One step of a scenario: a peer heard from an address, or a peer that
// answered.
struct Step {
    std::string id;
    std::string source;  // empty: the peer answered
};

}  // namespace

TEST(PeerQuotaTest, GivesUpTheOldestUnansweredPeerOfTheMostCrowdedAddress) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* victim;
    };
    const Case cases[] = {
        {"one address: the least recently heard", {{"a", "A"}, {"b", "A"}, {"c", "A"}}, "a"},
        {"hearing a peer again makes it the most recent",
         {{"a", "A"}, {"b", "A"}, {"c", "A"}, {"a", "A"}},
         "b"},
        {"the crowded address pays, even for its newer peers",
         {{"real", "B"}, {"f1", "A"}, {"f2", "A"}},
         "f1"},
        {"between equally crowded addresses, the one heard least recently",
         {{"x", "A"}, {"y", "B"}, {"z", "C"}},
         "x"},
        {"a peer that answered outlasts any crowd that did not",
         {{"real", "A"}, {"f1", "A"}, {"f2", "A"}, {"real", ""}, {"lone", "B"}},
         "f1"},
        {"only unanswered peers are counted for crowding",
         {{"r1", "A"},
          {"r2", "A"},
          {"r3", "A"},
          {"r1", ""},
          {"r2", ""},
          {"r3", ""},
          {"b1", "B"},
          {"b2", "B"},
          {"c1", "C"}},
         "b1"},
        {"when every peer answered, crowding and age decide",
         {{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"a1", ""}, {"b1", ""}, {"a2", ""}},
         "a1"},
        {"a peer heard from a new address counts there",
         {{"m", "A"}, {"n", "B"}, {"o", "B"}, {"n", "A"}},
         "m"},
        {"an answer for a peer not kept changes nothing",
         {{"a", "A"}, {"ghost", ""}, {"b", "A"}},
         "a"},
    };
    for (const Case& c : cases) {
        PeerQuota quota(100);
        for (const Step& step : c.steps) {
            if (step.source.empty()) {
                quota.answered(step.id);
            } else {
                quota.heard(step.id, step.source);
            }
        }
        EXPECT_EQ(quota.victim(), c.victim) << c.what;
        EXPECT_FALSE(quota.contains("ghost")) << c.what;
    }
}

TEST(PeerQuotaTest, AFloodFromOneAddressMakesRoomOnlyAtItsOwnExpense) {
    // The table as its owner runs it: full, each new id gives up one victim.
    PeerQuota quota(16);
    auto hear = [&](const std::string& id, const std::string& source) {
        for (const auto& gone : quota.makeRoomFor(id, 16)) {
            EXPECT_EQ(gone.rfind("flood-", 0), 0u) << gone;
            EXPECT_FALSE(quota.contains(gone));
        }
        quota.heard(id, source);
        EXPECT_LE(quota.size(), 16u);
    };
    hear("friend", "10.0.0.2");
    quota.answered("friend");
    for (int i = 0; i < 3000; ++i) {
        hear("flood-" + std::to_string(i), "10.0.0.1");
    }
    hear("newcomer", "10.0.0.3");
    for (int i = 3000; i < 3100; ++i) {
        hear("flood-" + std::to_string(i), "10.0.0.1");
    }
    EXPECT_EQ(quota.size(), 16u);
    EXPECT_TRUE(quota.contains("friend"));
    EXPECT_TRUE(quota.contains("newcomer"));
    EXPECT_TRUE(quota.contains("flood-3099"));
    EXPECT_FALSE(quota.contains("flood-3000"));

    quota.forget("newcomer");
    EXPECT_FALSE(quota.contains("newcomer"));
    EXPECT_EQ(quota.size(), 15u);
    EXPECT_FALSE(quota.full());
    quota.clear();
    EXPECT_EQ(quota.victim(), std::nullopt);
}
