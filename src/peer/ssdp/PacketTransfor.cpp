/*
 * Writes and reads the SSDP-style text packets by which peers announce themselves, search and
 * reply. All the mux methods end in write, which builds the text from the stored record, so
 * setCook has to fill that record first. In the other direction demuxPacket fills the caller's
 * record from a text and leaves the stored one alone. The written layout and the parser depend on
 * each other: keys, NTS words and closing separators must change on both sides together.
 */
#include "peer/ssdp/PacketTransfor.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ks_base64.h"
#include "peer/ssdp/TransforTool.h"
#include "platform/TextUtil.h"

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kHostValue = "239.255.255.250:2012";
constexpr const char* kStValue = "qzwx_share:1";
// The texts always say iPhone, whatever the record's product_id holds.
constexpr const char* kProductId = "25";

// The slash after the port is needed by the reader, which takes a port only when a slash ends it.
std::string locationValue(const _COOKIE& c) {
    std::string value = "http://";
    value += fieldText(c.ks_ip);
    value += ':';
    value += fieldText(c.ks_port);
    value += "/qz_server_info";
    return value;
}

// Each pair ends with a semicolon, the last one too, because readServerDesc skips a value that has
// none. The device name is written as stored while the reader decodes it from base64, so the
// record has to hold the encoded form for a peer to get the name.
std::string serverDescValue(const _COOKIE& c) {
    std::string value;
    auto add = [&value](const char* key, std::string_view text, const char* after) {
        value += key;
        value += '=';
        value += text;
        value += after;
    };
    // One blank after each of the first seven semicolons, none before
    // product_id: peers read it exactly so.
    add("server_type", fieldText(c.server_type), "; ");
    add("ip", fieldText(c.ks_ip), "; ");
    add("ks_port", fieldText(c.ks_port), "; ");
    add("ks_auth", fieldText(c.ks_auth), "; ");
    add("peer_id", fieldText(c.peer_id), "; ");
    add("device_name", fieldText(c.device_name), "; ");
    add("os_version", fieldText(c.os_version), "; ");
    add("sw_version", fieldText(c.sw_version), ";");
    add("product_id", kProductId, ";");
    return value;
}

// Empty content gives a bare line break, the blank line that ends the headers.
void line(std::string& text, std::string_view content) {
    text += content;
    text += kCrLf;
}

// The end of the line that holds offset: its line feed, or the text's end.
std::size_t lineEnd(std::string_view text, std::size_t offset) {
    std::size_t feed = text.find('\n', offset);
    // The slice up to the feed still holds the carriage return. That does no harm to the values,
    // which end at a colon, slash or semicolon before it.
    return feed == std::string_view::npos ? text.size() : feed;
}

// Identity values are taken whole or not at all, so that a value too long
// for its field is never read as a shorter one.
template <std::size_t N>
void setWhole(char (&field)[N], std::string_view text) {
    if (fitsField(field, text)) {
        setField(field, text);
    }
}

