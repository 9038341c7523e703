#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/Image.h"

namespace platform {

// The strips of a downsizing: the scale s (the budget's pixels over the
// picture's), the bitmap's size, the source strip height t from the tile
// budget, the remainder r, the strip count n and the overlap o.
struct LargeImagePlan {
    double scale = 1;
    int destWidth = 0;
    int destHeight = 0;
    int stripRows = 0;
    int remainder = 0;
    int strips = 0;
    int overlap = 0;
};

// Downsizes a JPEG or PNG too large to decode whole into a bitmap within a
// memory budget, strip by strip: libjpeg's scanlines (at the DCT scale that
// still covers the bitmap) or libpng's rows are read a strip at a time,
// each strip at most the tile budget, and averaged into the bitmap as they
// come, so the whole picture is never in memory. A cancel flag is looked at
// between strips.
class BoxLargeImageDownsizer {
public:
    enum class Status { Done, Cancelled, Unreadable };

    struct Options {
        // The budget in MB of 262144 pixels; 0 takes codec.largeImageBudgetMB,
        // and when that is 0 the machine's own.
        int budgetMB = 0;
        const std::atomic<bool>* cancel = nullptr;
        // After every strip but the last: the bitmap so far, the strips done
        // and their count (on the decoding thread; the bitmap is not drawn
        // into while it runs).
        std::function<void(const Image& partial, int done, int count)> onStrip;
    };

    struct Result {
        Status status = Status::Unreadable;
        Image image;  // RGBA, straight alpha; empty unless Done
        int stripsDone = 0;
    };

    // The budget for a machine name (the hardware identifier), in MB.
    static int budgetForMachine(std::string_view machine);
    // The budget in force: the setting, else the machine's (uname's).
    static int getDestImageSizeMB();
    static int getSourceImageTileSizeMB() { return getDestImageSizeMB() / 3; }

    // The plan for a picture of w x h under a budget; a picture within the
    // budget keeps its size (scale 1).
    static LargeImagePlan plan(int width, int height, int budgetMB);

    static Result downsize(const std::filesystem::path& path, const Options& options);
};

}  // namespace platform
