#pragma once

// A private network for applications that meet the stand-in cloud service:
// the cloud's namespace joined by a link of its own to each device's, and
// the service running inside it.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/AppDriver.h"
#include "support/CloudStandIn.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace appdriver {

using namespace std::chrono_literals;
using testing_support::CloudStandIn;
using testing_support::NetNamespace;
using testing_support::runCommand;

// Three namespaces: the cloud's, joined by one veth link to each device's.
// Device N (1 or 2) is 10.213.4N.2/24 on its "eth0" with the hardware
// address 02:00:00:00:4N:02; the cloud is 10.213.4N.1 on that link and
// forwards nothing, so the devices reach the cloud and not each other.
class RelayNet {
public:
    RelayNet() {
        mOk = mCloud.ok() && mCloud.exec("sysctl -qw net.ipv4.ip_forward=0");
        for (int n = 1; n <= 2 && mOk; ++n) {
            const NetNamespace& d = device(n);
            std::string link = "vd" + std::to_string(n);
            mOk = d.ok() &&
                  d.ip({"link add eth0 type veth peer name " + link + " netns " + mCloud.name(),
                        "link set eth0 address " + mac(n), "addr add " + address(n) + "/24 dev eth0",
                        "link set eth0 up", "route add default via " + cloudAddress(n),
                        "route add 224.0.0.0/4 dev eth0"}) &&
                  mCloud.ip({"addr add " + cloudAddress(n) + "/24 dev " + link,
                             "link set " + link + " up"});
        }
    }
    bool ok() const { return mOk; }
    const NetNamespace& cloud() const { return mCloud; }
    const NetNamespace& device(int n) const { return n == 1 ? mFirst : mSecond; }
    static std::string address(int n) { return "10.213.4" + std::to_string(n) + ".2"; }
    static std::string cloudAddress(int n) { return "10.213.4" + std::to_string(n) + ".1"; }
    static std::string mac(int n) { return "02:00:00:00:4" + std::to_string(n) + ":02"; }
    static std::string peerId(int n) { return "02000000" + std::to_string(40 + n) + "02"; }

private:
    NetNamespace mCloud;
    NetNamespace mFirst;
    NetNamespace mSecond;
    bool mOk = false;
};

// The stand-in cloud service inside the cloud namespace, on every address
// there; driven with curl from inside the namespace.
class NamespacedCloud {
public:
    NamespacedCloud(const NetNamespace& ns, const std::filesystem::path& dir) : mNs(ns), mDir(dir) {
        std::filesystem::create_directories(mDir / "state");
        std::string pid = runCommand(
            "ip netns exec " + ns.name() + " python3 " + CloudStandIn::program().string() +
            " --state " + (mDir / "state").string() + " --port 0 --bind 0.0.0.0 >" +
            (mDir / "port").string() + " 2>" + (mDir / "log").string() + " & echo $!");
        mPid = std::atoi(pid.c_str());
        waitUntil([this] { return port() != 0; }, 20s);
    }
    ~NamespacedCloud() {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            waitUntil([this] { return processEnded(mPid); }, 5s);
            ::kill(mPid, SIGKILL);
        }
    }
    int port() const {
        std::string line = readAll(mDir / "port");
        return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
    }
    // The service as device n of a RelayNet reaches it.
    std::string base(int n, const std::string& role) const {
        return baseAt(RelayNet::cloudAddress(n), role);
    }
    nlohmann::json settingsFor(int n) const { return settingsAt(RelayNet::cloudAddress(n)); }
    // The service as a device reaches it at that address (another network
    // than a RelayNet: a DeviceLan host, say).
    std::string baseAt(const std::string& address, const std::string& role) const {
        return "http://" + address + ":" + std::to_string(port()) + role;
    }
    nlohmann::json settingsAt(const std::string& address) const {
        auto at = [&](const char* role) { return baseAt(address, role); };
        return {{"memberHost", at("/member")},
                {"verifyHost", at("/verify")},
                {"registerHost", at("/register")},
                {"userInfoHost", at("/userinfo")},
                {"portalHost", at("/portal")},
                {"feedbackHost", at("/feedback")},
                {"avatarHost", at("/avatar")},
                {"referer", "http://cloud.example/"},
                // The stand-in has an uploaded file at once: asking after a
                // tenth of a second whether it was taken, not after 4 s,
                // saves each relayed file that pause.
                {"uploadQueryIntervalMs", 100}};
    }
    // A request to the service from inside its namespace; the reply body.
    std::string request(const std::string& path,
                        const std::optional<nlohmann::json>& body = {}) const {
        std::string command = "ip netns exec " + mNs.name() + " curl -s -m 10 --noproxy '*' ";
        if (body) {
            std::filesystem::path file = mDir / "body.json";
            std::ofstream(file) << body->dump();
            command += "--data-binary @" + file.string() + " ";
        }
        return runCommand(command + quoted("http://127.0.0.1:" + std::to_string(port()) + path));
    }
    nlohmann::json get(const std::string& path) const {
        return nlohmann::json::parse(request(path), nullptr, false);
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> list;
        std::ifstream in(mDir / "state/requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            auto entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_discarded()) {
                list.push_back(std::move(entry));
            }
        }
        return list;
    }
    std::string log() const { return readAll(mDir / "log"); }

