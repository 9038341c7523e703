/*
 * Checks that Image's encoders, decoders and resizer agree with programs that share none of its
 * code: djpeg and cjpeg for JPEG, and a small Python script for PNG. The fixture writes that
 * script into a temporary folder, and tests pass pictures to the tools as files there. PNG results
 * must match byte for byte, while JPEG, which loses detail, is held to a mean difference or a
 * colour tolerance. Later tests cover turning by EXIF, scaling, refusal of bad input and peak
 * memory. They need python3, djpeg, cjpeg and Linux's /proc.
 */
#include "platform/Image.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "support/TempDir.h"

using platform::Image;
using testing_support::runCommand;
using testing_support::TempDir;

namespace {

// A PNG reader and writer in Python (zlib and struct only), independent of
// libpng: "decode IN OUT" writes width, height, channels and raw pixels;
// "encode RAW W H C OUT" writes a PNG of raw pixels with filter 0.
constexpr const char* kPngTool = R"(import struct, sys, zlib
def decode(src, dst):
    data = open(src, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    at, idat, head = 8, b'', None
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        assert zlib.crc32(kind + body) == struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0]
        if kind == b'IHDR': head = struct.unpack('>IIBBBBB', body)
        if kind == b'IDAT': idat += body
        at += 12 + n
    w, h, depth, ctype, _, _, interlace = head
    assert depth == 8 and interlace == 0 and ctype in (2, 6)
    c = 3 if ctype == 2 else 4
    raw, out, prev, stride = zlib.decompress(idat), bytearray(), bytearray(w * c), w * c
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - c] if i >= c else 0
            b = prev[i]
            d = prev[i - c] if i >= c else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - d
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - d)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else d)) & 255
        out += line
        prev = line
    open(dst, 'wb').write(struct.pack('<III', w, h, c) + bytes(out))
def encode(src, w, h, c, dst):
    raw = open(src, 'rb').read()
    rows = b''.join(b'\0' + raw[y * w * c:(y + 1) * w * c] for y in range(h))
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    head = struct.pack('>IIBBBBB', w, h, 8, 2 if c == 3 else 6, 0, 0, 0)
    open(dst, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) +
                          chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
if sys.argv[1] == 'decode': decode(sys.argv[2], sys.argv[3])
else: encode(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
)";

class ImageTest : public testing::Test {
protected:
    // The stream is a temporary, so the script is flushed and closed when this statement ends,
    // before a test can run it.
    void SetUp() override { std::ofstream(dir / "png.py") << kPngTool; }

    // Runs the script with arguments the caller has already quoted for the shell. The check is an
    // EXPECT because a fatal ASSERT can't be used in a function that returns a value; a failing
    // run is therefore reported and the test goes on.
    std::string python(const std::string& args) {
        // Starts as a failure, so a status that is never filled in doesn't pass for success.
        int status = -1;
        std::string out =
            runCommand("python3 '" + (dir / "png.py").string() + "' " + args, &status);
        EXPECT_EQ(status, 0) << args;
        return out;
    }

    std::string path(const char* name) { return (dir / name).string(); }

    // googletest builds a new fixture object for each test, so tests reuse names such as a.ppm
    // without meeting each other's files.
    TempDir dir;
};

// Smooth colours with a sharp edge: a picture, not noise.
Image picture(int width, int height, int channels) {
    Image image(width, height, channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.row(y) + x * channels;
            // Runs from 0 at the left to 255 at the right: with width 123, x = 61 gives 255 * 61 /
            // 122 = 127. The max() keeps a one-pixel-wide picture from dividing by zero.
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(width - 1, 1));
            p[1] = static_cast<std::uint8_t>(255 * y / std::max(height - 1, 1));
            // The sharp edge stands a third of the way across, between x = 40 and x = 41 for width
            // 123.
            p[2] = x < width / 3 ? 40 : 220;
            if (channels == 4) {
                // The pixel at 0,0 has alpha 0 but blue 40, so an encoder that dropped the colour
                // of clear pixels would fail the exact PNG comparison.
                p[3] = static_cast<std::uint8_t>((x + y) % 256);
            }
        }
    }
    return image;
}

// Mean absolute difference per byte, not per pixel. The loop runs over raw, so the image must hold
// at least as many bytes, laid out with no padding between rows.
double meanDifference(const Image& a, const std::string& raw) {
    double sum = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Plain char may be signed, in which case a byte of 200 would count as -56 without the
        // cast.
        sum += std::abs(a.data()[i] - static_cast<unsigned char>(raw[i]));
    }
    return raw.empty() ? 0 : sum / static_cast<double>(raw.size());
}

