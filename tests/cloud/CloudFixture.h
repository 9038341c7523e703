#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "platform/RunLoop.h"
#include "support/CloudStandIn.h"
#include "support/TempDir.h"

namespace cloud_testing {

inline constexpr const char* kMemberSession = "member-session-7f3a";
inline constexpr const char* kUserId = "10086";

// A fresh home, the stand-in cloud service (one per test suite) with every
// cloud.* setting pointed at it, and a signed-in member whose session the
// service knows.
class CloudFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sStandIn = std::make_unique<testing_support::CloudStandIn>(); }
    static void TearDownTestSuite() { sStandIn.reset(); }

    void SetUp() override {
        mHome = std::make_unique<testing_support::TempHome>();
        mSettings = std::make_unique<testing_support::ScopedSettings>(
            [](platform::Settings& s) { sStandIn->applyTo(s); });
        sStandIn->control("clear", nlohmann::json::object());
        signIn(kMemberSession);
        // Taken last, so that requests made while clearing and signing in fall before the mark and
        // newRequests leaves them out.
        mFirstRequest = sStandIn->requests().size();
    }

    void TearDown() override {
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
        BpProtocolAdapter::forgetTrustedOrigins();
        mSettings.reset();
        mHome.reset();
    }

    // The client's records and the service must carry the same session, user id and cloud session
    // id, so both sides are filled here from the same values.
    static void signIn(const std::string& session) {
        auto user = std::make_shared<User>();
        user->mUserId = kUserId;
        user->mSessionId = session;
        BpFeedBox::instance().setUser(user);
        auto pondrel = std::make_shared<Pondrel>();
        pondrel->setMSessionID("cloud-session-1");
        pondrel->setMXDriveID("drive-9");
        BpFeedBox::instance().setPondrel(pondrel);
        sStandIn->addMemberSession(session, kUserId, "cloud-session-1");
    }

    static void signOut() {
        BpFeedBox::instance().setUser(nullptr);
        BpFeedBox::instance().setPondrel(nullptr);
    }

    // The requests the service saw since the test began.
    std::vector<nlohmann::json> newRequests() const {
        auto all = sStandIn->requests();
        // The min keeps the start within the list when it has become shorter than the mark: with a
        // mark of 3 and 1 request left, the range is empty instead of starting past the end.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mFirstRequest, all.size())),
                all.end()};
    }

    static bool runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return platform::RunLoop::current().runUntil(done, timeout);
    }

    static testing_support::CloudStandIn& standIn() { return *sStandIn; }

    static inline std::unique_ptr<testing_support::CloudStandIn> sStandIn;
    std::unique_ptr<testing_support::TempHome> mHome;
    std::unique_ptr<testing_support::ScopedSettings> mSettings;
    std::size_t mFirstRequest = 0;
};

}  // namespace cloud_testing
