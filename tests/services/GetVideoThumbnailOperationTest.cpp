/*
 * Feeds one-frame motion-JPEG files to the thumbnail operation and checks the picture it writes
 * and the completion it reports. Most tests go through run(), which queues one operation, pumps
 * until Heard has recorded a call, and returns that record with the decoded picture. The queue
 * test keeps one Heard across several operations, so its count of calls carries over from one step
 * to the next. The last test asks platform::firstVideoFrame directly, without a queue.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Image.h"
#include "platform/VideoFrame.h"
#include "services/GetVideoThumbnailOperation.h"
#include "services/ServicesTest.h"
#include "support/TempDir.h"

using namespace servicestest;
namespace fs = std::filesystem;

namespace {

// A motion-JPEG stream of one frame: FFmpeg reads it as a video whatever
// the file is called.
fs::path writeVideo(const fs::path& path, int width, int height) {
    std::ofstream(path, std::ios::binary) << jpeg(width, height);
    return path;
}

struct Heard : GetVideoThumbnailOperationDelegate {
    void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) override {
        calls.emplace_back(taskId, videoPath);
    }
    std::vector<std::pair<int, std::string>> calls;
};

struct Run {
    std::optional<platform::Image> thumb;
    std::vector<std::pair<int, std::string>> calls;
};

Run run(const fs::path& video, const fs::path& thumb, int sizeType) {
    // Declared before the queue so that it is destroyed after it: the operation is handed this
    // address.
    Heard heard;
    VideoThumbnailQueue queue;
    auto op =
        std::make_shared<GetVideoThumbnailOperation>(video.string(), thumb.string(), sizeType);
    op->mTaskId = 7;
    op->mDelegate = &heard;
    queue.addOperation(op);
    // The result is not checked here: if the wait gives up, calls stays empty and the callers'
    // size check fails.
    pumpUntil([&] { return !heard.calls.empty(); });
    Run r;
    r.calls = heard.calls;
    // Without a file, thumb stays empty, which is how callers tell that nothing was written.
    if (fs::exists(thumb)) {
        r.thumb = platform::Image::decodeFile(thumb, {});
    }
    return r;
}

TEST(VideoThumbnail, SizesOfTheWrittenPicture) {
    struct Case {
        int frameW, frameH, sizeType, thumbW, thumbH;
    };
    // Heights keep the frame's ratio, rounded to the nearest pixel: 480 * 160 / 360 = 213.3 gives
    // 213, and 540 * 360 / 960 = 202.5 gives 203.
    const Case cases[] = {
        {360, 480, 2, 160, 213},                       // width fixed, height covers 120
        {360, 480, 1, 80, 107},  {40, 30, 1, 40, 30},  // smaller than asked: unchanged
        {360, 480, 0, 360, 480},                       // size type 0: the frame as it is
        {720, 960, 0, 360, 480},                       // frames are taken at most 360 x 480
        {960, 540, 0, 360, 203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameW) + "x" + std::to_string(c.frameH) + " type " +
                     std::to_string(c.sizeType));
        ServicesFixture f;
        testing_support::TempDir dir;
        auto video = writeVideo(dir / "clip.mp4", c.frameW, c.frameH);
        // Neither folder exists yet, so the picture appears only if they are made on the way.
        auto r = run(video, dir / "thumbs/deeper/clip.jpg", c.sizeType);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0], std::make_pair(7, video.string()));
        ASSERT_TRUE(r.thumb);
        EXPECT_EQ(r.thumb->width(), c.thumbW);
        EXPECT_EQ(r.thumb->height(), c.thumbH);
    }
}

TEST(VideoThumbnail, AMissingOrDamagedVideoWritesNothingButIsStillReported) {
    ServicesFixture f;
    testing_support::TempDir dir;
    std::ofstream(dir / "junk.mp4") << "not a video at all";
    for (const char* name : {"missing.mp4", "junk.mp4"}) {
        SCOPED_TRACE(name);
        auto r = run(dir / name, dir / (std::string(name) + ".jpg"), 1);
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].second, (dir / name).string());
        EXPECT_FALSE(r.thumb);
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".jpg")));
    }
}

TEST(VideoThumbnail, OperationsRunOneAtATimeAndForgottenDelegatesHearNothing) {
    ServicesFixture f;
    testing_support::TempDir dir;
    Heard heard;
    VideoThumbnailQueue queue;
    for (int i = 0; i < 4; ++i) {
        auto video = writeVideo(dir / ("v" + std::to_string(i) + ".mp4"), 64, 48);
        auto op = std::make_shared<GetVideoThumbnailOperation>(
            video.string(), (dir / ("t" + std::to_string(i) + ".jpg")).string());
        op->mTaskId = static_cast<unsigned>(i);
        op->mDelegate = &heard;
        queue.addOperation(op);
    }
    ASSERT_TRUE(pumpUntil([&] { return heard.calls.size() == 4; }));
    // Completions must arrive in the order the operations were added.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(heard.calls[i].first, i);
    }
    auto op = std::make_shared<GetVideoThumbnailOperation>((dir / "v0.mp4").string(),
                                                           (dir / "again.jpg").string());
    op->mDelegate = &heard;
    queue.addOperation(op);
    // Forgotten before the loop is pumped again, while the operation itself stays queued.
    queue.forgetDelegate(&heard);
    // The picture shows that the operation still ran, so silence is not merely work undone.
    pumpUntil([&] { return fs::exists(dir / "again.jpg"); });
    // The condition never holds, so this pumps for the full 50 ms and gives a late call time to
    // arrive before the count is compared.
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(heard.calls.size(), 4u);
}

TEST(VideoThumbnail, AFrameWithoutRotationKeepsItsShape) {
    testing_support::TempDir dir;
    // 200 x 100 already fits within 360 x 480, so the frame must be neither enlarged nor turned.
    auto frame = platform::firstVideoFrame(writeVideo(dir / "a.mov", 200, 100), 360, 480);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 200);
    EXPECT_EQ(frame->height(), 100);
    EXPECT_FALSE(platform::firstVideoFrame(dir / "none.mov", 360, 480));
}

}  // namespace
