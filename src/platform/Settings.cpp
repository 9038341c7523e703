#include "platform/Settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/FileUtil.h"
#include "platform/JsonText.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(IdentitySettings, wifiInterface, hotspotInterface,
                                                scramblerKey)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ReachabilitySettings, cellularPrefixes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LogSettings, target, trace)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CodecSettings, gzipMaxOutput, xmlMaxInput,
                                                imageMaxPixels, imageMaxDecodeBytes,
                                                xmlMaxAttributes, xmlMaxNamespaces, gifMaxFrames,
                                                gifMaxCanvasPixels, gifMaxDecodedBytes,
                                                largeImageBudgetMB)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DiscoverySettings, port, requestPort, group,
                                                multicastInterface, selectTimeoutMs, requestIdleMs,
                                                maxPeers, searchRepliesPerSecond,
                                                maxHostInfoRecords, memoryReleaseDelayMs,
                                                maxDesktopClients)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(HttpSettings, ports, maxThreads, idleTimeMs,
                                                readTimeoutMs, writeTimeoutMs, headTimeoutMs,
                                                headWaitsPerAddress, eventLoops, bodyTimeoutMs,
                                                fileBodyMinBytesPerSecond, workersPerAddress)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PeerSettings, taskTimeoutMs, urlLoaderTimeoutMs,
                                                maxOutgoingRequests, offerTimeoutMs,
                                                offerAnswerTimeoutMs, maxPendingOffersPerAddress,
                                                avatarMaxBytes, shareUrlHosts)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StorageSettings, busyTimeoutMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DeviceSettings, findPeerTimeoutMs, progressPollMs,
                                                leaveGraceMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ShakeSettings, relayAddress, relayPort, testAddress,
                                                testPort, lastKnownLocation, waitMs, maxPacketBytes)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(UiSettings, screenHeight, statisticsBaseUrl,
                                                reachabilityProbeHost, checkNetworkDelayMs,
                                                evaluateDelayMs, networkAlertGateMs,
                                                albumCheckDelayMs, soundFolder,
                                                incomingPromptTimeoutMs, orientation,
                                                handOverTimeoutMs, quitGraceMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PhotoSettings, libraryFolder, changeSettleMs,
                                                pickerRebuildDelayMs, coverLieMs, thumbnailSide,
                                                backupListingRetryMs, backupCopyPauseMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CloudSettings, memberHost, verifyHost, registerHost,
                                                userInfoHost, portalHost, feedbackHost, avatarHost,
                                                referer, urlLoaderTimeoutMs, dataLoaderWatchdogMs,
                                                thumbWatchdogMs, uploadQueryIntervalMs,
                                                replyMaxBytes, replyMaxDocumentBytes)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ServicesSettings, wifiName, cameraFolder,
                                                canSendText, canMakePayments, storeProducts,
                                                helperTimeoutMs)

// The upload queue.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(UploadSettings, progressTickMs, statusBarHintMs,
                                                listThumbnailRetryMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RelaySettings, pollIntervalMs, maxDownloadAttempts)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ViewerSettings, downloadPollMs)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AudioSettings, microphoneFile,
                                                microphoneIntervalMs, scriptedSpeaker,
                                                speakerTickMs)
// The device pages.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DevicePagesSettings, searchTickMs, searchFailTicks,
                                                gridRefreshMs, gridButtonRefreshMs, spinnerStepMs)
// The Sina Weibo client.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SinaWeiboSettings, apiEndpoint, trustedCertificates,
                                                clientId, clientSecret, redirectUri,
                                                requestTimeoutMs, pageTimeoutMs, maxReplyBytes,
                                                maxTokenLength)
// The Tencent Weibo client.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TencentWeiboSettings, oauthBase, apiBase,
                                                authorizeBase, callbackUrl, consumerKey,
                                                consumerSecret, requestTimeoutMs, replyMaxBytes,
                                                tokenMaxBytes)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Settings, identity, reachability, log, codec,
                                                discovery, http, peer, storage, cloud, device,
                                                shake, ui, services, photos, upload, relay, viewers,
                                                audio, devicePages, sinaWeibo,
                                                tencentWeibo)

