#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <string_view>

// The verification pictures of the account service, decoded for the
// screen within a bound in pixels, so that a damaged or hostile reply
// (not a picture, or one that would decompress to a huge bitmap) gives no
// picture rather than a failed allocation.
class VerifyPicture {
public:
    static std::optional<QImage> decode(std::string_view bytes, std::uint64_t maxPixels);
};