void readServerDesc(std::string_view value, _COOKIE& cookie) {
    static constexpr const char* kKeys[] = {"server_type", "ip",         "ks_port",
                                            "ks_auth",     "peer_id",    "product_id",
                                            "device_name", "os_version", "sw_version"};
    // Each key is searched from the start of the value, so the pairs may come in another order
    // than the one written here. A key that is not found leaves its field as it was.
    for (const char* key : kKeys) {
        std::string_view k(key);
        // Plain substring search: the first occurrence wins, also inside an
        // earlier key's value, as peers have always read it.
        std::size_t at = value.find(k);
        if (at == std::string_view::npos) {
            continue;
        }
        // In "server_type=zip; ip=A;" the key "ip" first matches inside "zip", but the next equals
        // sign is the one after the real key, so the value is still A.
        std::size_t equals = value.find('=', at + k.size());
        if (equals == std::string_view::npos) {
            continue;
        }
        std::size_t semicolon = value.find(';', equals + 1);
        if (semicolon == std::string_view::npos) {
            continue;
        }
        std::string_view v = value.substr(equals + 1, semicolon - equals - 1);
        if (k == "server_type") {
            setField(cookie.server_type, v);
        } else if (k == "ip") {
            setWhole(cookie.ks_ip, v);
        } else if (k == "ks_port") {
            setWhole(cookie.ks_port, v);
        } else if (k == "ks_auth") {
            setField(cookie.ks_auth, v);
        } else if (k == "peer_id") {
            setWhole(cookie.peer_id, v);
        } else if (k == "product_id") {
            setField(cookie.product_id, v);
        } else if (k == "device_name") {
            // Text that does not decode leaves the old name in place.
            if (auto decoded = ks_base64_decode(v)) {
                std::string_view bytes(*decoded);
                // The field is read as a zero-terminated text, so the name stops at the first zero
                // byte; without one, substr keeps everything. The limit below leaves one byte for
                // the terminator.
                bytes = bytes.substr(0, bytes.find('\0'));
                setField(cookie.device_name,
                         platform::cutUtf8(bytes, sizeof cookie.device_name - 1));
            }
        } else if (k == "os_version") {
            setField(cookie.os_version, v);
        } else if (k == "sw_version") {
            setField(cookie.sw_version, v);
        }
    }
}

}  // namespace

PacketTransfor::PacketTransfor() : mCookie{}, mRevcookie{} {}

int PacketTransfor::muxPacket(char* buffer, int type) const {
    // A new packet type has to lie inside this range and also get a case in write, or it is
    // refused with 1.
    if (type < kAlive || type > kStateUpdate) {
        return 1;
    }
    return write(buffer, type);
}

int PacketTransfor::muxSSDPOnlinePacket(char* buffer) const {
    return write(buffer, kAlive);
}
int PacketTransfor::muxSSDPOfflinePacket(char* buffer) const {
    return write(buffer, kByebye);
}
int PacketTransfor::muxSSDPRequestPacket(char* buffer) const {
    return write(buffer, kSearch);
}
int PacketTransfor::muxSSDPResponsePacket(char* buffer) const {
    return write(buffer, kSearchReply);
}
int PacketTransfor::muxSSDPUpdatePacket(char* buffer) const {
    return write(buffer, kStateUpdate);
}