// Reads a binary PPM (P6, maxval 255): width, height and the pixels.
std::tuple<int, int, std::string> readPpm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    // The sizes stay 0 when the header can't be parsed, for example when the tool printed nothing,
    // so the caller's size checks fail.
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace byte parts the header from the pixels. Skipping whitespace in general
    // would also eat first pixels that happen to be 0x20 or 0x0A.
    in.get();
    std::string pixels(std::istreambuf_iterator<char>(in), {});
    return {w, h, pixels};
}

std::string ppm(const Image& image) {
    std::string out =
        "P6\n" + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n255\n";
    // P6 has three bytes per pixel and no row padding, so this fits only three-channel images
    // whose stride is width * 3.
    out.append(reinterpret_cast<const char*>(image.data()), image.stride() * image.height());
    return out;
}

// Our JPEG with an EXIF block holding the orientation tag after SOI.
std::string withOrientation(const std::string& jpeg, int orientation, bool bigEndian) {
    // Writes a 16-bit number in the chosen byte order: 0x0112 becomes 01 12 in big endian and 12
    // 01 in little endian.
    auto u16 = [&](unsigned v) {
        return bigEndian ? std::string{char(v >> 8), char(v & 255)}
                         : std::string{char(v & 255), char(v >> 8)};
    };
    // The upper half is written as zero, so this holds only for values below 65536.
    auto u32 = [&](unsigned v) { return bigEndian ? u16(0) + u16(v) : u16(v) + u16(0); };
    // A TIFF header whose directory starts at offset 8 and has two entries of 12 bytes. Both
    // values fit the entry's own four-byte field: "Cam" with its NUL fills it, and the 16-bit
    // orientation comes first in it, followed by two bytes of padding. The last u32(0) says that
    // no further directory follows.
    std::string tiff = std::string(bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(2) +
                       u16(0x010F) + u16(2) + u32(4) + "Cam" + std::string(1, '\0') +  // make
                       u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(orientation)) +
                       u16(0) + u32(0);
    std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here the TIFF part has
    // 38 bytes and the payload 44, so the length is 46, written as 00 2E.
    std::size_t length = payload.size() + 2;
    std::string segment =
        std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 255) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST_F(ImageTest, OurJpegAndPngAreReadByIndependentDecoders) {
    // Neither side is a multiple of 8, so the JPEG has partly filled blocks at its right and
    // bottom edges, which must be cut off again on reading.
    Image rgb = picture(123, 77, 3);
    auto jpeg = rgb.encodeJpeg(92);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(platform::writeFileAtomically(path("a.jpg"), *jpeg));
    auto [w, h, pixels] = readPpm(runCommand("djpeg -ppm '" + path("a.jpg") + "'"));
    EXPECT_EQ(w, 123);
    EXPECT_EQ(h, 77);
    // Fatal on purpose: meanDifference() trusts the size of the pixels it is given and would read
    // past the image if there were too many.
    ASSERT_EQ(pixels.size(), rgb.stride() * 77);
    EXPECT_LT(meanDifference(rgb, pixels), 3.0);

    for (int channels : {3, 4}) {
        Image image = picture(50, 31, channels);
        auto png = image.encodePng();
        ASSERT_TRUE(png);
        ASSERT_TRUE(platform::writeFileAtomically(path("a.png"), *png));
        python("decode '" + path("a.png") + "' '" + path("a.raw") + "'");
        std::string raw = *platform::readFile(path("a.raw"));
        ASSERT_GE(raw.size(), 12u);
        // The script writes little-endian 32-bit numbers: 50 is 0x32 and 31 is 0x1f. The explicit
        // length keeps the NUL bytes, at the first of which the literal would otherwise end.
        std::string header = std::string("\x32\0\0\0\x1f\0\0\0", 8);
        header += std::string{char(channels), 0, 0, 0};
        EXPECT_EQ(raw.substr(0, 12), header);
        EXPECT_EQ(raw.substr(12), std::string(reinterpret_cast<const char*>(image.data()),
                                              image.stride() * image.height()))
            << channels;
    }
}

