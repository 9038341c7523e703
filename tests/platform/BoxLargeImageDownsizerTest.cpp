/*
 * Checks the downsizer against a fixed plan, against ImageMagick's own resizing, and against
 * cancelled or broken input. Pictures are drawn by running convert in a shell, written to a
 * temporary directory and handed to downsize() with a small budget in megabytes, so that sizeable
 * pictures must shrink. The comparison test asks plan() for the expected size, has reference()
 * resize the same file to that size, and compares the two bitmaps byte by byte. Tests that rely on
 * convert for all their pictures are skipped where it is not installed, while the plan, budget and
 * JPEG damage tests run anywhere.
 */
#include "platform/BoxLargeImageDownsizer.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using platform::BoxLargeImageDownsizer;
using platform::Image;
using testing_support::runCommand;
using testing_support::TempDir;

namespace {

bool haveConvert() {
    int status = 0;
    runCommand("command -v convert >/dev/null 2>&1", &status);
    return status == 0;
}

// Binary mode keeps the raw bytes as they are. A file that cannot be opened gives an empty string,
// which reference() then reports as a reference of 0 bytes.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Quadrants of four colours over a vertical gradient band, so that both
// flat areas and smooth changes are compared.
std::string drawing(int width, int height) {
    // Rectangle corners are inclusive, so the left half ends at w2 - 1 and the right half starts
    // at w2. An odd width gives the extra column to the right: 2501 splits into columns 0-1249 and
    // 1250-2500. Only three rectangles are drawn; the lower right quadrant stays the white of the
    // canvas.
    const int w2 = width / 2;
    const int h2 = height / 2;
    return "-size " + std::to_string(width) + "x" + std::to_string(height) +
           " xc:white -fill '#d02020' -draw 'rectangle 0,0 " + std::to_string(w2 - 1) + "," +
           std::to_string(h2 - 1) + "' -fill '#20b040' -draw 'rectangle " + std::to_string(w2) +
           ",0 " + std::to_string(width - 1) + "," + std::to_string(h2 - 1) +
           "' -fill '#2040c0' -draw 'rectangle 0," + std::to_string(h2) + " " +
           std::to_string(w2 - 1) + "," + std::to_string(height - 1) + "'";
}

// ImageMagick's own downsizing of the file to the bitmap's size, as RGBA.
Image reference(const std::filesystem::path& file, int width, int height, const TempDir& dir) {
    // The name is fixed, so each call within one directory overwrites the previous reference.
    const auto raw = dir / "reference.rgba";
    int status = 0;
    // The "!" makes convert take the exact width and height instead of keeping the aspect ratio;
    // plan() rounds each side down on its own, so the ratio can differ slightly. The rgba: output
    // has no header, which is why the file must be exactly width * height * 4 bytes.
    runCommand("convert '" + file.string() + "' -resize " + std::to_string(width) + "x" +
                   std::to_string(height) + "! -depth 8 rgba:'" + raw.string() + "'",
               &status);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(status, 0);
    const std::string bytes = readAll(raw);
    Image image(width, height, 4);
    // A wrong byte count is reported, but an image of the requested size is still returned, so the
    // caller can index its rows without going out of bounds.
    if (bytes.size() == static_cast<std::size_t>(width) * height * 4) {
        std::copy(bytes.begin(), bytes.end(), image.data());
    } else {
        ADD_FAILURE() << "reference of " << bytes.size() << " bytes";
    }
    return image;
}

}  // namespace

