// Pictures made to exhaust memory, as a peer may send them: the thumbnail
// of every received picture is made without asking, so each must be
// refused or thumbnailed within a small, fixed amount of memory.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/UIImageThumbnail.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "support/PngWriter.h"
#include "support/TempDir.h"

using platform::Image;
using testing_support::be32;
using testing_support::pngChunk;
using testing_support::pngHead;
using testing_support::runCommand;
using testing_support::ScopedSettings;
using testing_support::streamedPng;
using testing_support::TempDir;

namespace {

constexpr long kBudgetKib = 64 * 1024;

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long peakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Red at both far ends, green in the middle third.
void bands(std::uint32_t x, std::uint32_t, std::uint8_t* rgb) {
    constexpr std::uint32_t kWidth = 1000000;
    bool middle = x > kWidth / 3 && x < 2 * kWidth / 3;
    rgb[0] = middle ? 0 : 255;
    rgb[1] = middle ? 255 : 0;
    rgb[2] = 0;
}

// The thumbnail job's steps for a received file: decode against the box,
// then cover-scale into it.
std::shared_ptr<const Image> thumbnailOf(const std::filesystem::path& file, int width, int height) {
    Image::DecodeOptions options;
    options.coverWidth = width;
    options.coverHeight = height;
    options.maxAspect = UIImageThumbnail::kMaxAspect;
    auto image = Image::decodeFile(file, options);
    if (!image) {
        return nullptr;
    }
    return UIImageThumbnail::thumbnailWithImageWithOutScale(
        std::make_shared<const Image>(std::move(*image)), width, height);
}

// An interlaced RGB PNG written by libpng's own writer.
bool writeInterlacedPng(const std::filesystem::path& path, const Image& image) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height(); ++y) {
        rows.push_back(const_cast<png_bytep>(image.row(y)));
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

TEST(HostilePictureTest, AnExifChunkAnnouncingTwoGigabytesIsNeverAllocated) {
    TempDir dir;
    std::string png = pngHead(1, 1) + be32(0x7FFFFFFF) + "eXIf" + std::string("II*\0\x08\0\0\0", 8);
    ASSERT_EQ(png.size(), 49u);
    ASSERT_TRUE(platform::writeFileAtomically(dir / "exif.png", png));
    resetPeak();
    long before = peakKib();
    EXPECT_FALSE(Image::decodeFile(dir / "exif.png", {}));
    EXPECT_FALSE(Image::decode(png));
    EXPECT_LT(peakKib() - before, kBudgetKib);
    // An honest eXIf chunk still turns the picture.
    std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    std::string plain = *Image(8, 4, 3).encodePng();
    std::string turned = plain.substr(0, 33) + pngChunk("eXIf", tiff) + plain.substr(33);
    auto shown = Image::decode(turned);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width(), 4);
    EXPECT_EQ(shown->height(), 8);
}

TEST(HostilePictureTest, AProgressiveJpegIsCheckedWholeBeforeItIsDecoded) {
    TempDir dir;
    // A real progressive JPEG of 64 x 48, then its frame header made to
    // claim 20000 x 20000.
    std::string ppm = "P6\n64 48\n255\n" + std::string(64 * 48 * 3, '\x80');
    ASSERT_TRUE(platform::writeFileAtomically(dir / "small.ppm", ppm));
    auto small = runCommand("cjpeg -progressive '" + (dir / "small.ppm").string() + "'");
    std::size_t sof = small.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    std::string huge = small;
    huge[sof + 5] = char(20000 >> 8);
    huge[sof + 6] = char(20000 & 255);
    huge[sof + 7] = char(20000 >> 8);
    huge[sof + 8] = char(20000 & 255);
    ASSERT_TRUE(platform::writeFileAtomically(dir / "huge.jpg", huge));
    resetPeak();
    long before = peakKib();
    EXPECT_FALSE(Image::decodeFile(dir / "huge.jpg", {80, 60, 0}));
    EXPECT_FALSE(thumbnailOf(dir / "huge.jpg", 80, 60));
    EXPECT_LT(peakKib() - before, kBudgetKib);

    // The bound counts the whole source of a progressive file, and the
    // decoder's own memory is bounded too; the honest file passes both.
    EXPECT_TRUE(Image::decode(small, {8, 6, 64 * 48}));
    EXPECT_FALSE(Image::decode(small, {8, 6, 64 * 48 - 1}));
    {
        ScopedSettings tight([](platform::Settings& s) { s.codec.imageMaxDecodeBytes = 4096; });
        EXPECT_FALSE(Image::decode(small));
        EXPECT_TRUE(Image::decode(*Image(64, 48, 3).encodeJpeg(80)));  // baseline needs none
    }
}

