/*
 * Checks how WeiboManager keeps service tokens for the signed-in user: under whose key, in which
 * file and for how long. Each test runs with a hand-driven clock and a keychain file in a
 * temporary folder. Signing in swaps the current user, and from then on the same getters and
 * setters reach that user's items.
 */
#include "services/weibo/WeiboManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cloud/User.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "services/BPSystem.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

class WeiboManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        keychain = std::make_shared<platform::FileKeychain>(dir / "keys" / "keychain.json");
        platform::Keychain::install(keychain);
    }
    // The user, keychain and clock are installed globally, so they are reset here to keep the next
    // test from seeing them.
    void TearDown() override {
        BPSystem::setUser(nullptr);
        platform::Keychain::install(nullptr);
        platform::Clock::install(nullptr);
    }
    // Only the id is filled in, as it is what the token keys are built from.
    void signIn(const char* id) {
        auto user = std::make_shared<User>();
        user->mUserId = id;
        BPSystem::setUser(user);
    }

    testing_support::TempHome home;
    // Holds the keychain file, apart from the home folder that the search for stray copies of the
    // secret walks through.
    testing_support::TempDir dir;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::FileKeychain> keychain;
};

TEST_F(WeiboManagerTest, EachMemberHasTokensOfTheirOwnInTheKeychainFile) {
    signIn("1001");
    WeiboManager::setQQWeiboAccessToken(std::string("tok-a"));
    WeiboManager::setQQWeiboAccessTokenSecret(std::string("sec-a"));
    EXPECT_EQ(WeiboManager::keyFor("kQQTokenKey"), "kQQTokenKey_1001");
    signIn("2002");
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
    BPSystem::setUser(nullptr);
    // With nobody signed in the key ends in the text "(null)", so it matches no member's items and
    // the reads find nothing.
    EXPECT_EQ(WeiboManager::keyFor("kQQTokenKey"), "kQQTokenKey_(null)");
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessTokenSecret().has_value());
    signIn("1001");
    EXPECT_EQ(WeiboManager::getQQWeiboAccessToken().value_or(""), "tok-a");
    EXPECT_EQ(WeiboManager::getQQWeiboAccessTokenSecret().value_or(""), "sec-a");

    // The secret is in the owner-only keychain file, nowhere else of the home.
    struct stat info {};
    ASSERT_EQ(::stat(keychain->file().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str().find("sec-a"), std::string::npos) << entry.path();
        }
    }
    // An absent value removes the item.
    WeiboManager::setQQWeiboAccessTokenSecret(std::nullopt);
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessTokenSecret().has_value());
    EXPECT_TRUE(WeiboManager::getQQWeiboAccessToken().has_value());
}

TEST_F(WeiboManagerTest, SinaTokenLapsesAtItsExpiry) {
    signIn("1001");
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
    // The token lives for 100 seconds of the manual clock: it is still there after 99 and gone at
    // exactly 100.
    WeiboManager::setSinaWeiboAccessToken(std::string("sina-1"), 100);
    EXPECT_EQ(WeiboManager::getSinaWeiboAccessToken().value_or(""), "sina-1");
    clock->advance(99s);
    EXPECT_TRUE(WeiboManager::getSinaWeiboAccessToken().has_value());
    clock->advance(1s);  // the expiry equals now
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
    // A lifetime of 0 puts the expiry at the present moment, so the token has lapsed as soon as it
    // is stored.
    WeiboManager::setSinaWeiboAccessToken(std::string("sina-2"), 0);
    EXPECT_FALSE(WeiboManager::getSinaWeiboAccessToken().has_value());
}

TEST_F(WeiboManagerTest, OversizedTokensAreNotKept) {
    signIn("1001");
    WeiboManager::setQQWeiboAccessToken(std::string("small"));
    // 1 << 20 is 1,048,576 characters. The refused write also leaves no old value behind: "small"
    // is gone afterwards.
    EXPECT_FALSE(WeiboManager::writeValue("kQQTokenKey", std::string(1 << 20, 't')));
    EXPECT_FALSE(WeiboManager::getQQWeiboAccessToken().has_value());
}

}  // namespace
