/*
 * Checks GIF decoding against pictures whose right answer is known beforehand. Most inputs are
 * drawn by ImageMagick into a temporary directory, decoded from a path or from bytes in memory,
 * and then compared by frame count, single pixels and summed delay. Damaged and oversized inputs
 * must make the decode return false. The last test runs the decode that reports through a
 * delegate, which needs the event loop to turn before a result can be seen.
 */
#include "ui/kit/GifDecode.h"

#include <QCoreApplication>
#include <QTest>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/UiTest.h"

using kit::GifDecode;
using testing_support::runCommand;
using testing_support::TempDir;

namespace {

// Asks the shell rather than running the tool: the exit status is zero just when the name resolves
// to a command.
bool haveConvert() {
    int status = 0;
    runCommand("command -v convert >/dev/null 2>&1", &status);
    return status == 0;
}

// Binary mode keeps each byte as stored, which matters because the tests cut the result at exact
// offsets. A file that can't be opened yields an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A GIF made by ImageMagick from the given arguments.
std::filesystem::path makeGif(const TempDir& dir, const std::string& name, const std::string& args) {
    const auto file = dir / name;
    int status = 0;
    // The arguments reach the shell unquoted, so they can hold several options. Error output is
    // merged in so that a failed run prints its reason.
    const std::string out = runCommand("convert " + args + " '" + file.string() + "' 2>&1", &status);
    // An ASSERT can't be used in a function that returns a value, so a failed run still hands back
    // the path and the caller's own assertion has to stop the test.
    EXPECT_EQ(status, 0) << out;
    return file;
}

// Going through fromRgba keeps the alpha, which the QColor constructor taking a QRgb would drop;
// the disposal test depends on it.
QColor at(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.pixel(x, y));
}

class GifDecodeTest : public testing::Test {
protected:
    void SetUp() override {
        uitest::app();
        if (!haveConvert()) {
            GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/setup installs it)";
        }
    }
    // GoogleTest builds a new fixture for each test, so file names need to differ only within one
    // test.
    TempDir dir;
};

TEST_F(GifDecodeTest, FramesAndDelaysAsMade) {
    struct Case {
        std::string args;
        std::vector<QColor> colours;
        // In seconds, while convert counts hundredths. A zero delay is expected to count as 0.1,
        // so the first case gives 0.1 + 0.1 = 0.2; the short delay of 5 stays as it is, giving
        // 0.25 + 0.05 + 1 = 1.3.
        double total;
    } cases[] = {
        {"-delay 10 -size 6x4 xc:red -delay 0 xc:lime", {Qt::red, Qt::green}, 0.2},
        {"-delay 25 -size 6x4 xc:red -delay 5 xc:lime -delay 100 xc:blue",
         {Qt::red, Qt::green, Qt::blue}, 1.3},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto file = makeGif(dir, "frames" + std::to_string(n++) + ".gif", c.args);
        GifDecode decode;
        ASSERT_TRUE(decode.getGIFFileWithFilePath(file));
        ASSERT_EQ(decode.overlayArray().size(), c.colours.size());
        EXPECT_NEAR(decode.total(), c.total, 1e-9);
        for (std::size_t i = 0; i < c.colours.size(); ++i) {
            const QImage& frame = decode.overlayArray()[i];
            EXPECT_EQ(frame.size(), QSize(6, 4));
            EXPECT_EQ(at(frame, 3, 2), c.colours[i]) << "frame " << i;
            EXPECT_EQ(decode.getFrameAsDataAtIndex(i)->substr(0, 6), "GIF89a");
            EXPECT_FALSE(decode.getFrameAsImageAtIndex(i).isNull());
        }
        // The index one past the last frame must give an empty result, not a failure.
        EXPECT_FALSE(decode.getFrameAsDataAtIndex(c.colours.size()));
        EXPECT_TRUE(decode.getFrameAsImageAtIndex(c.colours.size()).isNull());
    }
}

