#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Text.h"

class TpDevice;
class TpPeer;
class TpURLLoader;

// Peer records from host information, and host information as cookies.
// Class operations only; they may run on any thread.
class TpPeerInfo {
public:
    TpPeerInfo() = delete;

    // The peer of a "hostinfo" element (none for anything but an element).
    // A peer id that is not safe as a key and file name counts as absent.
    // An "icon" of more than 64 bytes (and at most peer.avatarMaxBytes) is
    // stored as the peer's avatar, replacing an earlier one.
    static std::shared_ptr<TpPeer> createPeerFromDictionary(const nlohmann::json& hostinfo);
    // The peer of a Cookie header; none without a safe "peer_id". The device
    // type is left for the caller.
    static std::shared_ptr<TpPeer> createPeerFromCookies(const Text& cookieHeader);
    // Puts the device's host information on an outgoing request as cookies.
    static void setCookiesWithDevice(const std::shared_ptr<TpDevice>& device, TpURLLoader& loader);

    // A device name as it travels: base64 of its UTF-8 bytes ("" for none).
    static std::string encodeDeviceName(const Text& name);
    // The name of its base64 form; none when the bytes are not UTF-8.
    static Text decodeDeviceName(std::string_view base64);
};
