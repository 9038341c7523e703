#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The fixed-size records of discovery. Every text field is NUL-terminated
// within its width; the layouts are the system's own and must not move.

// The host record: who a device is, as its discovery texts say.
struct _COOKIE {
    char server_type[20];
    char ks_ip[16];
    char ks_port[8];
    char ks_auth[4];
    char peer_id[20];
    // Base64 of the UTF-8 name in the local record, the decoded bytes in a
    // parsed one.
    char device_name[60];
    char os_version[20];
    char sw_version[10];
    char product_id[10];
    std::int32_t wifi_type;  // 1 on a device that is itself the hotspot
};

// Where a search reply goes.
struct _REVCOOKIE {
    char ks_ip[16];
    char ks_port[8];
};

// Packet kinds as the parser reports them.
enum SsdpPacketKind : std::int32_t {
    SsdpKindAlive = 0,
    SsdpKindByebye = 1,
    SsdpKindDiscover = 2,
    SsdpKindReply = 3,  // no NTS line
    SsdpKindUpdate = 4,
};

// What the parser makes of one text.
struct SsdpPacketInfo {
    std::int32_t kind;
    _REVCOOKIE location;  // IP and port of the LOCATION line
    std::int32_t code;    // 1 alive, 2 byebye, 3 discover, 4 update, 0 none; unread
    _COOKIE cookie;       // the SERVER-DESC line, device name decoded
};

// The int fields are kept in the machine's order, which the layout fixes as
// little-endian.
static_assert(std::endian::native == std::endian::little);

static_assert(offsetof(_COOKIE, server_type) == 0);
static_assert(offsetof(_COOKIE, ks_ip) == 20);
static_assert(offsetof(_COOKIE, ks_port) == 36);
static_assert(offsetof(_COOKIE, ks_auth) == 44);
static_assert(offsetof(_COOKIE, peer_id) == 48);
static_assert(offsetof(_COOKIE, device_name) == 68);
static_assert(offsetof(_COOKIE, os_version) == 128);
static_assert(offsetof(_COOKIE, sw_version) == 148);
static_assert(offsetof(_COOKIE, product_id) == 158);
static_assert(offsetof(_COOKIE, wifi_type) == 168);
static_assert(sizeof(_COOKIE) == 172);

static_assert(offsetof(_REVCOOKIE, ks_ip) == 0);
static_assert(offsetof(_REVCOOKIE, ks_port) == 16);
static_assert(sizeof(_REVCOOKIE) == 24);

static_assert(offsetof(SsdpPacketInfo, kind) == 0);
static_assert(offsetof(SsdpPacketInfo, location) == 4);
static_assert(offsetof(SsdpPacketInfo, code) == 28);
static_assert(offsetof(SsdpPacketInfo, cookie) == 32);
static_assert(sizeof(SsdpPacketInfo) == 204);

// Every discovery text is built in, and read from, a buffer of this size.
inline constexpr std::size_t kSsdpPacketBufferSize = 1024;

// The text of a field: up to its NUL, never past its width.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}

// Writes text into a field, cut to the field's width less the NUL, and
// zeroes the rest of the field.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), n);
}

// Whether text fits a field of width N with its NUL.
template <std::size_t N>
constexpr bool fitsField(const char (&)[N], std::string_view text) {
    return text.size() < N;
}
