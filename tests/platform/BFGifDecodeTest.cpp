/*
 * Checks how a GIF is split into one record per graphic control extension, each with its delay,
 * disposal, area and a small GIF document of its own. The helpers at the top assemble files from
 * single blocks, so a test can foretell the exact bytes of a record and cut a file at a known
 * place. The later tests cover damaged files, the limits taken from the settings, and cancelling.
 */
#include "platform/BFGifDecode.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

using platform::AnimatedGifFrame;
using platform::BFGifDecode;
using testing_support::LogCapture;
using testing_support::ScopedSettings;

namespace {

// GIF stores numbers with the low byte first: 300 becomes 0x2C, 0x01.
std::string le16(int v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// A GIF written byte by byte: a logical screen with a two-colour global
// table, then what the caller appends.
std::string gifHead(int width, int height, const std::string& version = "GIF89a") {
    // The lengths are passed explicitly because the pieces contain zero bytes, at which a plain
    // literal would end. The head takes 19 bytes: 6 for the version, 7 for the screen and 6 for
    // the table.
    return version + le16(width) + le16(height) + std::string("\x80\x00\x00", 3) +
           std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
}

std::string control(int disposal, int delay) {
    // The disposal method sits above the two lowest bits of its byte, so 2 is written as 0x08.
    return std::string("\x21\xF9\x04", 3) + char(disposal << 2) + le16(delay) +
           std::string("\x00\x00", 2);
}

// A 1 x 1 image at (left, top) of colour 0: LZW code size 2, one sub-block.
std::string image(int left, int top) {
    return "," + le16(left) + le16(top) + le16(1) + le16(1) + std::string("\x00", 1) +
           std::string("\x02\x02\x44\x01\x00", 5);
}

}  // namespace

TEST(BFGifDecode, SignatureAndShortData) {
    EXPECT_TRUE(BFGifDecode::isGifImage("GIF89a"));
    EXPECT_TRUE(BFGifDecode::isGifImage("GIF87a"));
    EXPECT_FALSE(BFGifDecode::isGifImage("GIF"));
    EXPECT_FALSE(BFGifDecode::isGifImage("\x89PNG"));
    EXPECT_FALSE(BFGifDecode::getGifFrames("GIF"));
    EXPECT_FALSE(BFGifDecode::getGifFrames("PNG89a........"));
    // No graphic control extension: no frame record.
    EXPECT_FALSE(BFGifDecode::getGifFrames(gifHead(1, 1) + image(0, 0) + ";"));
}

// Two frames with different values show that nothing carries over: the second has delay 0,
// disposal 3 and its own left edge.
TEST(BFGifDecode, RecordsHoldStandaloneDocumentsWithDelayDisposalAndArea) {
    const std::string gif = gifHead(4, 3, "GIF87a") + control(2, 10) + image(1, 2) +
                            control(3, 0) + image(3, 0) + ";";
    auto result = BFGifDecode::getGifFrames(gif);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->screenWidth, 4);
    EXPECT_EQ(result->screenHeight, 3);
    ASSERT_EQ(result->frames.size(), 2u);
    const AnimatedGifFrame& first = result->frames[0];
    EXPECT_EQ(first.delay, 10);
    EXPECT_EQ(first.disposalMethod, 2);
    EXPECT_EQ(first.area.left, 1);
    EXPECT_EQ(first.area.top, 2);
    EXPECT_EQ(first.area.width, 1);
    EXPECT_EQ(first.area.height, 1);
    EXPECT_EQ(first.header, control(2, 10));
    // "GIF89a" even from a GIF87a file, the screen, the global table, the
    // control extension, the descriptor, the image data and the trailer.
    const std::string expected = "GIF89a" + le16(4) + le16(3) + std::string("\x80\x00\x00", 3) +
                                 std::string("\x00\x00\x00\xFF\xFF\xFF", 6) + control(2, 10) +
                                 image(1, 2) + ";";
    EXPECT_EQ(first.data, expected);
    EXPECT_EQ(result->frames[1].delay, 0);
    EXPECT_EQ(result->frames[1].disposalMethod, 3);
    EXPECT_EQ(result->frames[1].area.left, 3);
}