// Returns 0 when the packet is written and 1 when it is refused. The buffer's length is not
// passed, so the caller must provide kSsdpPacketBufferSize bytes.
int PacketTransfor::write(char* buffer, int type) const {
    if (buffer == nullptr) {
        return 1;
    }
    const std::string location = "LOCATION: " + locationValue(mCookie);
    const std::string serverDesc = "SERVER-DESC: " + serverDescValue(mCookie);
    const std::string host = std::string("HOST: ") + kHostValue;
    const std::string st = std::string("ST: ") + kStValue;
    std::string text;
    switch (type) {
        case kAlive:
        case kByebye:
        case kStateUpdate:
            line(text, "NOTIFY * HTTP/1.1");
            line(text, host);
            if (type == kAlive) {
                line(text, "CACHE-CONTROL: max-age=900");
            }
            line(text, location);
            // demuxPacket recognises a packet's kind by these words, so they must match its table.
            line(text, type == kAlive    ? "NTS: alive"
                       : type == kByebye ? "NTS: byebye"
                                         : "NTS: state_update");
            line(text, st);
            line(text, serverDesc);
            line(text, "");
            break;
        // A search carries no SERVER-DESC, so its reader learns the sender's address and port but
        // nothing for the cookie.
        case kSearch:
            line(text, "M-SEARCH * HTTP/1.1");
            line(text, host);
            line(text, "NTS: discover");
            line(text, "MX: 6");
            line(text, st);
            line(text, location);
            line(text, "");
            break;
        // The reply has no NTS line, and it is by this absence that demuxPacket knows it; adding
        // one would change the kind it reads.
        case kSearchReply:
            line(text, "HTTP/1.1 200 OK");
            line(text, "CACHE-CONTROL: max-age=180");
            line(text, location);
            line(text, serverDesc);
            line(text, st);
            line(text, "");
            line(text, "");
            break;
        default:
            // Leaves before the copy, so the caller's buffer is untouched.
            return 1;
    }
    // Every field is bounded, so a text is far below the buffer; the cut
    // only guards the buffer.
    std::size_t n = text.size() < kSsdpPacketBufferSize ? text.size() : kSsdpPacketBufferSize - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Fields the text does not supply keep their content, so a record used again must be cleared by
// the caller. A null text counts as success and changes nothing; otherwise the text must be
// zero-terminated.
int PacketTransfor::demuxPacket(const char* text, SsdpPacketInfo* info) {
    if (info == nullptr) {
        return 1;
    }
    if (text == nullptr) {
        return 0;
    }
    std::string_view all(text);

    int nts = TransforTool::getValueByKey(text, "NTS: ");
    if (nts < 0) {
        info->kind = SsdpKindReply;
        info->code = 0;
    } else {
        struct Word {
            const char* text;
            std::int32_t kind;
            std::int32_t code;
        };
        static constexpr Word kWords[] = {{"alive", SsdpKindAlive, 1},
                                          {"byebye", SsdpKindByebye, 2},
                                          {"discover", SsdpKindDiscover, 3},
                                          {"state_update", SsdpKindUpdate, 4}};
        // Only the word's own length is compared; a value that begins with
        // none of them leaves the record as it was.
        for (const Word& w : kWords) {
            // No word begins another, so the table's order does not matter. The comparison stops
            // at the text's terminator, so a packet cut off inside the word is not read past its
            // end.
            if (std::strncmp(text + nts, w.text, std::strlen(w.text)) == 0) {
                info->kind = w.kind;
                info->code = w.code;
                break;
            }
        }
    }

    // The key includes the scheme, so the rest starts at the host. From "A:B/qz_server_info" the
    // colon ends the host A and the slash ends the port B; with a colon but no slash, only the
    // host is set.
    int location = TransforTool::getValueByKey(text, "LOCATION: http://");
    if (location >= 0) {
        std::size_t start = static_cast<std::size_t>(location);
        std::string_view rest = all.substr(start, lineEnd(all, start) - start);
        std::size_t portStart = 0;
        std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            setWhole(info->location.ks_ip, rest.substr(0, colon));
            portStart = colon + 1;
        }
        std::size_t slash = rest.find('/', portStart);
        if (slash != std::string_view::npos) {
            setWhole(info->location.ks_port, rest.substr(portStart, slash - portStart));
        }
    }

    int desc = TransforTool::getValueByKey(text, "SERVER-DESC: ");
    if (desc < 0) {
        return 0;
    }
    std::size_t start = static_cast<std::size_t>(desc);
    readServerDesc(all.substr(start, lineEnd(all, start) - start), info->cookie);
    return 0;
}

// Copies all the fields a packet needs. product_id is left out because the packets carry the
// constant instead.
int PacketTransfor::setCook(const _COOKIE* cookie) {
    if (cookie == nullptr) {
        return 1;
    }
    setField(mCookie.server_type, fieldText(cookie->server_type));
    setField(mCookie.ks_ip, fieldText(cookie->ks_ip));
    setField(mCookie.ks_port, fieldText(cookie->ks_port));
    setField(mCookie.ks_auth, fieldText(cookie->ks_auth));
    setField(mCookie.peer_id, fieldText(cookie->peer_id));
    setField(mCookie.device_name, fieldText(cookie->device_name));
    setField(mCookie.os_version, fieldText(cookie->os_version));
    setField(mCookie.sw_version, fieldText(cookie->sw_version));
    mCookie.wifi_type = cookie->wifi_type;
    return 0;
}

void PacketTransfor::setRevCookie(const _REVCOOKIE& revcookie) {
    mRevcookie = _REVCOOKIE{};
    setField(mRevcookie.ks_ip, fieldText(revcookie.ks_ip));
    setField(mRevcookie.ks_port, fieldText(revcookie.ks_port));
}

// Replaces only the name, and a null name empties it. A later setCook overwrites it, so a name
// meant to last is set after that call.
void PacketTransfor::upDataDevName(const char* name) {
    setField(mCookie.device_name, name == nullptr ? std::string_view() : std::string_view(name));
}