TEST_F(GifDecodeTest, DisposalClearsOrRestoresTheFramesArea) {
    // A red canvas, then a blue 4 x 4 frame at (2, 2) with the disposal
    // under test, then a green 2 x 2 frame at (0, 0).
    struct Case {
        const char* dispose;
        // Blue covers 2 to 5 on both axes and green only 0 to 1, so this pixel shows purely what
        // the disposal left behind.
        QColor underBlue;  // (3, 3) in the third picture
    } cases[] = {{"Background", Qt::transparent}, {"Previous", Qt::red}, {"None", Qt::blue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dispose);
        auto file = makeGif(dir, std::string(c.dispose) + ".gif",
                            std::string("-dispose None -delay 10 -size 8x8 xc:red -dispose ") + c.dispose +
                                " -page 8x8+2+2 -size 4x4 xc:blue -dispose None -page 8x8+0+0 -size 2x2 "
                                "xc:lime");
        GifDecode decode;
        ASSERT_TRUE(decode.getGIFFileWithFilePath(file));
        ASSERT_EQ(decode.overlayArray().size(), 3u);
        const auto& frames = decode.overlayArray();
        EXPECT_EQ(at(frames[0], 3, 3), Qt::red);
        EXPECT_EQ(at(frames[1], 3, 3), Qt::blue);
        EXPECT_EQ(at(frames[1], 7, 7), Qt::red);
        EXPECT_EQ(at(frames[2], 0, 0), Qt::green);
        // Outside the blue frame, so no disposal may touch it.
        EXPECT_EQ(at(frames[2], 7, 7), Qt::red);
        const QColor under = at(frames[2], 3, 3);
        if (c.underBlue == Qt::transparent) {
            EXPECT_EQ(under.alpha(), 0);
        } else {
            EXPECT_EQ(under, c.underBlue);
        }
    }
}

TEST_F(GifDecodeTest, TruncatedFilesShowTheWholeFramesOrFail) {
    auto file = makeGif(dir, "three.gif",
                        "-delay 10 -size 40x30 plasma:fractal -delay 20 xc:lime -delay 30 gradient:red-blue");
    const std::string whole = readAll(file);
    GifDecode full;
    ASSERT_TRUE(full.getGIFData(whole));
    ASSERT_EQ(full.overlayArray().size(), 3u);
    // Cut in the last frame's data: the first two remain.
    GifDecode cut;
    ASSERT_TRUE(cut.getGIFData(std::string_view(whole).substr(0, whole.size() - 20)));
    EXPECT_EQ(cut.overlayArray().size(), 2u);
    EXPECT_TRUE(cut.overlayArray()[1] == full.overlayArray()[1]);
    // Cut before any frame is whole: a failure the caller shows as an icon.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{13}, std::size_t{40}}) {
        GifDecode early;
        EXPECT_FALSE(early.getGIFData(std::string_view(whole).substr(0, size))) << size;
    }
}

TEST_F(GifDecodeTest, OverlargeGifsFailWithALogLine) {
    testing_support::LogCapture log;
    GifDecode decode;
    std::string huge = "GIF89a";
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    huge += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);
    huge += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8) + ";";
    EXPECT_FALSE(decode.getGIFData(huge));
    EXPECT_TRUE(log.contains("GIF refused"));
    auto file = makeGif(dir, "many.gif", "-delay 1 -size 4x4 xc:red xc:lime xc:blue xc:white");
    // Four frames against a limit of three: one too many is enough to be refused. The object must
    // stay in scope during the decode below.
    testing_support::ScopedSettings few([](platform::Settings& s) { s.codec.gifMaxFrames = 3; });
    EXPECT_FALSE(decode.getGIFFileWithFilePath(file));
}

struct Recorder : kit::GifDecodeDelegate {
    std::vector<QImage> frames;
    double delay = -1;
    int calls = 0;
    void GifFrameArrayRet(const std::vector<QImage>& f, double d) override {
        // Copies the frames, so they can still be checked after the call returns.
        frames = f;
        delay = d;
        ++calls;
    }
};

TEST_F(GifDecodeTest, WorkerReportsOnTheMainThreadUnlessStopped) {
    auto file = makeGif(dir, "two.gif", "-delay 10 -size 6x4 xc:red -delay 0 xc:lime");
    Recorder recorder;
    {
        GifDecode decode;
        decode.getAnimationForGifAtUrl(file, &recorder);
        // A bound for a loaded machine, not a speed goal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.calls > 0; }, 60000));
        ASSERT_EQ(recorder.calls, 1);
        EXPECT_EQ(recorder.frames.size(), 2u);
        EXPECT_NEAR(recorder.delay, 0.2, 1e-9);
        EXPECT_EQ(decode.overlayArray().size(), 2u);
    }
    Recorder stopped;
    {
        GifDecode decode;
        decode.getAnimationForGifAtUrl(file, &stopped);
        decode.stopDecode();
    }
    // Gives a report still queued after the stop its chance to arrive; without this the zero count
    // would prove little. The recorder is declared outside the block so that it outlives the
    // decoder.
    QCoreApplication::processEvents();
    EXPECT_EQ(stopped.calls, 0);
}

}  // namespace
