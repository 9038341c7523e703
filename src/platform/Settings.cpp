#include "platform/Settings.h"

#include <cstdlib>
#include <mutex>

#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(IdentitySettings, wifiInterface, hotspotInterface,
                                                scramblerKey)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ReachabilitySettings, cellularPrefixes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LogSettings, target)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CodecSettings, gzipMaxOutput, xmlMaxInput,
                                                imageMaxPixels)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DiscoverySettings, port, requestPort, group,
                                                multicastInterface, selectTimeoutMs, requestIdleMs,
                                                maxPeers, searchRepliesPerSecond)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpSettings, ports, maxThreads, idleTimeMs,
                                                readTimeoutMs, writeTimeoutMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PeerSettings, taskTimeoutMs, urlLoaderTimeoutMs,
                                                offerTimeoutMs, offerAnswerTimeoutMs,
                                                maxPendingOffersPerAddress, avatarMaxBytes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageSettings, busyTimeoutMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DeviceSettings, findPeerTimeoutMs, progressPollMs,
                                                leaveGraceMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CloudSettings, memberHost, verifyHost, registerHost,
                                                userInfoHost, portalHost, feedbackHost, avatarHost,
                                                referer, urlLoaderTimeoutMs, dataLoaderWatchdogMs,
                                                thumbWatchdogMs, uploadQueryIntervalMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Settings, identity, reachability, log, codec,
                                                discovery, http, peer, storage, cloud, device)

namespace {

std::mutex gMutex;
std::shared_ptr<const Settings> gCurrent;

std::shared_ptr<const Settings> merged(const Settings& base, const nlohmann::json& overrides) {
    nlohmann::json all = base;
    all.merge_patch(overrides);
    return std::make_shared<const Settings>(all.get<Settings>());
}

std::shared_ptr<const Settings> loadDefaults() {
    Settings defaults;
    std::filesystem::path file;
    if (const char* named = std::getenv("KESTROVA_SETTINGS"); named != nullptr && named[0]) {
        file = named;
    } else {
        file = Paths::config() / "settings.json";
        if (!std::filesystem::exists(file)) {
            return std::make_shared<const Settings>(defaults);
        }
    }
    auto text = readFile(file);
    if (!text) {
        logf("settings: cannot read %s, using the built-in values", file.c_str());
        return std::make_shared<const Settings>(defaults);
    }
    try {
        return merged(defaults, nlohmann::json::parse(*text));
    } catch (const std::exception& e) {
        logf("settings: %s is not valid (%s), using the built-in values", file.c_str(), e.what());
        return std::make_shared<const Settings>(defaults);
    }
}

void install(std::shared_ptr<const Settings> next) {
    setLogTarget(next->log.target);
    std::scoped_lock lock(gMutex);
    gCurrent = std::move(next);
}

}  // namespace

std::shared_ptr<const Settings> Settings::current() {
    {
        std::scoped_lock lock(gMutex);
        if (gCurrent) {
            return gCurrent;
        }
    }
    // Loaded outside the lock: loading may log, and logging must not wait
    // for the settings.
    auto loaded = loadDefaults();
    setLogTarget(loaded->log.target);
    std::scoped_lock lock(gMutex);
    if (!gCurrent) {
        gCurrent = std::move(loaded);
    }
    return gCurrent;
}

void Settings::update(const std::function<void(Settings&)>& change) {
    auto next = std::make_shared<Settings>(*current());
    change(*next);
    install(std::move(next));
}

void Settings::reset() {
    install(loadDefaults());
}

bool Settings::apply(const nlohmann::json& overrides) {
    if (!overrides.is_object()) {
        return false;
    }
    try {
        install(merged(*current(), overrides));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace platform
