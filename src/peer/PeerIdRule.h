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

// Whether a port text that came from the network names a port: decimal
// digits with a value from 1 to 65535.
bool isValidPeerPort(std::string_view port);
