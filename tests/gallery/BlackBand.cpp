#include "gallery/BlackBand.h"

namespace gallery {

namespace {

bool black(const QImage& picture, int x, int y) {
    return (picture.pixel(x, y) & 0xFFFFFF) == 0;
}

// A column counts as bare when this much of it is black: the status strip
// and a little of a page's own dark art may lie in it.
constexpr double kBareColumn = 0.9;
// A bare band at a side this wide (of the width) is a page not in place.
constexpr double kSideBand = 0.1;

bool bareColumn(const QImage& picture, int x) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        count += black(picture, x, y);
    }
    return count >= kBareColumn * picture.height();
}

}  // namespace

std::optional<std::string> blackBand(const QImage& picture) {
    const int w = picture.width();
    const int h = picture.height();
    if (w == 0 || h == 0) {
        return "no picture";
    }
    int bands[2] = {0, 0};
    for (const int side : {0, 1}) {
        while (bands[side] < w && bareColumn(picture, side ? w - 1 - bands[side] : bands[side])) {
            ++bands[side];
        }
    }
    // A page half in or out leaves one side bare; a picture narrower than
    // the window (a movie turned to landscape) leaves both sides alike.
    for (const int side : {0, 1}) {
        if (bands[side] >= kSideBand * w && bands[1 - side] < bands[side] / 2) {
            return "a black band over " + std::to_string(bands[side] * 100 / w) +
                   "% of the width at the " + (side ? "right" : "left") + " edge";
        }
    }
    int foot = 0;
    for (int x = 0; x < w; ++x) {
        foot += black(picture, x, h - 1);
    }
    if (foot >= w / 2) {
        return "a black band at the foot of the window";
    }
    return std::nullopt;
}

}  // namespace gallery