TEST(BoxLargeImageDownsizer, PlanOfA12MegapixelPictureUnderThe30MBBudget) {
    // 30 MB at 4 bytes a pixel is 30 * 262144 = 7864320 pixels, and divided by the 12000000 of the
    // source that is 0.65536. This ratio of areas is applied to each side: 4000 * 0.65536 =
    // 2621.44 gives 2621, and 3000 * 0.65536 = 1966.08 gives 1966. A strip has a third of the
    // budget, 2621440 pixels, or 655 rows of 4000. Four such strips cover 2620 rows, and the
    // remaining 380 make the fifth.
    auto plan = BoxLargeImageDownsizer::plan(4000, 3000, 30);
    EXPECT_DOUBLE_EQ(plan.scale, 0.65536);
    EXPECT_EQ(plan.destWidth, 2621);
    EXPECT_EQ(plan.destHeight, 1966);
    EXPECT_EQ(plan.stripRows, 655);
    EXPECT_EQ(plan.remainder, 380);
    EXPECT_EQ(plan.strips, 5);
    EXPECT_EQ(plan.overlap, 3);
    // Within the budget the picture keeps its size.
    auto small = BoxLargeImageDownsizer::plan(1000, 1000, 30);
    EXPECT_EQ(small.scale, 1.0);
    EXPECT_EQ(small.destWidth, 1000);
}

