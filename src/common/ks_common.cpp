/*
 * Works out the name, peer id and address this device shows on the local network, and keeps a few
 * preferences in the user defaults. Names pass from the stored nickname through the nickname rule,
 * with getDevName standing in where that yields none. The peer id and the preferred address both
 * depend on the interface wifiInterfaceName picks. Two values outlive a call: gWifiType, set by
 * getIPAdress and read by getWifiType, and gUnstoredNickName, guarded by its mutex. Size
 * formatting and the scrambler use neither.
 */
#include "common/ks_common.h"

#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/NicknameRule.h"
#include "platform/InterfaceAddresses.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kNickNameKey = "userDevNickName";
constexpr const char* kVibrateTypeKey = "userVibrateTypeName";
constexpr const char* kTransferTypeKey = "userTransferTypeName";
constexpr const char* kTransferFinishTypeKey = "userTransferFinishTypeName";

// Only this many bytes of the scrambler key take part.
constexpr std::size_t kScramblerKeyBytes = 24;
// The device-name buffer of the system held 1024 bytes with its NUL.
constexpr std::size_t kMaxDeviceNameBytes = 1023;

// Holds 0 until getIPAdress has taken the hotspot; atomic so that reader and writer may be on
// different threads.
std::atomic<int> gWifiType{0};

// A nickname given while the preferences could not keep it: the device's
// name until one is stored, as long as the preferences are the same file.
struct UnstoredNickName {
    std::filesystem::path preferences;
    std::string name;
};
std::mutex gUnstoredMutex;
std::optional<UnstoredNickName> gUnstoredNickName;  // under gUnstoredMutex

// Empty text is turned away before the store is touched, so the earlier value stays.
int storeString(const char* key, std::string_view value) {
    if (value.empty()) {
        return -1;
    }
    return platform::UserDefaults::standard().setString(key, std::string(value)) ? 0 : -1;
}

std::optional<std::string> loadString(const char* key) {
    return platform::UserDefaults::standard().stringForKey(key);
}

std::string scramblerKey() {
    std::string key = platform::settings()->identity.scramblerKey;
    // A key too short to scramble with falls back to the built-in one.
    if (key.size() < kScramblerKeyBytes) {
        key = platform::IdentitySettings{}.scramblerKey;
    }
    // Two configured keys that agree in their first 24 bytes therefore scramble alike.
    key.resize(kScramblerKeyBytes);
    return key;
}