namespace {

std::mutex gMutex;
std::shared_ptr<const Settings> gCurrent;

// Every setting's value must have its compiled default's JSON type; whole
// numbers must also be whole in the file (1e300 is not a port) and lie in
// the setting's range. The range is 0 up to the field's largest value
// unless a line below names another; a setting with a range of its own is
// one more line here.
struct Range {
    std::string_view key;  // JSON pointer
    std::int64_t lowest;
    std::int64_t highest;
};
constexpr std::int64_t kLargestInt = std::numeric_limits<int>::max();
constexpr Range kRanges[] = {
    {"/discovery/port", 1, 65535},
    {"/discovery/requestPort", 1, 65535},
    {"/http/maxThreads", 1, 100000},
    {"/peer/maxOutgoingRequests", 1, 100000},
    {"/upload/progressTickMs", 1, 3600000},
    {"/upload/statusBarHintMs", 1, 3600000},
    {"/upload/listThumbnailRetryMs", 1, 3600000},
    // The cloud relay receiver.
    {"/relay/pollIntervalMs", 1, 3599000},
    {"/relay/maxDownloadAttempts", 1, 1000},
    {"/viewers/downloadPollMs", 1, 60000},
    // 0 is the machine's own budget; more than 4 GB of bitmap is no budget.
    {"/codec/largeImageBudgetMB", 0, 16384},
    // The voice recorder's microphone and speaker.
    {"/audio/microphoneIntervalMs", 1, 10000},
    {"/audio/speakerTickMs", 1, 10000},
    // The device pages.
    {"/devicePages/searchTickMs", 1, 3600000},
    {"/devicePages/searchFailTicks", 1, 1000000},
    {"/devicePages/gridRefreshMs", 1, 3600000},
    {"/devicePages/spinnerStepMs", 1, 60000},
    // The Sina Weibo client.
    {"/sinaWeibo/requestTimeoutMs", 1, 3600000},
    {"/sinaWeibo/pageTimeoutMs", 1, 3600000},
    {"/sinaWeibo/maxReplyBytes", 1, 1ll << 40},
    {"/sinaWeibo/maxTokenLength", 1, 1 << 20},
    // The Tencent Weibo client.
    {"/tencentWeibo/requestTimeoutMs", 1, 3600000},
    // A second start of the application.
    {"/ui/handOverTimeoutMs", 1, 600000},
    // How the device is held at launch.
    {"/ui/orientation", 1, 4},
    // Loop waits and periods of repeating timers: at 0 a loop spins a whole
    // core or a timer fires on every pass.
    {"/discovery/selectTimeoutMs", 10, kLargestInt},
    {"/discovery/requestIdleMs", 10, kLargestInt},
    {"/discovery/memoryReleaseDelayMs", 100, kLargestInt},
    {"/cloud/uploadQueryIntervalMs", 1, kLargestInt},
    {"/device/progressPollMs", 10, kLargestInt},
    {"/shake/waitMs", 10, kLargestInt},
    {"/photos/backupListingRetryMs", 100, kLargestInt},
};

// Settings whose value must be one of a few.
struct Choice {
    std::string_view key;
    std::vector<nlohmann::json> values;
};
const Choice kChoices[] = {
    {"/log/target", {"stderr", "syslog", "none"}},
    // The two screen heights.
    {"/ui/screenHeight", {568, 480}},
};

// "not one of 568, 480", or nothing when the value is one of them (a
// number written as a fraction is not, whatever its value).
std::optional<std::string> outsideChoice(const Choice& choice, const nlohmann::json& value) {
    for (const auto& allowed : choice.values) {
        if (value == allowed && value.is_number_float() == allowed.is_number_float()) {
            return std::nullopt;
        }
    }
    std::string listed;
    for (const auto& allowed : choice.values) {
        listed += (listed.empty() ? "" : ", ") + allowed.dump();
    }
    return "not one of " + listed;
}

// Whole numbers: a JSON number written without fraction or exponent.
bool isWhole(const nlohmann::json& value) {
    return value.is_number_integer();  // signed or unsigned
}

bool isSigned(const nlohmann::json& value) {
    return value.type() == nlohmann::json::value_t::number_integer;
}

// Why the value cannot stand in for its default, or nothing when it can.
std::optional<std::string> refusal(const std::string& key, const nlohmann::json& fallback,
                                   const nlohmann::json& value) {
    for (const Choice& choice : kChoices) {
        if (choice.key == key) {
            return outsideChoice(choice, value);
        }
    }
    if (fallback.is_number_unsigned()) {
        if (!isWhole(value) || (isSigned(value) && value.get<std::int64_t>() < 0)) {
            return "not a whole number from 0";
        }
    } else if (fallback.is_number_integer()) {
        std::int64_t lowest = 0;
        std::int64_t highest = std::numeric_limits<int>::max();
        for (const Range& range : kRanges) {
            if (range.key == key) {
                lowest = range.lowest;
                highest = range.highest;
            }
        }
        bool fits =
            isSigned(value) || (value.is_number_unsigned() &&
                                value.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest));
        if (!isWhole(value) || !fits || value.get<std::int64_t>() < lowest ||
            value.get<std::int64_t>() > highest) {
            return "not a whole number from " + std::to_string(lowest) + " to " +
                   std::to_string(highest);
        }
    } else if (fallback.type() != value.type()) {
        return std::string("not ") + (fallback.is_array() ? "an " : "a ") + fallback.type_name();
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!item.is_string()) {
                return "not a list of texts";
            }
        }
    }
    return std::nullopt;
}