TEST_F(ImageTest, ReadsJpegAndPngOfIndependentEncoders) {
    Image rgb = picture(96, 64, 3);
    ASSERT_TRUE(platform::writeFileAtomically(path("a.ppm"), ppm(rgb)));
    runCommand("cjpeg -quality 95 '" + path("a.ppm") + "' > '" + path("c.jpg") + "'");
    auto decoded = Image::decodeFile(path("c.jpg"), {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 96);
    EXPECT_EQ(decoded->height(), 64);
    EXPECT_LT(meanDifference(*decoded, std::string(reinterpret_cast<const char*>(rgb.data()),
                                                   rgb.stride() * 64)),
              3.0);

    // A JPEG with a single grey component must still come out with three channels.
    runCommand("cjpeg -grayscale '" + path("a.ppm") + "' > '" + path("g.jpg") + "'");
    auto gray = Image::decodeFile(path("g.jpg"), {});
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->channels(), 3);
    // Bytes 30, 31 and 32 of the row are the red, green and blue of the pixel at x = 10, which
    // must be equal in a grey picture.
    EXPECT_EQ(gray->row(10)[30], gray->row(10)[31]);
    EXPECT_EQ(gray->row(10)[30], gray->row(10)[32]);

    for (int channels : {3, 4}) {
        Image image = picture(40, 25, channels);
        ASSERT_TRUE(platform::writeFileAtomically(
            path("in.raw"), std::string(reinterpret_cast<const char*>(image.data()),
                                        image.stride() * image.height())));
        python("encode '" + path("in.raw") + "' 40 25 " + std::to_string(channels) + " '" +
               path("p.png") + "'");
        auto read = Image::decodeFile(path("p.png"), {});
        ASSERT_TRUE(read);
        EXPECT_EQ(read->channels(), channels);
        // PNG loses nothing, so the pixels must be identical, alpha and the colour under clear
        // pixels included.
        EXPECT_EQ(std::memcmp(read->data(), image.data(), image.stride() * 25), 0) << channels;
    }
}

TEST_F(ImageTest, ExifOrientationTurnsThePicture) {
    // Stored corners: red top left, green top right, blue bottom left,
    // white bottom right. The table says where each lands when shown.
    const int W = 32, H = 16;
    // Width and height differ so that a quarter turn shows in the size as well as in the colours.
    Image stored(W, H, 3);
    const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The comparisons count as 0 or 1, which numbers the quarters row by row: x = 20, y =
            // 3 gives 0 * 2 + 1, green.
            const std::uint8_t* c = colours[(y >= H / 2) * 2 + (x >= W / 2)];
            std::memcpy(stored.row(y) + x * 3, c, 3);
        }
    }
    // Must keep the order of the rows in colours, since near() uses these values as indices into
    // it.
    enum { R, G, B, Wh };
    struct Case {
        int orientation;
        int topLeft, topRight, bottomLeft, bottomRight;
    };
    // In orientation 6, for example, the stored bottom left (blue) is shown at the top left and
    // the stored top left (red) at the top right, a quarter turn clockwise. 0 and 9 lie outside
    // the defined range of 1 to 8 and must leave the picture as stored.
    const Case cases[] = {
        {1, R, G, B, Wh}, {2, G, R, Wh, B}, {3, Wh, B, G, R}, {4, B, Wh, R, G}, {5, R, B, G, Wh},
        {6, B, R, Wh, G}, {7, Wh, G, B, R}, {8, G, Wh, R, B}, {0, R, G, B, Wh}, {9, R, G, B, Wh},
    };
    std::string jpeg = *stored.encodeJpeg(95);
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            auto shown = Image::decode(withOrientation(jpeg, c.orientation, bigEndian));
            ASSERT_TRUE(shown);
            // Orientations 5 to 8 swap the axes, so 32 x 16 is shown as 16 x 32.
            bool turned = c.orientation >= 5 && c.orientation <= 8;
            EXPECT_EQ(shown->width(), turned ? H : W) << c.orientation;
            EXPECT_EQ(shown->height(), turned ? W : H) << c.orientation;
            // JPEG shifts colours a little, hence the tolerance of 40. It can't confuse two
            // corners, because any two of the four colours differ by 255 in at least one channel.
            auto near = [&](int x, int y, int colour) {
                const std::uint8_t* p = shown->row(y) + x * 3;
                for (int k = 0; k < 3; ++k) {
                    if (std::abs(p[k] - colours[colour][k]) > 40) {
                        return false;
                    }
                }
                return true;
            };
            int w = shown->width(), h = shown->height();
            EXPECT_TRUE(near(1, 1, c.topLeft)) << c.orientation;
            EXPECT_TRUE(near(w - 2, 1, c.topRight)) << c.orientation;
            EXPECT_TRUE(near(1, h - 2, c.bottomLeft)) << c.orientation;
            EXPECT_TRUE(near(w - 2, h - 2, c.bottomRight)) << c.orientation;
        }
    }
}

