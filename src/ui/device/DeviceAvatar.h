#pragma once

#include <QImage>

#include <string>

#include "common/Text.h"

// The avatar pictures of the device pages: this device's and those peers
// sent, from the engine's avatar folder. A peer's file is whatever it sent,
// so a picture is read only up to the engine's avatar size, decoded within
// a pixel bound at a small scale, and kept by path, size and time of change:
// a list that is drawn again every tick decodes each avatar once.
namespace DeviceAvatar {

// Side in pixels of the longest edge a decoded avatar keeps.
constexpr int kSide = 128;
// Largest bitmap a decode may hold (a PNG is decoded whole).
constexpr std::uint64_t kMaxPixels = 2048ull * 2048ull;
// Avatars kept decoded.
constexpr std::size_t kCacheSize = 64;

// The avatar of the peer (or of this device's own peer id); a null image
// when there is none or it is not a picture within the bounds.
QImage forPeer(const Text& peerId);
// The same rule for one file.
QImage load(const std::string& path);
// Forgets the decoded avatars.
void forget();
// Decodes done so far (tests see that a redraw does not decode again).
int decodeCount();

}  // namespace DeviceAvatar