private:
    const NetNamespace& mNs;
    std::filesystem::path mDir;
    pid_t mPid = -1;
};

// The session records of a signed-in member, as the application keeps
// them in its preferences, written before it starts.
inline nlohmann::json sessionRecords(const std::string& userId, const std::string& member,
                                     const std::string& cloud) {
    return {{"writeUserToPlist_mUserId", userId},
            {"writeUserToPlist_mUserName", "relay@example.org"},
            {"writeUserToPlist_mNickName", "Relay"},
            {"writeUserToPlist_mJumpKey", "jump-" + member},
            {"writeUserToPlist_mSessionId", member},
            {"writeUserToPlist_mCurLoginStatus", "1"},
            {"writeUserToPlist_mSex", ""},
            {"writePondrelToPlist_mXDriveID", "drive-" + userId},
            {"writePondrelToPlist_mSessionID", cloud},
            {"writePondrelToPlist_mUsedSize", "0"},
            {"writePondrelToPlist_mAllSize", "10737418240"},
            {"writePondrelToPlist_mUsedBandwidth", "0"},
            {"writePondrelToPlist_mTotalBandwidth", "10737418240"}};
}

// The settings of an application on device n of a RelayNet: its network
// is the link to the service's namespace, it meets the service there and
// logs to standard error whole (the service's texts too, which the roads
// read for the password); extra is merged over them (a "cloud" or "ui"
// object of extra adds to those, a value replaces).
inline nlohmann::json deviceSettings(const NamespacedCloud& cloud, int n,
                                     const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json settings = {{"identity", {{"wifiInterface", "eth0"}}},
                               {"discovery", {{"multicastInterface", "eth0"}}},
                               {"ui", {{"reachabilityProbeHost", RelayNet::cloudAddress(n)}}},
                               {"cloud", cloud.settingsFor(n)},
                               {"log", {{"target", "stderr"}, {"trace", true}}}};
    settings.merge_patch(extra);
    return settings;
}

// The application starts signed in as the user: the service knows the
// member and cloud sessions, and the application's preferences, written
// before it starts, hold their records (and the preferences of extra).
inline void signInBeforeStart(const NamespacedCloud& cloud, const AppDriver& app,
                              const std::string& userId, const std::string& member,
                              const std::string& cloudSession,
                              const nlohmann::json& extra = nlohmann::json::object()) {
    cloud.request(
        "/_control/session",
        nlohmann::json{{"sessionid", member}, {"userid", userId}, {"cloud", cloudSession}});
    nlohmann::json preferences = sessionRecords(userId, member, cloudSession);
    preferences.merge_patch(extra);
    std::filesystem::create_directories(app.home() / "config");
    std::ofstream(app.home() / "config/preferences.json") << preferences.dump();
}

}  // namespace appdriver