TEST_F(ImageTest, AreaAveragingWhenShrinkingAndLinearWhenGrowing) {
    // Builds a one-row grey picture from its values; memset writes the same value to all three
    // channels, so later checks need to look at only one.
    auto line = [](std::initializer_list<int> values) {
        Image image(static_cast<int>(values.size()), 1, 3);
        int i = 0;
        for (int v : values) {
            std::memset(image.row(0) + i * 3, v, 3);
            ++i;
        }
        return image;
    };
    struct Case {
        const char* what;
        Image source;
        int width;
        std::vector<int> expected;
    };
    // Shrinking weighs source pixels by the area covered: from three to two, each result spans 1.5
    // pixels, so the first is (0 * 1 + 90 * 0.5) / 1.5 = 30. Growing interpolates between pixel
    // centres: doubling puts the four results at -0.25, 0.25, 0.75 and 1.25 in the source. The
    // outer two are held to the end pixels, and the inner two give 50 and 150.
    const Case cases[] = {
        {"halving averages pairs", line({0, 100, 200, 40}), 2, {50, 120}},
        {"three to two weighs the shared pixel by half", line({0, 90, 180}), 2, {30, 150}},
        {"three to one", line({0, 90, 180}), 1, {90}},
        {"doubling interpolates between centres", line({0, 200}), 4, {0, 50, 150, 200}},
        {"one pixel grows flat", line({77}), 3, {77, 77, 77}},
    };
    for (const Case& c : cases) {
        Image out = c.source.resized(c.width, 1);
        ASSERT_EQ(out.width(), c.width) << c.what;
        for (int x = 0; x < c.width; ++x) {
            EXPECT_NEAR(out.row(0)[x * 3], c.expected[static_cast<std::size_t>(x)], 1)
                << c.what << " at " << x;
        }
    }
    // A one-pixel checkerboard shrinks to even grey, in both directions.
    Image board(64, 48, 3);
    // Each result row covers exactly four source rows, in which every column has two white and two
    // black pixels. The average is therefore 127.5 even though 64 columns don't divide evenly by
    // 10.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::memset(board.row(y) + x * 3, (x + y) % 2 ? 255 : 0, 3);
        }
    }
    Image grey = board.resized(10, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_NEAR(grey.row(y)[x * 3], 128, 2) << x << "," << y;
        }
    }
    // Clear pixels do not darken their opaque neighbours.
    Image edge(2, 1, 4);
    // Only the first pixel is set. The second stays as the constructor left it, and the expected
    // alpha of about 128 holds only if that is fully clear.
    const std::uint8_t red[4] = {255, 0, 0, 255};
    std::memcpy(edge.row(0), red, 4);
    Image half = edge.resized(1, 1);
    // Colour must be weighted by alpha: (255 * 255 + 0 * 0) / 255 = 255. A plain average of the
    // two reds would give about 128, a dark fringe.
    EXPECT_EQ(half.row(0)[0], 255);
    EXPECT_NEAR(half.row(0)[3], 128, 1);
}

TEST_F(ImageTest, JpegIsScaledOnDecodeOnlyAsFarAsTheBoxAllows) {
    std::string jpeg = *picture(1600, 1200, 3).encodeJpeg(80);
    struct Case {
        int coverWidth, coverHeight;
        int width, height;
    };
    // The expected sizes are eighths of the original, the smallest that still covers the box on
    // both sides. A width of 200 is met by 1/8, but 201 needs 2/8, which is 400 x 300; 1000 x 100
    // gives 5/8, which is 1000 x 750. The scale stops at 1/8, so a box of 100 x 10 still yields
    // 200 x 150. A box of 0 x 0 asks for no scaling.
    const Case cases[] = {
        {0, 0, 1600, 1200},  {200, 150, 200, 150},     {201, 150, 400, 300},
        {100, 10, 200, 150}, {1600, 1200, 1600, 1200}, {1000, 100, 1000, 750},
    };
    for (const Case& c : cases) {
        auto image = Image::decode(jpeg, {c.coverWidth, c.coverHeight, 0});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width) << c.coverWidth << "x" << c.coverHeight;
        EXPECT_EQ(image->height(), c.height) << c.coverWidth << "x" << c.coverHeight;
    }
    // The box is in shown orientation: a photo turned on its side.
    auto turned = Image::decode(withOrientation(jpeg, 6, false), {150, 200, 0});
    // Stored as 1600 x 1200 and shown as 1200 x 1600, so 1/8 gives exactly 150 x 200. Held against
    // the stored sides, the box would have needed 2/8, because 150 rows don't cover 200.
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 150);
    EXPECT_EQ(turned->height(), 200);
}