// Both an unlisted machine and an empty name expect the smallest budget, 30.
TEST(BoxLargeImageDownsizer, BudgetByMachine) {
    struct Case {
        const char* machine;
        int budget;
    } cases[] = {{"iPhone1,1", 30}, {"iPhone2,1", 60}, {"iPhone5,1", 120}, {"iPod4,1", 60},
                 {"iPad1,1", 60},   {"iPad3,3", 120},  {"x86_64", 120},    {"i386", 120},
                 {"aarch64", 30},   {"", 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(BoxLargeImageDownsizer::budgetForMachine(c.machine), c.budget) << c.machine;
    }
    // With the setting at 60 the budget no longer depends on the machine running the test, and the
    // source tile is a third of it, 20.
    testing_support::ScopedSettings given([](platform::Settings& s) { s.codec.largeImageBudgetMB = 60; });
    EXPECT_EQ(BoxLargeImageDownsizer::getDestImageSizeMB(), 60);
    EXPECT_EQ(BoxLargeImageDownsizer::getSourceImageTileSizeMB(), 20);
}

TEST(BoxLargeImageDownsizer, MatchesImageMagicksDownsizingOfJpegAndPng) {
    if (!haveConvert()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
    }
    TempDir dir;
    struct Case {
        const char* name;
        int width;
        int height;
        const char* extra;
    } cases[] = {
        {"wide.jpg", 3000, 1200, "-quality 95"},
        {"tall.png", 900, 2600, ""},
        {"odd.jpg", 2501, 1999, "-quality 95 -sampling-factor 2x2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        int status = 0;
        // The gradient band is a fifth of the height and starts at two fifths, so it covers the
        // horizontal border between the quadrants. For the 2600 rows of tall.png it fills rows
        // 1040 to 1559, around the border at 1300.
        runCommand("convert " + drawing(c.width, c.height) +
                       " \\( -size " + std::to_string(c.width) + "x" + std::to_string(c.height / 5) +
                       " gradient:yellow-navy \\) -geometry +0+" + std::to_string(c.height * 2 / 5) +
                       " -composite " + c.extra + " '" + file.string() + "'",
                   &status);
        ASSERT_EQ(status, 0);
        int strips = 0;
        BoxLargeImageDownsizer::Options options;
        options.budgetMB = 1;
        // Reports must count up by one and stay below count, so a report after the last strip
        // would fail here. It follows that strips ends below the total, and that a picture done in
        // a single strip makes no report.
        options.onStrip = [&](const Image&, int done, int count) {
            EXPECT_EQ(done, strips + 1);
            EXPECT_GT(count, done);
            strips = done;
        };
        auto result = BoxLargeImageDownsizer::downsize(file, options);
        // These checks are fatal because the loops below index both bitmaps by the planned size.
        ASSERT_EQ(result.status, BoxLargeImageDownsizer::Status::Done);
        auto plan = BoxLargeImageDownsizer::plan(c.width, c.height, 1);
        ASSERT_EQ(result.image.width(), plan.destWidth);
        ASSERT_EQ(result.image.height(), plan.destHeight);
        // A PNG is read at full width, so it takes several strips; a JPEG's
        // DCT scaling may bring it within one.
        if (std::string_view(c.name).ends_with(".png")) {
            EXPECT_GE(strips, 2);
        }
        Image expected = reference(file, plan.destWidth, plan.destHeight, dir);
        // A grid of samples away from the edges between areas, and the mean
        // difference over the whole bitmap.
        double total = 0;
        for (int y = 0; y < plan.destHeight; ++y) {
            for (int x = 0; x < plan.destWidth * 4; ++x) {
                total += std::abs(int(result.image.row(y)[x]) - int(expected.row(y)[x]));
            }
        }
        EXPECT_LT(total / (plan.destWidth * plan.destHeight * 4.0), 3.0);
        // The heights 0.45, 0.5 and 0.55 fall inside the gradient band, the others in the flat
        // quadrants. No sample column is near 0.5, where the left and right colours meet and the
        // two resizing filters may differ more.
        for (double fy : {0.1, 0.25, 0.45, 0.5, 0.55, 0.75, 0.9}) {
            for (double fx : {0.1, 0.3, 0.7, 0.9}) {
                const int x = static_cast<int>(fx * plan.destWidth);
                const int y = static_cast<int>(fy * plan.destHeight);
                for (int ch = 0; ch < 4; ++ch) {
                    EXPECT_NEAR(result.image.row(y)[x * 4 + ch], expected.row(y)[x * 4 + ch], 10)
                        << "at " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

TEST(BoxLargeImageDownsizer, HalfClearPngKeepsItsColourAndAlpha) {
    if (!haveConvert()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
    }
    TempDir dir;
    const auto file = dir / "clear.png";
    int status = 0;
    // At 1200x900 the picture has 1080000 pixels, above the 262144 that 1 MB holds, so it really
    // is shrunk. PNG32 makes convert write an alpha channel.
    runCommand("convert -size 1200x900 'xc:rgba(200,100,50,0.5)' PNG32:'" + file.string() + "'", &status);
    ASSERT_EQ(status, 0);
    BoxLargeImageDownsizer::Options options;
    options.budgetMB = 1;
    auto result = BoxLargeImageDownsizer::downsize(file, options);
    ASSERT_EQ(result.status, BoxLargeImageDownsizer::Status::Done);
    const std::uint8_t* p = result.image.row(result.image.height() / 2) + result.image.width() / 2 * 4;
    // The colours are expected unmultiplied by alpha; premultiplied ones would come out near 100,
    // 50 and 25. An alpha of 0.5 is 127.5 of 255, hence 128 with a tolerance of one.
    EXPECT_NEAR(p[0], 200, 1);
    EXPECT_NEAR(p[1], 100, 1);
    EXPECT_NEAR(p[2], 50, 1);
    EXPECT_NEAR(p[3], 128, 1);
}

TEST(BoxLargeImageDownsizer, CancelStopsBeforeTheNextStrip) {
    if (!haveConvert()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
    }
    TempDir dir;
    for (const char* name : {"big.jpg", "big.png"}) {
        SCOPED_TRACE(name);
        const auto file = dir / name;
        int status = 0;
        runCommand("convert " + drawing(1000, 1300) + " '" + file.string() + "'", &status);
        ASSERT_EQ(status, 0);
        // Made anew for each file; a flag left set by the first would cancel the second from its
        // start.
        std::atomic<bool> cancel{false};
        BoxLargeImageDownsizer::Options options;
        // 3 MB leaves 1 MB, or 262144 pixels, for a strip: 262 rows of 1000. The 1300 rows then
        // take four full strips and one of 252, the five that the callback expects at least.
        options.budgetMB = 3;
        options.cancel = &cancel;
        options.onStrip = [&](const Image&, int done, int count) {
            EXPECT_GE(count, 5);
            // The flag is raised from within the report of strip 2, so stripsDone stays at 2 only
            // if it is looked at before strip 3 is counted. The partly filled bitmap must not be
            // handed out.
            if (done == 2) {
                cancel = true;
            }
        };
        testing_support::LogCapture log;
        auto result = BoxLargeImageDownsizer::downsize(file, options);
        EXPECT_EQ(result.status, BoxLargeImageDownsizer::Status::Cancelled);
        EXPECT_EQ(result.stripsDone, 2);
        EXPECT_TRUE(result.image.empty());
        EXPECT_TRUE(log.contains("downsizeThread isCancelled"));
    }
}

TEST(BoxLargeImageDownsizer, MissingDamagedAndInterlacedFilesFail) {
    TempDir dir;
    testing_support::LogCapture log;
    EXPECT_EQ(BoxLargeImageDownsizer::downsize(dir / "none.jpg", {}).status,
              BoxLargeImageDownsizer::Status::Unreadable);
    EXPECT_TRUE(log.contains("input image not found!"));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before downsize() opens it.
    std::ofstream(dir / "text.jpg") << "not a picture at all";
    EXPECT_EQ(BoxLargeImageDownsizer::downsize(dir / "text.jpg", {}).status,
              BoxLargeImageDownsizer::Status::Unreadable);
    // The explicit length of 16 is needed because the literal holds zero bytes. It covers the
    // 8-byte signature, the 4-byte chunk length and the chunk name, with no header data after it.
    std::ofstream(dir / "cut.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    EXPECT_EQ(BoxLargeImageDownsizer::downsize(dir / "cut.png", {}).status,
              BoxLargeImageDownsizer::Status::Unreadable);
    if (haveConvert()) {
        int status = 0;
        // At 90000 pixels this picture would fit the 1 MB budget unscaled, so the refusal comes
        // from the interlacing and not from the size.
        runCommand("convert -size 300x300 xc:red -interlace PNG '" + (dir / "i.png").string() + "'", &status);
        BoxLargeImageDownsizer::Options options;
        options.budgetMB = 1;
        EXPECT_EQ(BoxLargeImageDownsizer::downsize(dir / "i.png", options).status,
                  BoxLargeImageDownsizer::Status::Unreadable);
    }
}

// A fatal libjpeg error jumps back past the decoder's frames: nothing that
// owns memory may be skipped by the jump. A truncated file is read to its
// end with a warning; a second scan in a one-scan file is fatal when the
// decoder finishes, after every row was read.
TEST(BoxLargeImageDownsizer, DamagedJpegsFailOrEndWithoutLeavingAnythingBehind) {
    Image picture(640, 480, 4);
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            row[x * 4] = static_cast<std::uint8_t>(x);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y);
            row[x * 4 + 2] = 90;
            row[x * 4 + 3] = 255;
        }
    }
    const std::string whole = *picture.encodeJpeg(90);
    // The start-of-scan marker; the headers lie before it and the compressed rows follow its own
    // header.
    const std::size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // The two marker bytes plus the big-endian length, which counts itself: a length of 00 0C
    // gives 2 + 12 = 14 bytes. Without the unsigned casts a byte of 0x80 or more could turn
    // negative.
    const std::size_t scanHeader = 2 + ((static_cast<unsigned char>(whole[scan + 2]) << 8) |
                                        static_cast<unsigned char>(whole[scan + 3]));
    // The second case cuts off these two bytes to insert another scan header, so they must be the
    // end marker.
    ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
    struct Case {
        const char* name;
        std::string bytes;
        BoxLargeImageDownsizer::Status status;
    } cases[] = {
        {"cut.jpg", whole.substr(0, scan + scanHeader + (whole.size() - scan) / 3),
         BoxLargeImageDownsizer::Status::Done},
        {"second-scan.jpg",
         whole.substr(0, whole.size() - 2) + whole.substr(scan, scanHeader) + "\xFF\xD9",
         BoxLargeImageDownsizer::Status::Unreadable},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        BoxLargeImageDownsizer::Options options;
        options.budgetMB = 1;
        auto result = BoxLargeImageDownsizer::downsize(dir / c.name, options);
        EXPECT_EQ(result.status, c.status);
#if defined(__SANITIZE_ADDRESS__)
        // A nonzero result means that leaked memory was found. The recoverable form lets the
        // process go on, so the failure is tied to the case named in the trace.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
}