TEST(HostilePictureTest, AMillionPixelWidePngGivesTheThumbnailOfItsMiddle) {
    TempDir dir;
    std::string png = streamedPng(1000000, 100, bands);
    ASSERT_LT(png.size(), 400u * 1024);
    ASSERT_TRUE(platform::writeFileAtomically(dir / "wide.png", png));
    resetPeak();
    long before = peakKib();
    auto thumb = thumbnailOf(dir / "wide.png", 80, 60);
    EXPECT_LT(peakKib() - before, kBudgetKib);
    ASSERT_TRUE(thumb);
    // Cut to 16:1 around the middle, then covering the box.
    EXPECT_EQ(thumb->height(), 60);
    EXPECT_EQ(thumb->width(), 960);
    for (int x : {0, 480, 959}) {
        const std::uint8_t* p = thumb->row(30) + x * 3;
        EXPECT_LT(p[0], 8) << x;
        EXPECT_GT(p[1], 247) << x;
    }
}

TEST(HostilePictureTest, ExtremeProportionsAreCutToTheirMiddleInMemoryToo) {
    // A tall picture already in memory: grey ends, white middle.
    auto tall = std::make_shared<Image>(10, 5000, 3);
    for (int y = 2000; y < 3000; ++y) {
        std::memset(tall->row(y), 255, tall->stride());
    }
    struct Case {
        double width, height;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {80, 60, 10, 160},   // narrower than the box: the middle, unscaled
        {5, 5, 5, 80},       // covering the box
        {10, 160, 10, 160},  // exactly the middle
    };
    for (const Case& c : cases) {
        auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(tall, c.width, c.height);
        ASSERT_TRUE(thumb) << c.width;
        EXPECT_EQ(thumb->width(), c.expectedWidth) << c.width;
        EXPECT_EQ(thumb->height(), c.expectedHeight) << c.width;
        EXPECT_EQ(thumb->row(0)[0], 255) << c.width;
        EXPECT_EQ(thumb->row(thumb->height() - 1)[0], 255) << c.width;
    }
    // Boxes beyond the pixel bound give nothing.
    ScopedSettings tight([](platform::Settings& s) { s.codec.imageMaxPixels = 1000; });
    EXPECT_FALSE(UIImageThumbnail::thumbnailWithImage(tall, 100, 11));
    EXPECT_TRUE(UIImageThumbnail::thumbnailWithImage(tall, 100, 10));
}

TEST(HostilePictureTest, AnInterlacedPngIsHeldWholeSoTheBoundCountsAllOfIt) {
    TempDir dir;
    Image source(40, 30, 3);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            source.row(y)[x * 3] = static_cast<std::uint8_t>(x * 6);
            source.row(y)[x * 3 + 1] = static_cast<std::uint8_t>(y * 8);
        }
    }
    ASSERT_TRUE(writeInterlacedPng(dir / "i.png", source));
    auto interlaced = Image::decodeFile(dir / "i.png", {});
    ASSERT_TRUE(interlaced);
    EXPECT_EQ(std::memcmp(interlaced->data(), source.data(), source.stride() * 30), 0);
    EXPECT_FALSE(Image::decodeFile(dir / "i.png", {4, 3, 40 * 30 - 1}));
    // Averaged down on reading by a whole factor that still covers the box.
    auto scaled = Image::decodeFile(dir / "i.png", {10, 10, 0});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), 14);  // 40 / 3, rounded up
    EXPECT_EQ(scaled->height(), 10);
    EXPECT_EQ(scaled->sourceWidth(), 40);
    EXPECT_EQ(scaled->sourceHeight(), 30);
    EXPECT_NEAR(scaled->row(5)[3 * 3], (9 + 10 + 11) * 6 / 3, 1);
}
