/*
 * Translates between peer records and the host information devices exchange, which travels either
 * as a parsed "hostinfo" element or as cookies. The two readers differ in how strict they are: an
 * element without a usable peer id still yields a peer, while a cookie header without one yields
 * none. Reading an element also has an effect on disk, since an icon within the size limits is
 * written as that peer's avatar and older avatars are then pruned. The cookie writer uses the key
 * names the cookie reader looks for, so a key renamed in one must be renamed in the other.
 */
#include "peer/processor/TpPeerInfo.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/ks_common.h"
#include "peer/PeerIdRule.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/http/TpURLLoader.h"
#include "peer/processor/HTTPTools.h"
#include "peer/processor/TextNumbers.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"

namespace {

// Avatars this small are neither sent nor stored.
constexpr std::size_t kMinAvatarBytes = 65;
// TpProcessorParser.cpp holds the same text in a constant of its own for the documents and the
// response cookies; change both together, or requests and replies will name different server
// types.
constexpr const char* kServerType = "kes_trova";

// A value of another JSON type counts as missing and is not converted: a product_id held as the
// number 7 gives none, the text "7" gives "7".
Text stringAt(const nlohmann::json& dictionary, const char* key) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

Text safePeerId(Text id) {
    return id && isSafePeerId(*id) ? id : std::nullopt;
}

// Beyond the bound on kept records, the least recently written avatars of
// other peers go; the one just written and the device's own stay.
void boundAvatars(const TpFileManager& files, const std::string& written) {
    namespace fs = std::filesystem;
    // Raised to at least 1 before the cast, because a negative setting would turn into a huge
    // unsigned bound and nothing would be pruned.
    std::size_t cap =
        static_cast<std::size_t>(std::max(1, platform::settings()->discovery.maxHostInfoRecords));
    // Takes the errors that would otherwise be thrown. A directory that cannot be opened gives no
    // entries, so the function returns at the size check below.
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> avatars;
    for (const auto& entry : fs::directory_iterator(fs::path(written).parent_path(), ec)) {
        if (entry.is_regular_file(ec)) {
            avatars.emplace_back(entry.last_write_time(ec), entry.path());
        }
    }
    if (avatars.size() <= cap) {
        return;
    }
    // Pairs compare by write time first, so the oldest come first; the path only decides between
    // equal times.
    std::sort(avatars.begin(), avatars.end());
    Text own = files.getAvatarPath(ks_common::getPeerId());
    std::size_t left = avatars.size();
    for (const auto& [time, path] : avatars) {
        if (left <= cap) {
            break;
        }
        // A skipped file still counts in left, so a newer one goes in its place. With a cap of 2
        // and files A (own, oldest), B, C and D (just written), left starts at 4; A is skipped, B
        // and C are removed, and the loop stops with A and D.
        if (path == fs::path(written) || (own && path == fs::path(*own))) {
            continue;
        }
        // Only a real removal lowers the count; when one fails, the next oldest file is tried
        // instead.
        if (fs::remove(path, ec)) {
            --left;
        }
    }
}

void storeAvatar(const TpFileManager& files, const Text& avatarPath, const nlohmann::json& icon) {
    if (!avatarPath || !icon.is_object()) {
        return;
    }
    std::string bytes = HTTPTools::base64DataFromString(stringAt(icon, "text"));
    // The limits apply to the decoded bytes, not to the longer base64 text: 64 bytes are refused,
    // 65 pass.
    if (bytes.size() < kMinAvatarBytes ||
        bytes.size() > platform::settings()->peer.avatarMaxBytes) {
        return;
    }
    files.ensureAvatarHome();
    if (!platform::writeFileAtomically(*avatarPath, bytes)) {
        platform::logf("avatar: cannot write %s", avatarPath->c_str());
        return;
    }
    // Pruning follows a successful write only, so a failed one costs no other peer its avatar.
    boundAvatars(files, *avatarPath);
}

}  // namespace

std::string TpPeerInfo::encodeDeviceName(const Text& name) {
    return name ? HTTPTools::base64StringFromData(*name) : std::string();
}

