// What an ordinary run of the application writes on standard error: what
// went wrong and what a person must know, not its routine steps (the photo
// library it reads, leaving for the background, a page let go) nor the text
// of every command the cloud service was sent and every reply it gave,
// which come with log.trace. Each run starts signed in, its session known
// to the stand-in service, asks the service (the relay's polls) and ends on
// SIGTERM as closing its window does.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"

using namespace appdriver;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kQuietUser = "20491";
constexpr const char* kQuietName = "quiet@example.org";
constexpr const char* kQuietPassword = "Quiet-pass-1";

struct QuietStandardError : CloudRoadFixture {
    QuietStandardError() : CloudRoadFixture("quiet-") {}

    // A run signed in under its own sessions, with log.trace as given,
    // until the service has answered its polls and it has ended; its
    // standard error (and output).
    std::string run(bool trace) {
        const std::string name = trace ? "traced" : "ordinary";
        const std::string member = "member-" + name;
        const std::string cloudSession = "cloud-" + name;
        appName = name;
        app = std::make_unique<AppDriver>(net.device(1), dir / name);
        signInBeforeStart(*cloud, *app, kQuietUser, member, cloudSession);
        app->start(name, deviceSettings(*cloud, 1,
                                        {{"relay", {{"pollIntervalMs", 1000}}},
                                         {"log", {{"target", "stderr"}, {"trace", trace}}}}));
        EXPECT_TRUE(app->ok()) << app->log();
        if (!app->ok()) {
            return {};
        }
        // Two polls: the first one's reply has come.
        EXPECT_TRUE(waitUntil([&] { return polls(cloudSession) >= 2; }, 60s)) << app->log();
        EXPECT_EQ(::kill(app->pid(), SIGTERM), 0);
        EXPECT_TRUE(waitUntil([&] { return app->exitStatus().has_value(); }, 60s));
        EXPECT_EQ(app->exitStatus(), 0);
        return app->log();
    }
    // The relay's polls the service heard under the cloud session.
    std::size_t polls(const std::string& cloudSession) const {
        std::size_t n = 0;
        for (const auto& r : cloud->requests()) {
            const std::string document = r.value("document", "");
            n += document.find("list_trans_file_req") != std::string::npos &&
                 document.find("sessionid=\"" + cloudSession + "\"") != std::string::npos;
        }
        return n;
    }
};

TEST_F(QuietStandardError, RoutineStepsAndTheServicesTextsComeOnlyWithTheTrace) {
    if (!ready()) {
        return;
    }
    addAccount(kQuietName, kQuietPassword, kQuietUser, "Relay");
    cloud->request("/_relayrx/interval", json{{"seconds", 1}});
    const std::string routine[] = {
        "photo library reader launched on",
        "onAppDidEnterBackground start",
        "onAppDidEnterBackground end",
        "~ResourceShowBaseController",
        "cloud: request <?xml",
        "cloud: reply <?xml",
        "list_trans_file_req",
    };

    const std::string ordinary = run(false);
    ASSERT_FALSE(HasFailure());
    for (const std::string& line : routine) {
        EXPECT_EQ(ordinary.find(line), std::string::npos) << line << " in:\n" << ordinary;
    }

    const std::string traced = run(true);
    ASSERT_FALSE(HasFailure());
    for (const std::string& line : routine) {
        EXPECT_NE(traced.find(line), std::string::npos) << line << " not in:\n" << traced;
    }
}

}  // namespace
