// Two applications of one account that cannot reach each other, each in a
// network namespace of its own joined by its own link to a third namespace
// that runs the stand-in cloud service (separate subnets, no forwarding):
// files go from one to the other through the cloud relay only. Each
// application runs on an X server of its own and is driven through the
// test control channel.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "app/CloudNet.h"
#include "app/CloudRoadFixture.h"
#include "support/CloudStandIn.h"
#include "support/NetNamespace.h"

using namespace appdriver;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kUserId = "20461";
constexpr int kPollSeconds = 1;

// One running application, signed in, and its control channel.
class RelayApp : public AppDriver {
public:
    RelayApp(const RelayNet& net, int n, const NamespacedCloud& cloud, const std::string& nickname,
             const std::filesystem::path& root)
        : AppDriver(net.device(n), root / nickname) {
        signInBeforeStart(cloud, *this, kUserId, "member-" + nickname, "cloud-" + nickname);
        start(nickname,
              deviceSettings(
                  cloud, n,
                  {{"relay",
                    {{"pollIntervalMs", kPollSeconds * 1000}, {"maxDownloadAttempts", 2}}}}));
    }
};

struct RelayApps : CloudRoadFixture {
    RelayApps() : CloudRoadFixture("relay-") {}
    void SetUp() override {
        CloudRoadFixture::SetUp();
        if (!ready()) {
            return;
        }
        cloud->request("/_relayrx/interval", json{{"seconds", kPollSeconds}});
        std::filesystem::create_directories(dir / "picked");
        std::ofstream(dir / "picked/notes.txt") << "Kestrova relay notes\nline two\n";
        std::string noise(3 * 1024 * 1024 + 17, '\0');
        std::mt19937 random(41);
        for (auto& c : noise) {
            c = static_cast<char>(random());
        }
        std::ofstream(dir / "picked/noise.bin", std::ios::binary) << noise;
        std::ofstream(dir / "picked/名单 one.csv") << "a,b\n1,2\n";
    }
    void startApps() {
        appA = std::make_unique<RelayApp>(net, 1, *cloud, "Ada", dir.path());
        appB = std::make_unique<RelayApp>(net, 2, *cloud, "Bo", dir.path());
        ASSERT_TRUE(appA->ok()) << appA->log();
        ASSERT_TRUE(appB->ok()) << appB->log();
    }
    void TearDown() override {
        appA.reset();
        appB.reset();
        CloudRoadFixture::TearDown();
    }
    std::vector<std::string> names() const { return {"notes.txt", "noise.bin", "名单 one.csv"}; }
    std::vector<json> requestsOf(const std::string& peer, const std::string& type) const {
        std::vector<json> out;
        for (const auto& r : cloud->requests()) {
            std::string document = r.value("document", "");
            if (document.find(type) != std::string::npos &&
                document.find("peerid=\"" + peer + "\"") != std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::vector<std::string> picked() const {
        std::vector<std::string> out;
        for (const auto& name : names()) {
            out.push_back((dir / "picked" / name).string());
        }
        return out;
    }
    // Where B's receiver puts a relayed file.
    std::filesystem::path arrived(const std::string& name) const {
        return appB->home() / "home/Documents/Kestrova/Cache/Relayed" / kUserId / name;
    }
    bool registered(int n) const {
        json state = cloud->get("/_relay/state");
        return state.is_object() && state["devices"].contains(kUserId) &&
               state["devices"][kUserId].contains(RelayNet::peerId(n));
    }
    // B opens its send-to-device list once, which signs it in to the relay
    // registry; then goes back.
    void registerB() {
        ASSERT_TRUE(appB->call({{"cmd", "send"}, {"files", {picked()[0]}}}).value("ok", false))
            << appB->log();
        ASSERT_TRUE(waitUntil([&] { return registered(2); }, 30s)) << appB->log();
    }
    // A hands the files to its list and taps Bo among the account's own
    // devices; the letter flies and the conversation with Bo opens.
    void sendFromA() { sendFromA(picked()); }
    void sendFromA(const std::vector<std::string>& files) {
        ASSERT_TRUE(appA->call({{"cmd", "send"}, {"files", files}}).value("ok", false))
            << appA->log();
        bool opened = false;
        for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
            if (appA->top() == "TransferSendListDevViewPlugController") {
                std::optional<json> bo;
                waitUntil([&] { return (bo = appA->text("Bo")).has_value(); }, 30s);
                if (bo) {
                    appA->tapView(*bo);
                }
            }
            opened = waitUntil(
                [&] { return appA->top() == "TransferDevInteractionViewController"; }, 5s);
        }
        ASSERT_TRUE(opened) << appA->screen() << "\n" << appA->log();
    }
    // The history page of the application lists the device's relay task.
    bool historyShows(RelayApp& app, const std::string& device, const std::string& message) {
        if (app.top() != "DeviceHistoryRecordViewController") {
            app.call({{"cmd", "history"}});
        }
        return waitUntil(
            [&] {
                return app.top() == "DeviceHistoryRecordViewController" && app.text(device) &&
                       app.text(message);
            },
            10s);
    }

    std::unique_ptr<RelayApp> appA;
    std::unique_ptr<RelayApp> appB;
};

TEST_F(RelayApps, DevicesReachTheCloudAndNotEachOther) {
    for (int n = 1; n <= 2; ++n) {
        int status = -1;
        runCommand("ip netns exec " + net.device(n).name() + " curl -s -m 5 --noproxy '*' " +
                       cloud->base(n, "/_relay/state") + " >/dev/null",
                   &status);
        EXPECT_EQ(status, 0) << n;
        runCommand("ip netns exec " + net.device(n).name() + " ping -c 1 -W 1 " +
                       RelayNet::address(3 - n) + " >/dev/null 2>&1",
                   &status);
        EXPECT_NE(status, 0) << n << " reached the other device";
    }
}

TEST_F(RelayApps, BothApplicationsStartSignedInAndPollTheRelay) {
    startApps();
    // Each device's receiver asks for its own notices under the account.
    for (int n = 1; n <= 2; ++n) {
        EXPECT_TRUE(waitUntil(
            [&] { return !requestsOf(RelayNet::peerId(n), "list_trans_file_req").empty(); }, 30s))
            << n << "\n"
            << (n == 1 ? appA : appB)->log();
    }
}

TEST_F(RelayApps, ThreeFilesGoThroughTheRelayToTheOtherDevice) {
    startApps();
    registerB();
    sendFromA();
    for (const auto& name : names()) {
        ASSERT_TRUE(waitUntil(
            [&] {
                std::error_code error;
                return std::filesystem::file_size(arrived(name), error) ==
                       std::filesystem::file_size(dir / "picked" / name);
            },
            90s))
            << name << "\nA: " << appA->screen() << "\nB: " << appB->screen() << "\n"
            << appA->log() << "\n"
            << appB->log();
        EXPECT_EQ(sha256(arrived(name)), sha256(dir / "picked" / name)) << name;
    }
    // The drive keeps the three uploads whole in its transport folder.
    json tree = cloud->get(std::string("/_drive/tree?userid=") + kUserId);
    for (const auto& name : names()) {
        ASSERT_TRUE(tree.contains("/.transport/" + name)) << tree.dump();
        EXPECT_EQ(tree["/.transport/" + name].value("size", json()).dump(),
                  json(std::filesystem::file_size(dir / "picked" / name)).dump())
            << tree["/.transport/" + name].dump();
    }
    // A's conversation has the three files done; both histories show the
    // relay task with the other device.
    EXPECT_TRUE(waitUntil(
        [&] {
            auto t = appA->texts();
            for (const auto& name : names()) {
                if (std::find(t.begin(), t.end(), name) == t.end()) {
                    return false;
                }
            }
            return std::none_of(t.begin(), t.end(), [](const std::string& s) {
                return s.find("失败") != std::string::npos;
            });
        },
        20s))
        << appA->screen();
    EXPECT_TRUE(historyShows(*appA, "Bo's", "他的网盘中转了3个文件")) << appA->screen();
    EXPECT_TRUE(historyShows(*appB, "Ada's", "他的网盘中转了1个文件")) << appB->screen();
    // B's conversation with A lists what arrived.
    ASSERT_TRUE(appB->tapView(*appB->text("Ada's")));
    EXPECT_TRUE(waitUntil(
        [&] {
            auto t = appB->texts();
            const auto wanted = names();
            return appB->top() == "TransferDevInteractionViewController" &&
                   std::all_of(wanted.begin(), wanted.end(), [&](const std::string& n) {
                       return std::find(t.begin(), t.end(), n) != t.end();
                   });
        },
        15s))
        << appB->screen();
    EXPECT_TRUE(appA->screenshot(dir / "relay-a.png"));
    EXPECT_TRUE(appB->screenshot(dir / "relay-b.png"));
}

// Two files of one name in one send both arrive, each with its own bytes:
// the second goes up (and arrives) under a numbered name.
TEST_F(RelayApps, TwoFilesOfOneNameBothArriveWithTheirOwnBytes) {
    const std::pair<std::string, std::string> files[] = {{"one", "the first dup\n"},
                                                         {"two", "the second dup, other bytes\n"}};
    std::vector<std::string> paths;
    for (const auto& [folder, bytes] : files) {
        std::filesystem::create_directories(dir / "picked" / folder);
        std::ofstream(dir / "picked" / folder / "dup.txt", std::ios::binary) << bytes;
        paths.push_back((dir / "picked" / folder / "dup.txt").string());
    }
    startApps();
    registerB();
    sendFromA(paths);
    const std::pair<std::string, std::string> arrivals[] = {{"dup.txt", files[0].second},
                                                            {"dup (1).txt", files[1].second}};
    for (const auto& [name, bytes] : arrivals) {
        EXPECT_TRUE(waitUntil(
            [&] {
                std::ifstream in(arrived(name), std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
            },
            90s))
            << name << "\n"
            << appA->log() << "\n"
            << appB->log();
    }
    EXPECT_FALSE(std::filesystem::exists(arrived("dup (2).txt")));
}

TEST_F(RelayApps, AFailedUploadShowsOnTheSenderAndNothingArrives) {
    for (const auto& name : names()) {
        cloud->request("/_transfer/script",
                       json{{"path", "/.transport/" + name}, {"body_status", 500}});
    }
    startApps();
    registerB();
    sendFromA();
    // A's upload queue fails the three uploads and leaves no notice; the
    // drive keeps none of them. (The upload list and status bar that would
    // show the failure are not on screen yet: the queue's log says it.)
    for (const auto& name : names()) {
        EXPECT_TRUE(waitUntil(
            [&] {
                return appA->log().find("relay upload of /.transport/" + name + " failed") !=
                       std::string::npos;
            },
            90s))
            << name << "\n"
            << appA->screen() << "\n"
            << appA->log();
    }
    json tree = cloud->get(std::string("/_drive/tree?userid=") + kUserId);
    for (const auto& name : names()) {
        EXPECT_FALSE(tree.contains("/.transport/" + name)) << tree.dump();
    }
    // B polls at the service's period and no faster, and nothing arrives:
    // the polls are counted over the time its history is watched for a
    // relay task that must not come.
    std::size_t pollsBefore = requestsOf(RelayNet::peerId(2), "list_trans_file_req").size();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(historyShows(*appB, "Ada's", "他的网盘中转了1个文件")) << appB->screen();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(seconds, 8.0 * kPollSeconds);
    std::size_t polls = requestsOf(RelayNet::peerId(2), "list_trans_file_req").size() - pollsBefore;
    EXPECT_LE(polls, static_cast<std::size_t>(seconds / kPollSeconds) + 2u);
    EXPECT_LE(requestsTo("/relay/share"), 3u * 2u);
    for (const auto& name : names()) {
        EXPECT_FALSE(std::filesystem::exists(arrived(name))) << name;
    }
}

// B killed while a relayed file downloads: the next start removes what the
// killed one left, fetches the kept notice again, and the file arrives
// whole under its own name, nothing of the cut download taking a name.
TEST_F(RelayApps, ARelayDownloadKilledArrivesUnderItsOwnNameAfterTheNextStart) {
    const std::size_t size = 3 * 1024 * 1024;
    cloud->request("/_relay/canned",
                   json{{"type", "list_trans_file_req"},
                        {"response",
                         "<Response time_interval=\"1\">\n<file src_userid=\"" +
                             std::string(kUserId) + "\" src_peerid=\"0a0b0c0d0e0f\" " +
                             "src_device=\"d\" src_computer_name=\"c\" src_path=\"/.transport/"
                             "big.bin\" dst_userid=\"" + kUserId + "\" dst_peerid=\"" +
                             RelayNet::peerId(2) + "\" dst_device=\"Bo\" dst_computer_name=\"c\" " +
                             "url=\"" + cloud->base(2, "/download/big.bin") + "?size=" +
                             std::to_string(size) + "\" read_type=\"0\"/>\n</Response>\n"}});
    // Its first fetch sends a first part and then nothing.
    cloud->request("/_control/fault", json{{"match", "/download/big.bin"},
                                           {"args", {{"stall", "300000"}}},
                                           {"times", 1}});
    appB = std::make_unique<RelayApp>(net, 2, *cloud, "Bo", dir.path());
    ASSERT_TRUE(appB->ok()) << appB->log();
    const auto cache = appB->home() / "home/Documents/Kestrova/Cache";
    auto filesBelow = [&] {
        std::vector<std::filesystem::path> found;
        std::error_code ignored;
        for (std::filesystem::recursive_directory_iterator it(cache, ignored), end;
             !ignored && it != end; it.increment(ignored)) {
            std::error_code unknown;
            if (it->is_regular_file(unknown) && it->path().string().find("/Rerave/") ==
                                                    std::string::npos) {
                found.push_back(it->path());
            }
        }
        return found;
    };
    std::vector<std::filesystem::path> partial;
    ASSERT_TRUE(waitUntil(
        [&] {
            partial.clear();
            for (const auto& file : filesBelow()) {
                std::error_code unknown;
                if (std::filesystem::file_size(file, unknown) >= 16384) {
                    partial.push_back(file);
                }
            }
            return !partial.empty();
        },
        60s))
        << appB->log();
    ASSERT_EQ(partial.size(), 1u);
    // Nowhere a copy of a drive file, or a received file, could have it.
    EXPECT_EQ(partial[0].string().find(cache.string() + "/Home/"), std::string::npos)
        << partial[0];
    EXPECT_EQ(partial[0].string().find(cache.string() + "/Relayed/"), std::string::npos)
        << partial[0];
    ASSERT_TRUE(appB->kill());

    // The next start, on a display of its own again.
    appB.reset();
    appB = std::make_unique<RelayApp>(net, 2, *cloud, "Bo", dir.path());
    ASSERT_TRUE(appB->ok()) << appB->log();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::error_code unknown;
            return std::filesystem::file_size(arrived("big.bin"), unknown) == size;
        },
        90s))
        << appB->log();
    // Of the cut download nothing is left anywhere in the cache; the
    // running application's folder holds its lock alone.
    for (const auto& file : filesBelow()) {
        const std::string relative = file.lexically_relative(cache).string();
        if (file.filename() == "run.lock" && file.parent_path() != partial[0].parent_path()) {
            continue;
        }
        EXPECT_TRUE(relative.find("big") == std::string::npos ||
                    relative == "Relayed/" + std::string(kUserId) + "/big.bin")
            << relative;
        EXPECT_EQ(relative.find("~tmp"), std::string::npos) << relative;
        EXPECT_EQ(relative.rfind(".kestrova-cloud-", 0), std::string::npos) << relative;
    }
    EXPECT_FALSE(std::filesystem::exists(partial[0].parent_path()));
}

}  // namespace