TEST(BFGifDecode, ApplicationExtensionEndsAtItsFirstZeroByte) {
    // The loop count 0 holds zero bytes: the scan ends at the first, and
    // the walk passes over the rest up to the next introducer.
    const std::string netscape = std::string("\x21\xFF\x0B", 3) + "NETSCAPE2.0" +
                                 std::string("\x03\x01\x00\x00\x00", 5);
    auto result = BFGifDecode::getGifFrames(gifHead(2, 2) + netscape + control(0, 7) +
                                            image(0, 0) + ";");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->frames.size(), 1u);
    EXPECT_EQ(result->frames[0].delay, 7);
    EXPECT_FALSE(result->frames[0].data.empty());
}

TEST(BFGifDecode, TruncatedFilesKeepWhatWasWhole) {
    const std::string whole = gifHead(2, 2) + control(1, 5) + image(0, 0) + control(1, 6) +
                              image(1, 1) + ";";
    // The offset of the second image: the file has 66 bytes, and taking off the image's 15 and the
    // trailer's 1 gives 50.
    const std::size_t secondImage = whole.size() - image(1, 1).size() - 1;
    struct Case {
        std::size_t size;
        std::size_t frames;
        bool secondHasData;
    } cases[] = {
        {13, 0, false},                   // the screen only
        {whole.size() - 3, 2, false},     // the second image's data cut off
        {secondImage + 4, 2, false},      // the second descriptor cut off
        {whole.size() - 1, 2, true},      // only the trailer missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto result = BFGifDecode::getGifFrames(std::string_view(whole).substr(0, c.size));
        if (c.frames == 0) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        ASSERT_EQ(result->frames.size(), c.frames);
        EXPECT_FALSE(result->frames[0].data.empty());
        EXPECT_EQ(!result->frames[1].data.empty(), c.secondHasData);
    }
}

TEST(BFGifDecode, HugeCanvasAndFrameFloodsAreRefusedWithALogLine) {
    LogCapture log;
    // 65535 x 65535 is over four thousand million pixels, so the refusal must come from the
    // declared size, before memory is taken for it.
    EXPECT_FALSE(BFGifDecode::getGifFrames(gifHead(65535, 65535) + control(0, 1) + image(0, 0) + ";"));
    EXPECT_TRUE(log.contains("GIF refused"));

    std::string flood = gifHead(1, 1);
    for (int i = 0; i < 100000; ++i) {
        flood += control(0, 1) + image(0, 0);
    }
    flood += ";";
    // Without this the line from the first refusal would satisfy the check below.
    log.clear();
    EXPECT_FALSE(BFGifDecode::getGifFrames(flood));
    EXPECT_TRUE(log.contains("GIF refused"));

    // The bounds are settings.
    const std::string three = gifHead(100, 100) + control(0, 1) + image(0, 0) + control(0, 1) +
                              image(0, 0) + control(0, 1) + image(0, 0) + ";";
    // Accepted under the fixture-free defaults, so the refusals below come from the one limit each
    // block lowers.
    EXPECT_TRUE(BFGifDecode::getGifFrames(three));
    {
        ScopedSettings frames([](platform::Settings& s) { s.codec.gifMaxFrames = 2; });
        EXPECT_FALSE(BFGifDecode::getGifFrames(three));
    }
    {
        // A frame counts as 100 x 100 x 4 = 40000 bytes. The limit of 80000 has room for two, and
        // the three need 120000.
        ScopedSettings bytes([](platform::Settings& s) { s.codec.gifMaxDecodedBytes = 100 * 100 * 4 * 2; });
        EXPECT_FALSE(BFGifDecode::getGifFrames(three));
    }
    {
        // One pixel below the canvas of 10000, so the limit is tested right at its edge.
        ScopedSettings canvas([](platform::Settings& s) { s.codec.gifMaxCanvasPixels = 9999; });
        EXPECT_FALSE(BFGifDecode::getGifFrames(three));
    }
}

TEST(BFGifDecode, CancelStopsTheWalk) {
    // Set before the call, so the walk has to look at the flag even for a single frame. A
    // cancelled call returns nothing, not the frames found so far.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(BFGifDecode::getGifFrames(gifHead(1, 1) + control(0, 1) + image(0, 0) + ";", &cancel));
}
