#pragma once

// The set-up every road of applications that meet the stand-in cloud service
// shares: the private network of CloudNet.h, the service running in it, and
// what a failed road prints.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "support/TempDir.h"

namespace appdriver {

class CloudRoadFixture : public ::testing::Test {
protected:
    // shots: the prefix of the road's pictures ("cloud-" for cloud-1-home.png).
    explicit CloudRoadFixture(std::string shots) : mShots(std::move(shots)) {}

    // Skips where applications cannot run; a road's own SetUp goes on only
    // when ready() says so.
    void SetUp() override {
        if (auto why = whyNoApplications()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(net.ok());
        cloud = std::make_unique<NamespacedCloud>(net.cloud(), dir / "cloud");
        ASSERT_NE(cloud->port(), 0) << cloud->log();
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
    void TearDown() override {
        if (HasFailure() && app) {
            app->printLogTail(appName, logTail);
        }
        app.reset();
        cloud.reset();
    }

    // A member the service knows.
    void addAccount(const std::string& name, const std::string& password, const std::string& userId,
                    const std::string& nick) const {
        cloud->request(
            "/_account/add",
            nlohmann::json{
                {"name", name}, {"password", password}, {"userid", userId}, {"nick", nick}});
    }
    // The requests the service has had on paths that begin so.
    std::size_t requestsTo(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : cloud->requests()) {
            n += r.value("path", "").rfind(prefix, 0) == 0;
        }
        return n;
    }
    void shot(const std::string& name) const {
        EXPECT_TRUE(app->screenshot(roadPictures(dir.path()) / (mShots + name + ".png")));
    }

    RelayNet net;
    testing_support::TempDir dir;
    std::unique_ptr<NamespacedCloud> cloud;
    std::unique_ptr<AppDriver> app;
    // How a failed road names the application in its log's tail, and how
    // much of it it prints.
    std::string appName = "app";
    std::size_t logTail = 6000;

private:
    std::string mShots;
};

}  // namespace appdriver
