/*
 * Keeps the figures of one transfer's progress consistent. A receiver reports chunks that are
 * added up here, a sender reports totals that replace the old ones, and both paths end in the same
 * percentage calculation under the progress lock. The file size has to be set first, since steps
 * reported while it is 0 are dropped.
 */
#include "cloud/transfer/BpTaskInfo.h"

#include <limits>

#include "platform/Log.h"

namespace {

// Caps the chunk at the largest 32-bit value instead of letting the cast wrap: 3221225472 bytes
// give 2147483647, not a negative speed.
std::int32_t speedOf(std::uint64_t chunk) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(chunk > kMax ? kMax : chunk);
}

}  // namespace

void BpTaskInfo::setErrCode(std::int32_t code) {
    std::scoped_lock lock(mProgressMutex);
    mErrCode = code;
}

void BpTaskInfo::setFileSize(std::uint64_t size) {
    std::scoped_lock lock(mProgressMutex);
    mFileSize = size;
}

void BpTaskInfo::setCurOperatedSize(std::uint64_t chunk) {
    std::scoped_lock lock(mProgressMutex);
    if (mFileSize == 0) {
        return;
    }
    mCurOperatedSize = chunk;
    // Adds to the running total, so each chunk must be reported exactly once; setTaskInfo
    // overwrites the total instead.
    mAllCompletedSize += chunk;
    mSpeed = speedOf(chunk);
    updateProgress();
}

void BpTaskInfo::setTaskInfo(std::uint64_t chunk, std::uint64_t allCompletedSize,
                             std::uint64_t totalSize) {
    {
        std::scoped_lock lock(mProgressMutex);
        if (mFileSize == 0) {
            return;
        }
        mCurOperatedSize = chunk;
        mAllCompletedSize = allCompletedSize;
        mFileSize = totalSize;
        mSpeed = speedOf(chunk);
        updateProgress();
    }
    // Logged after the lock is let go, so a slow log holds up no other update; the numbers may
    // already belong to a later step.
    platform::logf("progress = %d, speed = %d, fileSize = %llu , curOperateSize = %llu",
                   static_cast<int>(mProgress), static_cast<int>(mSpeed),
                   static_cast<unsigned long long>(mFileSize.load()),
                   static_cast<unsigned long long>(mCurOperatedSize.load()));
}

// The percentage is cut, not rounded: 99.9 % shows 99 until the last byte.
void BpTaskInfo::updateProgress() {
    // The caller holds mProgressMutex; locking it again here would deadlock.
    std::uint64_t all = mAllCompletedSize;
    std::uint64_t size = mFileSize;
    if (all == size) {
        mProgress = 100;
        return;
    }
    // Converted to double before multiplying, so a huge byte count times 100 cannot overflow; 1 of
    // 3 bytes gives 33.
    double percent = static_cast<double>(all) * 100.0 / static_cast<double>(size);
    mProgress = static_cast<std::int32_t>(percent);
}