// What checking overrides found besides the values that fit.
struct Findings {
    struct Misfit {
        std::string what;      // "KEY = VALUE is WHY"
        std::string fallback;  // the value it leaves in place
    };
    std::vector<Misfit> misfits;
    std::vector<std::string> notSettings;  // keys that name no setting
};

// The overrides without the values that do not fit, each one left out
// named in *found.
nlohmann::json checked(const nlohmann::json& defaults, const nlohmann::json& overrides,
                       const std::string& prefix, Findings* found) {
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [name, value] : overrides.items()) {
        std::string key = prefix + "/" + name;
        auto fallback = defaults.find(name);
        if (fallback == defaults.end()) {
            logf("settings: %s is not a setting; ignored", key.c_str());
            found->notSettings.push_back(key);
            continue;
        }
        if (fallback->is_object() && value.is_object()) {
            kept[name] = checked(*fallback, value, key, found);
            continue;
        }
        if (auto why = refusal(key, *fallback, value)) {
            found->misfits.push_back(
                {key + " = " +
                     value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                         .substr(0, 64) +
                     " is " + *why,
                 fallback->dump()});
            continue;
        }
        kept[name] = value;
    }
    return kept;
}

// A key that names no setting is most likely a misspelt one, whose value
// then silently does not count: it is said on standard error also where
// the log, which said it already, goes elsewhere (a program that keeps its
// log quiet, syslog).
void sayNotSettings(const Findings& found) {
    if (logGoesToStderr()) {
        return;
    }
    for (const auto& key : found.notSettings) {
        std::fprintf(stderr, "%s: settings: %s is not a setting; ignored\n",
                     program_invocation_short_name, key.c_str());
    }
}

std::shared_ptr<const Settings> merged(const Settings& base, const nlohmann::json& overrides,
                                       Findings* found) {
    nlohmann::json all = base;
    const nlohmann::json defaults = Settings();
    all.merge_patch(checked(defaults, overrides, "", found));
    return std::make_shared<const Settings>(all.get<Settings>());
}

std::shared_ptr<const Settings> loadDefaults() {
    Settings defaults;
    std::filesystem::path file;
    const char* named = std::getenv("KESTROVA_SETTINGS");
    const bool given = named != nullptr && named[0] != '\0';
    if (!given && Paths::configLocation().empty()) {
        // No home, so no configuration folder: the program says so.
        return std::make_shared<const Settings>(defaults);
    }
    file = given ? std::filesystem::path(named) : Paths::configLocation() / "settings.json";
    errno = 0;
    std::string unread;
    auto text = readPlainFile(file, kSettingsFileMaxBytes, &unread);
    if (!text) {
        const int reason = errno != 0 ? errno : EIO;
        // No file at its own place is no settings; one named is missed.
        if (!given && reason == ENOENT) {
            return std::make_shared<const Settings>(defaults);
        }
        logf("settings: cannot read %s: %s; using the built-in values", file.c_str(),
             unread.c_str());
        return std::make_shared<const Settings>(defaults);
    }
    std::string why;
    auto overrides = parseJsonWithin(*text, kJsonFileMaxDepth, &why);
    if (!overrides || !overrides->is_object()) {
        logf("settings: %s is %s, using the built-in values", file.c_str(),
             overrides ? "not a JSON object" : why.c_str());
        return std::make_shared<const Settings>(defaults);
    }
    Findings found;
    auto loaded = merged(defaults, *overrides, &found);
    // The file is lenient: a value that does not fit leaves the default.
    for (const auto& misfit : found.misfits) {
        logf("settings: %s; keeping %s", misfit.what.c_str(), misfit.fallback.c_str());
    }
    sayNotSettings(found);
    return loaded;
}

std::atomic<std::uint64_t> gGeneration{1};

void install(std::shared_ptr<const Settings> next) {
    setLogTarget(next->log.target);
    setLogTrace(next->log.trace);
    std::scoped_lock lock(gMutex);
    gCurrent = std::move(next);
    ++gGeneration;
}

}  // namespace

std::uint64_t settingsGeneration() {
    return gGeneration.load(std::memory_order_acquire);
}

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
    setLogTrace(loaded->log.trace);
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

bool Settings::apply(const nlohmann::json& overrides, std::string* why) {
    if (!overrides.is_object()) {
        if (why != nullptr) {
            *why = "not a JSON object";
        }
        return false;
    }
    try {
        Findings found;
        auto next = merged(*current(), overrides, &found);
        if (!found.misfits.empty()) {
            if (why != nullptr) {
                why->clear();
                for (const auto& misfit : found.misfits) {
                    *why += (why->empty() ? "" : "; ") + misfit.what;
                }
            }
            return false;
        }
        sayNotSettings(found);
        install(std::move(next));
        return true;
    } catch (const std::exception& error) {
        if (why != nullptr) {
            *why = error.what();
        }
        return false;
    }
}

}  // namespace platform
