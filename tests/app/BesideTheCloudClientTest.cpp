// A run of the command-line cloud client holds its home's data folder,
// shared with its other runs, from its start to its end: the application
// and a device program started meanwhile end at once with their held
// statuses, say that the client holds the folder (not the earlier holder
// whose name the lock file still bears), ask no window to come forward and
// write nothing there.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/HandOver.h"
#include "cloud/StandInControl.h"
#include "platform/FolderHold.h"
#include "support/CloudStandIn.h"
#include "support/DeviceAgent.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using appdriver::quoted;
using appdriver::readAll;
using platform::FolderHold;
using testing_support::runCommand;

// Every file and folder below the folder, by its path within it.
std::set<std::string> pathsBelow(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(entry.path().lexically_relative(folder).string());
    }
    return found;
}

// A socket listening where a running application waits for a second start:
// a start that asked for the window leaves its connection here.
class FrontRequests {
public:
    explicit FrontRequests(const fs::path& path) {
        mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (path.string().size() >= sizeof(address.sun_path) ||
            ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mFd, 4) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~FrontRequests() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    FrontRequests(const FrontRequests&) = delete;
    FrontRequests& operator=(const FrontRequests&) = delete;
    bool ok() const { return mFd >= 0; }
    bool asked() const {
        int client = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return false;
        }
        ::close(client);
        return true;
    }

private:
    int mFd = -1;
};

// A command of the client run in the background, with its download held
// by the service; let go, and waited for, however the test ends.
class HeldDownload {
public:
    HeldDownload(const testing_support::CloudStandIn& standIn, const std::string& command,
                 const fs::path& dir)
        : mStandIn(standIn), mStatus(dir / "held.status") {
        standIn.fault({{"match", "/download"}, {"hold", kHold}, {"times", 1}});
        runCommand("(" + command + " >/dev/null 2>" + quoted((dir / "held.err").string()) +
                   "; echo $? >" + quoted(mStatus.string()) + ") </dev/null >/dev/null 2>&1 &");
    }
    ~HeldDownload() {
        try {
            release();
        } catch (const std::exception&) {
            // The service is gone, and the download with it.
        }
        appdriver::waitUntil([this] { return !status().empty(); }, 120s);
    }
    HeldDownload(const HeldDownload&) = delete;
    HeldDownload& operator=(const HeldDownload&) = delete;

    // Once the service holds the download, within the bound.
    bool held(std::chrono::milliseconds bound) const {
        return appdriver::waitUntil(
            [this] {
                return cloud_testing::standInCall(mStandIn, "/_control/faults")
                           .value("faults", -1) == 0;
            },
            bound);
    }
    void release() const {
        cloud_testing::standInPost(mStandIn, "/_control/release", {{"hold", kHold}});
    }
    // How the command ended ("0\n"); empty while it runs.
    std::string status() const { return readAll(mStatus); }

private:
    static constexpr const char* kHold = "download";
    const testing_support::CloudStandIn& mStandIn;
    fs::path mStatus;
};

TEST(BesideTheCloudClient, TheApplicationAndADeviceProgramDoNotStartWhileAGetRuns) {
    if (!testing_support::NetNamespace::available()) {
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    }
    testing_support::NetNamespace ns;
    ASSERT_TRUE(ns.ok());
    testing_support::CloudStandIn standIn;
    testing_support::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path data = home / "home";
    // The held download waits as long as the starts beside it take, each
    // some seconds under the sanitizers on a busy machine.
    std::ofstream(dir / "settings.json") << nlohmann::json{
        {"cloud",
         {{"memberHost", standIn.base("/member")},
          {"verifyHost", standIn.base("/verify")},
          {"portalHost", standIn.base("/portal")},
          {"feedbackHost", standIn.base("/feedback")},
          {"referer", "http://cloud.example/"},
          {"urlLoaderTimeoutMs", 300000},
          {"dataLoaderWatchdogMs", 300000}}}}.dump();
    cloud_testing::standInPost(
        standIn, "/_account/add",
        {{"name", "carol"}, {"password", "s3cret pass"}, {"userid", "9001"}});
    const std::string client = std::string(KESTROVA_CLOUD_PROGRAM) + " --home " +
                               quoted(home.string()) + " --settings " +
                               quoted((dir / "settings.json").string());
    int status = -1;
    runCommand("printf 's3cret pass\\n' | " + client + " signin carol >/dev/null", &status);
    ASSERT_EQ(status, 0);
    const std::string bytes = "the bytes of the file the client gets\n";
    cloud_testing::standInPost(
        standIn, "/_drive/put",
        {{"userid", "9001"}, {"path", "/held.bin"}, {"type", 1}, {"content", bytes}});
    // An application ran on the folder before and ended: its name stays in
    // the lock file, and its socket's name beside it.
    ASSERT_EQ(FolderHold::take(data, "kestrova").outcome, FolderHold::Outcome::Taken);
    const std::string lockText = readAll(data / FolderHold::kLockFile);
    ASSERT_NE(lockText, "");
    FrontRequests front(data / HandOverListener::kSocketName);
    ASSERT_TRUE(front.ok());

    // The download waits in the service until it is let go.
    HeldDownload get(standIn, client + " get /held.bin " + quoted((dir / "got").string()),
                     dir.path());
    ASSERT_TRUE(get.held(60s));
    const std::set<std::string> before = pathsBelow(home);

    const std::string said = "not started: the data folder " + data.string() +
                             " is held by the command-line cloud client (kestrova-cloud)\n";
    struct Start {
        const char* name;
        std::string command;
        int status;
        std::string says;
    } starts[] = {
        {"application",
         "env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 " KESTROVA_PROGRAM " --home " +
             quoted(home.string()),
         4, "kestrova: " + said},
        {"device program",
         testing_support::DeviceAgent::devicePath() + " --home " + quoted(home.string()) +
             " --control",
         8, "kestrova-device: " + said},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        // Bounded, as a start that was not refused would run on.
        std::string output = runCommand("ip netns exec " + ns.name() + " timeout -s KILL 60 " +
                                            start.command + " </dev/null 2>&1",
                                        &status);
        EXPECT_EQ(status, start.status) << output;
        EXPECT_NE(output.find(start.says), std::string::npos) << output;
        EXPECT_EQ(output.find("(pid"), std::string::npos) << output;
        EXPECT_FALSE(front.asked());
        EXPECT_EQ(pathsBelow(home), before);
        EXPECT_EQ(readAll(data / FolderHold::kLockFile), lockText);
    }
    EXPECT_EQ(get.status(), "");

    // The client gets its file, writes no name of its own, and lets the
    // folder go as it ends.
    get.release();
    ASSERT_TRUE(appdriver::waitUntil([&] { return !get.status().empty(); }, 120s));
    EXPECT_EQ(get.status(), "0\n") << readAll(dir / "held.err");
    EXPECT_EQ(readAll(dir / "got"), bytes);
    EXPECT_EQ(readAll(data / FolderHold::kLockFile), lockText);
    EXPECT_FALSE(FolderHold::holder(data).has_value());
    EXPECT_EQ(FolderHold::take(data, "kestrova").outcome, FolderHold::Outcome::Taken);
}

}  // namespace
