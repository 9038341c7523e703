/*
 * Checks how progress, speed and completed size in a task's info follow from finished chunks or
 * from stored totals.
 */
#include "cloud/transfer/BpTaskInfo.h"

#include <gtest/gtest.h>

TEST(BpTaskInfoTest, ChunksCountTowardsACutPercentage) {
    BpTaskInfo info;
    info.setFileSize(1000);
    struct Step {
        std::uint64_t chunk;
        std::int32_t progress;
    };
    // The completed size runs 300, 600, 999, 1000. 999 of 1000 is 99.9 percent and is cut to 99,
    // so 100 means complete.
    for (auto [chunk, progress] : {Step{300, 30}, Step{300, 60}, Step{399, 99}, Step{1, 100}}) {
        info.setCurOperatedSize(chunk);
        EXPECT_EQ(info.mProgress, progress);
        EXPECT_EQ(info.mSpeed, static_cast<std::int32_t>(chunk));
        EXPECT_EQ(info.mCurOperatedSize, chunk);
    }
    EXPECT_EQ(info.mAllCompletedSize, 1000u);
}

TEST(BpTaskInfoTest, NothingCountsWhileTheSizeIsZero) {
    BpTaskInfo info;
    info.setCurOperatedSize(300);
    info.setTaskInfo(300, 300, 1000);
    EXPECT_EQ(info.mProgress, 0);
    EXPECT_EQ(info.mAllCompletedSize, 0u);
    EXPECT_EQ(info.mSpeed, 0);
}

TEST(BpTaskInfoTest, UploadStepsStoreTheirTotals) {
    BpTaskInfo info;
    info.setFileSize(5ull << 30);
    // One byte short of 5 GiB must still read 99, in sizes beyond 32 bits.
    info.setTaskInfo(65536, (5ull << 30) - 1, 5ull << 30);
    EXPECT_EQ(info.mProgress, 99);
    EXPECT_EQ(info.mSpeed, 65536);
    info.setTaskInfo(1, 5ull << 30, 5ull << 30);
    EXPECT_EQ(info.mProgress, 100);
    info.setErrCode(-7);
    EXPECT_EQ(info.mErrCode, -7);
}