TEST_F(ImageTest, RefusesOversizedDamagedAndUnknownPictures) {
    std::string jpeg = *picture(400, 300, 3).encodeJpeg(80);
    std::string png = *picture(400, 300, 3).encodePng();
    // The third number limits the pixels: 120000 are too many for 119999, while a limit of exactly
    // 120000 is met further down. For a JPEG the size after scaling counts, so the 100 x 75 box
    // below leaves only 7500.
    EXPECT_EQ(Image::decode(jpeg, {0, 0, 400 * 300 - 1}), std::nullopt);
    EXPECT_TRUE(Image::decode(jpeg, {100, 75, 400 * 300 - 1}));  // scaled on decode first
    EXPECT_EQ(Image::decode(png, {0, 0, 400 * 300 - 1}), std::nullopt);
    EXPECT_TRUE(Image::decode(png, {0, 0, 400 * 300}));
    EXPECT_EQ(Image::decode("GIF89a..."), std::nullopt);
    EXPECT_EQ(Image::decode(""), std::nullopt);
    // A picture that breaks off is refused as a whole, not returned with its missing part blank.
    EXPECT_EQ(Image::decode(png.substr(0, png.size() / 2)), std::nullopt);
    EXPECT_EQ(Image::decode(jpeg.substr(0, 200)), std::nullopt);
    std::string scrambled = jpeg;
    // Starts at 2 so that the two bytes marking a JPEG stay, and the damage reaches the JPEG
    // decoder instead of being turned away as an unknown format.
    for (std::size_t i = 2; i < 600; i += 7) {
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    }
    (void)Image::decode(scrambled);  // may fail or not, but safely
}

// Peak resident memory of this test process in KiB; resetPeak() starts it
// again from what is resident now.
void resetPeak() {
    // The temporary stream closes at the end of the statement, so the kernel has received the
    // write before the caller reads the new peak.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Reads the VmHWM line, whose number follows the six characters of its label; atol skips the
// blanks before it and stops at the unit.
long peakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

TEST_F(ImageTest, AFileIsReadOnlyAsFarAsItsPictureGoes) {
    // Received files of any size and kind come here for their thumbnails:
    // a file that is no picture, and whatever follows a picture's end, is
    // never read into memory. Each file is made 1 GiB long (sparse).
    constexpr std::uintmax_t kLong = 1ull << 30;
    Image rgb = picture(48, 32, 3);
    ASSERT_TRUE(platform::writeFileAtomically(path("a.ppm"), ppm(rgb)));
    runCommand("cjpeg '" + path("a.ppm") + "' > '" + path("long.jpg") + "'");
    ASSERT_TRUE(platform::writeFileAtomically(path("long.png"), *rgb.encodePng()));
    ASSERT_TRUE(platform::writeFileAtomically(path("long.bin"), "not a picture at all"));
    struct Case {
        const char* name;
        bool picture;
    } cases[] = {{"long.jpg", true}, {"long.png", true}, {"long.bin", false}};
    for (const auto& c : cases) {
        // The added gigabyte reads as zero bytes but takes up almost no disk space.
        std::filesystem::resize_file(path(c.name), kLong);
        resetPeak();
        // Taken after the reset, so that the peak of an earlier round can't hide what this decode
        // uses.
        long before = peakKib();
        auto decoded = Image::decodeFile(path(c.name), {});
        // 64 * 1024 KiB is 64 MiB, ample for a 48 x 32 picture yet a sixteenth of what reading the
        // whole file would take.
        EXPECT_LT(peakKib() - before, 64 * 1024) << c.name;
        ASSERT_EQ(decoded.has_value(), c.picture) << c.name;
        if (c.picture) {
            EXPECT_EQ(decoded->width(), 48) << c.name;
            EXPECT_EQ(decoded->height(), 32) << c.name;
        }
    }
}

}  // namespace
