/*
 * Exercises ThumbnailGetter on real files: each test writes a picture into a temporary folder,
 * queues a job, waits, then decodes the result and compares its size or the reported code. Jobs
 * run away from the test's thread, so a result may be read only after a wait. The fixture gives
 * two: one polls for a file, the other queues a marker job behind the earlier ones and waits for
 * that. The last tests cover the listener's thread and code, and makers bound to a caller's loop.
 */
#include "peer/task/ThumbnailGetter.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FileUtil.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;
using platform::Image;
using platform::RunLoop;
using testing_support::TempDir;

namespace {

// A picture file of the given size; a gradient, so that scaling has
// something to average.
std::string writePicture(const TempDir& dir, const std::string& name, int width, int height,
                         bool png = false) {
    Image image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.row(y) + x * 3;
            // Dividing by the width keeps the value in a byte: the last column of a 1000 pixel row
            // gives 999 * 255 / 1000 = 254.
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = 128;
        }
    }
    auto bytes = png ? image.encodePng() : image.encodeJpeg(90);
    std::string path = (dir / name).string();
    // An expectation that lets the test go on, since gtest's fatal assertions can't be used in a
    // function that returns a value. A failed encode stops at the first operand, so empty bytes
    // are never dereferenced.
    EXPECT_TRUE(bytes && platform::writeFileAtomically(path, *bytes));
    return path;
}

// Checks the two leading JPEG bytes before decoding, so a thumbnail in another format yields
// nullopt instead of a size. nullopt never equals an expected pair, so a missing or undecodable
// file fails the comparison too.
std::optional<std::pair<int, int>> jpegSize(const std::string& path) {
    auto bytes = platform::readFile(path);
    if (!bytes || bytes->substr(0, 2) != "\xFF\xD8") {
        return std::nullopt;  // not a JPEG
    }
    auto image = Image::decode(*bytes);
    if (!image)
        return std::nullopt;
    return std::make_pair(image->width(), image->height());
}

// The maker on a worker loop of the test's own, as the shell hands it the
// cloud client's worker.
class ThumbnailGetterTest : public ::testing::Test {
protected:
    ThumbnailGetterTest() : getter(nullptr) {}
    bool waitForFile(const std::string& path) {
        return RunLoop::current().runUntil([&] { return std::filesystem::exists(path); }, 10s);
    }
    // Jobs run in order: once a later job's file exists, earlier ones are done.
    void drain() {
        std::string marker = (dir / "marker.jpg").string();
        // Without this, a second call in the same test would find the old marker and return at
        // once.
        std::filesystem::remove(marker);
        getter.thumbnailWithLocalPath(writePicture(dir, "m.jpg", 10, 10), marker, ThumbSize{1, 1});
        ASSERT_TRUE(waitForFile(marker));
    }
    // Declared before the getter, and so destroyed after it.
    TempDir dir;
    ThumbnailGetter getter;
};

