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
    for (const bool right : {false, true}) {
        int band = 0;
        while (band < w && bareColumn(picture, right ? w - 1 - band : band)) {
            ++band;
        }
        if (band >= kSideBand * w) {
            return "a black band over " + std::to_string(band * 100 / w) + "% of the width at the " +
                   (right ? "right" : "left") + " edge";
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
