#pragma once

#include <cstddef>
#include <string_view>

// Longest peer id a device record can carry.
inline constexpr std::size_t kMaxPeerIdLength = 19;

// Whether a peer id that came from the network may be used as a table key
// and as a file name: 1 to 19 letters, digits, ".", ":", "_" or "-", and
// neither "." nor "..". The system's own forms (12 hex digits, or the dotted
// address of a device without a hardware address) pass, and so do the ids
// that desktop clients and other peers send.
bool isSafePeerId(std::string_view id);

// Whether the peer id is the dotted IPv4 address that a device without a
// hardware address goes by (four decimal parts of 0 to 255). Such an id is
// the device's address when its discovery last started, and changes with it.
bool isAddressPeerId(std::string_view id);

// Whether a port text that came from the network names a port: decimal
// digits with a value from 1 to 65535.
bool isValidPeerPort(std::string_view port);
