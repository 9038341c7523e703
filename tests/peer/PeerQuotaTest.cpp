#include "peer/PeerQuota.h"

#include <set>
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

// A peer not asked yet for its host information (its request still waits
// in the device's own queue, or is under way) is not given up as one that
// was asked and never answered, even when those were heard after it; among
// peers not asked yet the newest goes, so that a flood that follows a peer
// cannot push it out before its turn comes.
TEST(PeerQuotaTest, APeerNotAskedYetOutlastsPeersAskedInVainAndLaterOnesNotAsked) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::set<std::string> askedInVain;
        const char* victim;
    };
    const Case cases[] = {
        {"one asked in vain goes before any not asked, however crowded",
         {{"w1", "A"}, {"w2", "A"}, {"w3", "A"}, {"asked", "B"}},
         {"asked"},
         "asked"},
        {"one being asked outlasts those asked in vain that announced after it",
         {{"f1", "A"}, {"f2", "B"}, {"real", "R"}, {"f1", "A"}, {"f2", "B"}},
         {"f1", "f2"},
         "f1"},
        {"among those not asked, the newest of the most crowded address",
         {{"real", "R"}, {"f1", "A"}, {"f2", "A"}, {"f3", "A"}},
         {},
         "f3"},
        {"among equally crowded addresses, the newest not asked",
         {{"real", "R"}, {"b1", "B1"}, {"b2", "B2"}, {"b3", "B3"}},
         {},
         "b3"},
        {"a peer that answered outlasts those not asked",
         {{"real", "R"}, {"w", "A"}, {"real", ""}},
         {},
         "w"},
    };
    for (const Case& c : cases) {
        PeerQuota quota(100);
        quota.setAskedInVain([&c](const std::string& id) { return c.askedInVain.contains(id); });
        for (const Step& step : c.steps) {
            if (step.source.empty()) {
                quota.answered(step.id);
            } else {
                quota.heard(step.id, step.source);
            }
        }
        EXPECT_EQ(quota.victim(), c.victim) << c.what;
    }
}

// Three hundred made-up peers from one address met first and still waiting
// to be asked, a real peer, then three hundred from as many other addresses:
// the real peer keeps its place in a full table while its request waits.
TEST(PeerQuotaTest, AFloodFromManyAddressesCannotPushOutAPeerStillWaitingToBeAsked) {
    constexpr int kCapacity = 256;
    PeerQuota quota(kCapacity);
    quota.setAskedInVain([](const std::string&) { return false; });
    auto hear = [&](const std::string& id, const std::string& source) {
        for (const auto& gone : quota.makeRoomFor(id, kCapacity)) {
            EXPECT_NE(gone, "real");
        }
        quota.heard(id, source);
    };
    for (int i = 0; i < 300; ++i) {
        hear("silent-" + std::to_string(i), "10.0.0.4");
    }
    hear("real", "10.0.0.5");
    for (int i = 0; i < 300; ++i) {
        hear("other-" + std::to_string(i), "10.0.1." + std::to_string(i));
    }
    EXPECT_TRUE(quota.contains("real"));
    EXPECT_EQ(quota.size(), static_cast<std::size_t>(kCapacity));
}