TEST_F(ThumbnailGetterTest, CoverThumbnailsKeepProportionsAndNeverEnlarge) {
    struct Case {
        int width, height;
        ThumbSize target;
        int expectedWidth, expectedHeight;
        bool png;
    };
    // The larger of the two ratios sets the scale, so the target is covered: for 1000x500,
    // max(80/1000, 60/500) = 0.12 gives 120x60. For 600x800 the width decides, and 800 * 80 / 600
    // = 106.7 rounds to 107.
    const Case cases[] = {
        {1000, 500, {80, 60}, 120, 60, false},
        {600, 800, {80, 60}, 80, 107, false},
        {70, 500, {80, 60}, 70, 500, false},  // narrower than the target: its own size
        {640, 480, {80, 60}, 80, 60, true},   // a PNG comes out as JPEG
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string source = writePicture(dir, "p" + std::to_string(i) + (c.png ? ".png" : ".jpg"),
                                          c.width, c.height, c.png);
        std::string thumb = (dir / ("t" + std::to_string(i++) + ".jpg")).string();
        getter.thumbnailWithLocalPath(source, thumb, c.target);
        ASSERT_TRUE(waitForFile(thumb));
        // The file's existence alone doesn't show that its job has finished; the marker behind it
        // does.
        drain();
        EXPECT_EQ(jpegSize(thumb), std::make_pair(c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height;
    }
}

TEST_F(ThumbnailGetterTest, FixedWidthThumbnailsIgnoreTheHeight) {
    std::string wide = writePicture(dir, "wide.jpg", 640, 480);
    std::string narrow = writePicture(dir, "narrow.jpg", 300, 900);
    std::string tall = writePicture(dir, "tall.jpg", 640, 2000);
    // The last argument is a plain int here, not a ThumbSize; 1 and 7 are both expected to give a
    // width of 320.
    getter.thumbnailWithLocalPath(wide, (dir / "w.jpg").string(), 1);
    getter.thumbnailWithLocalPath(narrow, (dir / "n.jpg").string(), 1);
    getter.thumbnailWithLocalPath(tall, (dir / "t.jpg").string(), 7);
    drain();
    EXPECT_EQ(jpegSize((dir / "w.jpg").string()), std::make_pair(320, 240));
    EXPECT_EQ(jpegSize((dir / "n.jpg").string()), std::make_pair(300, 900));
    // Half the width means half the height: 2000 becomes 1000, with no upper bound applied.
    EXPECT_EQ(jpegSize((dir / "t.jpg").string()), std::make_pair(320, 1000));
}

TEST_F(ThumbnailGetterTest, FoldersAreMadeAndOldThumbnailsReplaced) {
    std::string source = writePicture(dir, "p.jpg", 400, 300);
    std::string thumb = (dir / "deep" / "er" / "thumb").string();
    getter.thumbnailWithLocalPath(source, thumb);
    ASSERT_TRUE(waitForFile(thumb));
    drain();
    EXPECT_EQ(jpegSize(thumb), std::make_pair(80, 60));

    std::string bigger = writePicture(dir, "q.jpg", 400, 300);
    getter.thumbnailWithLocalPath(bigger, thumb, ThumbSize{200, 150});
    // The old thumbnail already exists, so waiting for the file would prove nothing; only the
    // marker shows that the replacement is done.
    drain();
    EXPECT_EQ(jpegSize(thumb), std::make_pair(200, 150));
}

struct ThumbRecorder : ITpThumbGetterObserver {
    void onThumbReturnwithGetterInfo(std::shared_ptr<GetterInfo> info) override {
        onCallerThread = info->mCallerThread->isCurrent();
        code = info->mErrCode;
        // Raised last, because the test waits on this count and then reads the other two fields.
        ++calls;
    }
    std::atomic<int> calls{0};
    // Starts at a value that neither case expects, so an unset code can't pass for a result.
    std::atomic<int> code{1};
    std::atomic<bool> onCallerThread{false};
};

TEST_F(ThumbnailGetterTest, ListenersHearTheResultOnTheThreadThatMadeTheJob) {
    std::string notImage = (dir / "song.mp3").string();
    ASSERT_TRUE(platform::writeFileAtomically(notImage, std::string(4096, 'x')));
    for (const auto& [source, expectedCode] :
         {std::make_pair(writePicture(dir, "p.jpg", 200, 100), 0), std::make_pair(notImage, -1)}) {
        auto recorder = std::make_shared<ThumbRecorder>();
        auto info = GetterInfo::initWithDefaultSize();
        info->mLocalPath = source;
        info->mThumbPath = (dir / "out.jpg").string();
        info->mListener = recorder;
        // Both cases share one output path; the first one's thumbnail would otherwise break the
        // check that a failed job leaves no file.
        std::filesystem::remove(info->mThumbPath);
        getter.thumbnailWithGetterInfo(info);
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder->calls == 1; }, 10s));
        EXPECT_EQ(recorder->code, expectedCode);
        EXPECT_TRUE(recorder->onCallerThread);
        EXPECT_EQ(std::filesystem::exists(info->mThumbPath), expectedCode == 0);
    }
}

TEST_F(ThumbnailGetterTest, TheMakerCanRunOnAGivenWorkerLoop) {
    std::shared_ptr<RunLoop> workerLoop;
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        workerLoop = RunLoop::currentShared();
        // Set after the pointer is stored, so a thread that sees true can also read workerLoop.
        ready = true;
        workerLoop->run();
    });
    while (!ready)
        std::this_thread::yield();
    {
        ThumbnailGetter bound(workerLoop);
        EXPECT_EQ(bound.mThread(), workerLoop);
        std::string thumb = (dir / "bound.jpg").string();
        bound.thumbnailWithLocalPath(writePicture(dir, "b.jpg", 160, 120), thumb);
        EXPECT_TRUE(waitForFile(thumb));
    }
    {
        // A maker with a thread of its own is handed the worker later.
        ThumbnailGetter moved(nullptr);
        ASSERT_NE(moved.mThread(), workerLoop);
        moved.setMThread(workerLoop);
        EXPECT_EQ(moved.mThread(), workerLoop);
        // A null loop is expected to leave the current one in place.
        moved.setMThread(nullptr);
        EXPECT_EQ(moved.mThread(), workerLoop);
        std::string thumb = (dir / "moved.jpg").string();
        moved.thumbnailWithLocalPath(writePicture(dir, "m.jpg", 160, 120), thumb);
        EXPECT_TRUE(waitForFile(thumb));
    }
    // Both makers are gone by now, so the loop outlasts their use of it; join needs run() to
    // return first.
    workerLoop->stop();
    worker.join();
}

}  // namespace
