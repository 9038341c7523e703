#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One usable IPv4 interface found by the interface walk.
struct IpSlot {
    std::string ifName;        // the interface name, alias suffix cut
    std::string ipName;        // dotted address text
    std::uint32_t ipAddr = 0;  // network byte order
    unsigned int flags = 0;    // IFF_* of the interface
};

// The interface walk: every up interface with an IPv4 address, in the
// kernel's order, one slot per interface (an alias or a second address of
// the interface just before it adds none).
std::vector<IpSlot> GetIPAddresses();

// Appends at most n bytes of text to the NUL-terminated text in dest, never
// writing past destSize bytes; stops after a NUL and always terminates.
int ks_strcat(char* dest, std::size_t destSize, const char* text, std::size_t n);

// Who this device is on the local network, and the per-device preferences
// that the engine and the screens share. Class operations only.
class ks_common {
public:
    ks_common() = delete;

    // Preferences in the user defaults; each setter refuses empty text with
    // -1 (and when the preferences cannot be stored), else returns 0.
    static int setNickName(std::string_view name);
    static std::optional<std::string> getNickName();
    // The nickname other devices may be shown: the device's nickname when
    // the nickname rule takes it. None when there is none, or when the one
    // in the preferences is refused (not a text, a control character, too
    // long), `refused` then saying which and why.
    static std::optional<std::string> announcedNickName(std::string* refused);
    // The nickname this device goes by, wherever it leaves the preferences
    // (discovery, the account's relay, the screens): the stored one when the
    // nickname rule takes it, else the device name as discovery announces
    // it in its place. None when none is stored; `refused`, when given,
    // says why a stored one was passed over.
    static std::optional<std::string> nickNameInUse(std::string* refused = nullptr);
    // The name other devices are told: the nickname in use, else (none, or
    // an empty one) the device name, cut to what discovery announces.
    static std::string announcedName(std::string* refused = nullptr);
    static int setVibrateType(std::string_view type);
    static std::optional<std::string> getVibrateType();
    static int setTransferType(std::string_view type);
    static std::optional<std::string> getTransferType();
    static int setTransferFinishType(std::string_view type);
    static std::optional<std::string> getTransferFinishType();

    // "%dB" below 1 KiB, else one cut (not rounded) decimal with KB to PB;
    // nothing from 2^60 bytes on.
    static std::optional<std::string> formatFileSizeToString(std::uint64_t size);

    // Content id of bytes or of a file: 40 upper-case hex digits.
    static std::optional<std::string> getCidByNSData(std::string_view bytes);
    static std::optional<std::string> getCidWithFilePath(const std::string& path);

    // The reversible scrambler of the remembered password: upper-case hex
    // of the text XORed with the scrambler key. Nothing for empty input (and
    // for decryption, input without a hex digit).
    static std::optional<std::string> decryptCString(std::string_view text);
    static std::optional<std::string> encryptCString(std::string_view text);

    // 1 when the last getIPAdress() took the hotspot interface, else 0.
    static int getWifiType();
    // The Wi-Fi interface's hardware address as 12 lower-case hex digits.
    static std::optional<std::string> getPeerId();
    static std::optional<std::string> getPeerIdStr();
    // The IPv4 address to announce: the Wi-Fi interface's, else the
    // hotspot's, else the first up interface that is not the loopback.
    static std::optional<std::string> getIPAdress();
    // The device name shown when no nickname is set.
    static std::string getDevName();

    // The interface that plays the phone's Wi-Fi (see IdentitySettings).
    static std::string wifiInterfaceName();
    // Why the device's peer id is not a hardware address of its own, in
    // words ("no Wi-Fi interface was found: ..."); empty when it is. With
    // no peer id at all the device announces its IPv4 address in its place.
    static std::string peerIdFault();
    // The peer id discovery announces: the Wi-Fi interface's (getPeerId),
    // else the device's IPv4 address in its place; empty without either.
    static std::string announcedPeerId(const std::optional<std::string>& peerId,
                                       std::string_view address);
    // Said beside peerIdFault where there is no peer id at all.
    static constexpr const char* kAddressAsPeerId =
        "the device announces its address as its peer id";
};