Text TpPeerInfo::decodeDeviceName(std::string_view base64) {
    std::string bytes = HTTPTools::base64DataFromString(std::string(base64));
    if (!platform::isUtf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::shared_ptr<TpPeer> TpPeerInfo::createPeerFromDictionary(const nlohmann::json& hostinfo) {
    if (!hostinfo.is_object()) {
        return nullptr;
    }
    auto peer = std::make_shared<TpPeer>();
    // An unsafe id is dropped here, before it can become part of the avatar path; the peer itself
    // is still returned, so callers must expect one without an id.
    Text peerId = safePeerId(stringAt(hostinfo, "peer_id"));
    peer->setMPeerId(peerId);
    if (Text name = stringAt(hostinfo, "device_name")) {
        peer->setMDeviceName(decodeDeviceName(*name));
    }
    if (Text ip = stringAt(hostinfo, "ip")) {
        // The device type is set only along with an address; without "ip" it keeps the value a new
        // TpPeer has.
        peer->setMIp(ip);
        peer->setMDeviceType(1);
    }
    peer->setMPort(stringAt(hostinfo, "ks_port"));
    peer->setMUiVersion(stringAt(hostinfo, "sw_version"));
    peer->setMOsVersion(stringAt(hostinfo, "os_version"));
    peer->setMAuth(stringAt(hostinfo, "ks_auth").value_or("0"));
    peer->setMProductType(intValueOfText(stringAt(hostinfo, "product_id").value_or("")));

    TpFileManager files;
    Text avatarPath = files.getAvatarPath(peerId);
    peer->setMIconPath(avatarPath);
    if (auto icon = hostinfo.find("icon"); icon != hostinfo.end()) {
        storeAvatar(files, avatarPath, *icon);
    }
    return peer;
}

std::shared_ptr<TpPeer> TpPeerInfo::createPeerFromCookies(const Text& cookieHeader) {
    if (!cookieHeader) {
        return nullptr;
    }
    auto peer = std::make_shared<TpPeer>();
    bool found = false;
    for (const auto& [key, value] : HTTPTools::cookiePairs(*cookieHeader)) {
        if (key == "ip") {
            peer->setMIp(value);
        } else if (key == "ks_port") {
            peer->setMPort(value);
        } else if (key == "ks_auth") {
            peer->setMAuth(value);
        } else if (key == "peer_id") {
            peer->setMPeerId(value);
            found = true;
        } else if (key == "os_version") {
            peer->setMOsVersion(value);
        } else if (key == "sw_version") {
            peer->setMUiVersion(value);
        } else if (key == "device_name") {
            peer->setMDeviceName(decodeDeviceName(value));
        } else if (key == "product_id") {
            peer->setMProductType(intValueOfText(value));
        }
    }
    // The sender names itself; a name that could not serve as a table key
    // and an avatar file name is no name.
    if (!found || !safePeerId(peer->getPeerId())) {
        return nullptr;
    }
    return peer;
}

void TpPeerInfo::setCookiesWithDevice(const std::shared_ptr<TpDevice>& device,
                                      TpURLLoader& loader) {
    // Lets each getter be named once while a null device gives none for all of them.
    auto text = [&](Text (TpDevice::*getter)() const) {
        return device ? ((*device).*getter)() : std::nullopt;
    };
    loader.addCookieWithKey("server_type", kServerType);
    loader.addCookieWithKey("ip", text(&TpDevice::getIp));
    loader.addCookieWithKey("ks_port", text(&TpDevice::getPort));
    loader.addCookieWithKey("ks_auth", text(&TpDevice::getAuth));
    loader.addCookieWithKey("peer_id", text(&TpDevice::getPeerId));
    loader.addCookieWithKey("product_id", device ? std::to_string(device->getProductType()) : "0");
    // Guarded because encodeDeviceName turns a missing name into "", which would go out as a
    // cookie with an empty value.
    if (Text name = text(&TpDevice::getDeviceName)) {
        loader.addCookieWithKey("device_name", encodeDeviceName(name));
    }
    loader.addCookieWithKey("os_version", text(&TpDevice::getOsVersion));
    loader.addCookieWithKey("sw_version", text(&TpDevice::getUiVersion));
}