// PRETTY_HOSTNAME of /etc/machine-info, unquoted.
std::optional<std::string> prettyHostName() {
    std::ifstream info("/etc/machine-info");
    std::string line;
    while (std::getline(info, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        // Searching backwards from position 0 can match at the start of the line alone, so an
        // indented or commented-out entry is passed over.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // A backslash is dropped and the character after it kept, so "a\"b" in quotes
                // reads a"b. The bound stops a backslash just before the closing quote from taking
                // that quote in.
                if (value[i] == '\\' && i + 2 < value.size()) {
                    ++i;
                }
                unquoted.push_back(value[i]);
            }
            value = std::move(unquoted);
        }
        // An empty entry does not end the search; a later line may still name the host.
        if (!value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<IpSlot> GetIPAddresses() {
    std::vector<IpSlot> slots;
    std::string previous;
    for (const platform::AddressInfo& entry : platform::InterfaceSource::current()->addresses()) {
        // An alias such as eth0:1 is cut to eth0; a name without a colon stays whole.
        std::string name = entry.name.substr(0, entry.name.find(':'));
        bool repeated = name == previous;
        // Remembered before the skip, so that the first entry of a run decides for the interface.
        // Just neighbours are compared: eth0, wlan0, eth0 gives three slots when they are up.
        previous = name;
        if (repeated || !(entry.flags & IFF_UP)) {
            continue;
        }
        slots.push_back(
            IpSlot{name, platform::ipv4Text(entry.address), entry.address, entry.flags});
    }
    return slots;
}

int ks_strcat(char* dest, std::size_t destSize, const char* text, std::size_t n) {
    if (dest == nullptr || destSize == 0) {
        return 0;
    }
    std::size_t at = ::strnlen(dest, destSize);
    if (at == destSize) {  // not terminated: terminate within the buffer
        dest[destSize - 1] = '\0';
        return 0;
    }
    // One byte is held back for the NUL: "abc" in a buffer of 6 takes "wx" from "wxyz" and ends as
    // "abcwx".
    for (std::size_t i = 0; i < n && text != nullptr && at + 1 < destSize; ++i) {
        dest[at] = text[i];
        // The NUL just copied already ends the text.
        if (text[i] == '\0') {
            return 0;
        }
        ++at;
    }
    dest[at] = '\0';
    return 0;
}

int ks_common::setNickName(std::string_view name) {
    if (name.empty()) {
        return -1;
    }
    auto& defaults = platform::UserDefaults::standard();
    const bool stored = defaults.setString(kNickNameKey, std::string(name));
    std::scoped_lock lock(gUnstoredMutex);
    // A name that reached the store replaces the remembered one, which getNickName would otherwise
    // go on preferring.
    if (stored) {
        gUnstoredNickName.reset();
    } else {
        // The caller gets -1, yet getNickName returns this name until one is stored or the
        // preferences file changes.
        gUnstoredNickName = UnstoredNickName{defaults.file(), std::string(name)};
    }
    return stored ? 0 : -1;
}
std::optional<std::string> ks_common::getNickName() {
    auto& defaults = platform::UserDefaults::standard();
    {
        std::scoped_lock lock(gUnstoredMutex);
        // A name remembered for another preferences file does not apply to the current one.
        if (gUnstoredNickName && gUnstoredNickName->preferences == defaults.file()) {
            return gUnstoredNickName->name;
        }
    }
    return defaults.stringForKey(kNickNameKey);
}
// Writes through refused without a check, so it must not be null. It is left untouched when no
// nickname is stored, which is how nickNameInUse tells "none" from "refused".
std::optional<std::string> ks_common::announcedNickName(std::string* refused) {
    auto& defaults = platform::UserDefaults::standard();
    if (auto name = getNickName()) {
        std::string fault = nicknameFault(*name);
        if (fault.empty()) {
            return name;
        }
        *refused = "the nickname " + platform::lineEscaped(*name) + " in " +
                   platform::lineEscaped(defaults.file().string()) + " " + fault;
        return std::nullopt;
    }
    // getNickName found no text. A value that is there all the same has another type and is
    // reported as refused; null means nothing is stored.
    if (nlohmann::json stored = defaults.objectForKey(kNickNameKey); !stored.is_null()) {
        *refused = "the nickname in " + platform::lineEscaped(defaults.file().string()) +
                   " is not a text but " + (stored.is_array() || stored.is_object() ? "an " : "a ") +
                   stored.type_name();
    }
    return std::nullopt;
}
std::optional<std::string> ks_common::nickNameInUse(std::string* refused) {
    // A local reason is needed even when the caller passes null, because it decides between the
    // device name and the plain result.
    std::string why;
    std::optional<std::string> name = announcedNickName(&why);
    // Written also when empty, which clears a reason left from an earlier call.
    if (refused != nullptr) {
        *refused = why;
    }
    if (!why.empty()) {
        return std::string(platform::cutUtf8(getDevName(), kNicknameMaxBytes));
    }
    return name;
}
std::string ks_common::announcedName(std::string* refused) {
    std::optional<std::string> name = nickNameInUse(refused);
    // A refused nickname has already come back as the device name, so this is for none stored or
    // an empty result.
    if (!name || name->empty()) {
        return std::string(platform::cutUtf8(getDevName(), kNicknameMaxBytes));
    }
    return *name;
}
int ks_common::setVibrateType(std::string_view type) {
    return storeString(kVibrateTypeKey, type);
}
std::optional<std::string> ks_common::getVibrateType() {
    return loadString(kVibrateTypeKey);
}
int ks_common::setTransferType(std::string_view type) {
    return storeString(kTransferTypeKey, type);
}
std::optional<std::string> ks_common::getTransferType() {
    return loadString(kTransferTypeKey);
}
int ks_common::setTransferFinishType(std::string_view type) {
    return storeString(kTransferFinishTypeKey, type);
}
std::optional<std::string> ks_common::getTransferFinishType() {
    return loadString(kTransferFinishTypeKey);
}

std::optional<std::string> ks_common::formatFileSizeToString(std::uint64_t size) {
    if (size < 1024) {
        return std::to_string(size) + "B";
    }
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    for (int i = 0; i < 5; ++i) {
        int shift = 10 * (i + 1);
        // Each unit reaches up to 1024 of itself; the last bound is 2^60, so the shift stays
        // within 64 bits.
        if (size < (std::uint64_t{1} << (shift + 10))) {
            double x = static_cast<double>(size);
            // The floor cuts after one decimal: 1048575 bytes are 10239.99 tenths of a KB and show
            // as 1023.9KB, where rounding would give 1024.0KB.
            auto tenths = static_cast<std::uint64_t>(std::floor(x / std::ldexp(1.0, shift) * 10));
            char text[64];
            std::snprintf(text, sizeof text, "%.1f%s", static_cast<double>(tenths) / 10, kUnits[i]);
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ks_common::encryptCString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string key = scramblerKey();
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The key repeats after 24 bytes. A text byte 0x41 under a key byte 0x13 becomes 0x52 and
        // is written as "52".
        auto b = static_cast<unsigned char>(text[i] ^ key[i % kScramblerKeyBytes]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

std::optional<std::string> ks_common::decryptCString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string bytes;
    int high = -1;
    for (char c : text) {
        int v = platform::hexValue(c);
        // Other characters are skipped without breaking a pair, so "5 2" reads as 0x52.
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<char>((high << 4) | v));
            high = -1;
        }
    }
    // An odd last digit counts as the high half of a byte: "52A" gives 0x52 and 0xA0.
    if (high >= 0) {
        bytes.push_back(static_cast<char>(high << 4));
    }
    if (bytes.empty()) {
        return std::nullopt;
    }
    // Every decoded byte is unscrambled, also one that scrambled to zero, so
    // that every text comes back whole.
    std::string key = scramblerKey();
    // XOR with the same key byte at the same position undoes encryptCString. Under another key the
    // result is other bytes and no error, so text scrambled before a change of key does not come
    // back.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % kScramblerKeyBytes]);
    }
    return bytes;
}

int ks_common::getWifiType() {
    return gWifiType.load();
}

// A configured name wins and is returned without a look at whether the interface exists, so
// callers search the links for it. Next comes the first wireless link that is up, then the
// interface of the default route.
std::string ks_common::wifiInterfaceName() {
    std::string configured = platform::settings()->identity.wifiInterface;
    if (!configured.empty()) {
        return configured;
    }
    auto source = platform::InterfaceSource::current();
    for (const platform::LinkInfo& link : source->links()) {
        if (link.wireless && (link.flags & IFF_UP)) {
            return link.name;
        }
    }
    return source->defaultRouteInterface();
}

std::optional<std::string> ks_common::getPeerId() {
    std::string wifi = wifiInterfaceName();
    for (const platform::LinkInfo& link : platform::InterfaceSource::current()->links()) {
        // An empty name means that no interface was found and must not match a link.
        if (link.name != wifi || wifi.empty()) {
            continue;
        }
        // The interface was found but has no address to build an id from, so the search ends here.
        if (!link.hasHardware) {
            return std::nullopt;
        }
        // Six bytes make twelve digits, plus the NUL.
        char text[13];
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", link.hardware[0],
                      link.hardware[1], link.hardware[2], link.hardware[3], link.hardware[4],
                      link.hardware[5]);
        return std::string(text);
    }
    // No interface of the name: its callers say what that means to them.
    return std::nullopt;
}

// Tests from the worst case down: no interface name, no peer id for that name, then an id that
// exists but is not the device's own. The order matters, as the last message prints the id.
std::string ks_common::peerIdFault() {
    const std::string wifi = wifiInterfaceName();
    if (wifi.empty()) {
        return "no Wi-Fi interface was found: no wireless interface is up and no default route "
               "names one";
    }
    const std::optional<std::string> peerId = getPeerId();
    if (!peerId) {
        return "the Wi-Fi interface " + platform::lineEscaped(wifi) +
               " is not on this network or has no hardware address";
    }
    // getPeerId also returns an id for an address of zeros, so the link itself has to be asked.
    for (const platform::LinkInfo& link : platform::InterfaceSource::current()->links()) {
        if (link.name == wifi && !link.hasOwnHardwareAddress()) {
            return "the Wi-Fi interface " + platform::lineEscaped(wifi) +
                   " has no hardware address of its own (it reads all zeros), so the peer id " +
                   *peerId + " is the one of every such device";
        }
    }
    return {};
}

std::string ks_common::announcedPeerId(const std::optional<std::string>& peerId,
                                       std::string_view address) {
    return peerId ? *peerId : std::string(address);
}

std::optional<std::string> ks_common::getPeerIdStr() {
    return getPeerId();
}

std::optional<std::string> ks_common::getIPAdress() {
    std::vector<IpSlot> slots = GetIPAddresses();
    // Reset before the search, so that an earlier hotspot result does not outlast a call that ends
    // elsewhere.
    gWifiType = 0;
    std::string wifi = wifiInterfaceName();
    for (const IpSlot& slot : slots) {
        // The Wi-Fi interface is looked for through all slots first, so it wins over a hotspot
        // that the kernel lists earlier.
        if (!wifi.empty() && slot.ifName == wifi) {
            return slot.ipName;
        }
    }
    std::string hotspot = platform::settings()->identity.hotspotInterface;
    for (const IpSlot& slot : slots) {
        // An empty hotspot setting switches this step off.
        if (!hotspot.empty() && slot.ifName == hotspot) {
            gWifiType = 1;
            return slot.ipName;
        }
    }
    // The kernel does not list the loopback first here, so the fallback is
    // the first interface that is not the loopback.
    for (const IpSlot& slot : slots) {
        if (!(slot.flags & IFF_LOOPBACK)) {
            return slot.ipName;
        }
    }
    return std::nullopt;
}

std::string ks_common::getDevName() {
    std::string name;
    if (auto pretty = prettyHostName()) {
        name = std::move(*pretty);
    } else if (char host[256] = {}; ::gethostname(host, sizeof host - 1) == 0) {
        // gethostname was given one byte less than the zeroed buffer holds, so even a name that
        // fills it ends in a NUL. When the call fails too, the name stays empty.
        name = host;
    }
    // Announced where no nickname is, the system's name falls under the
    // nickname's rule: one holding what a nickname may not (a control
    // character, bytes that are not UTF-8) goes with each of them escaped,
    // as every line of a peer shows them, and never writes lines of its own.
    if (!nicknameCharacterFault(name).empty()) {
        name = platform::lineEscaped(name);
    }
    // Cut after the escaping, which can make the name longer.
    return std::string(platform::cutUtf8(name, kMaxDeviceNameBytes));
}
