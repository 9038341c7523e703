/*
 * Turns the first frame of a video into a JPEG file on a worker thread, then reports on the main
 * thread. The queue posts main(), which fetches the frame, writes the file and posts done() to the
 * main loop. The posted closures own the operation, while the queue's own list holds weak
 * references just to find operations whose delegate must be cleared. The delegate pointer is not
 * guarded by the mutex: it relies on being read and cleared on the main thread.
 */
#include "services/GetVideoThumbnailOperation.h"

#include <filesystem>
#include <fstream>

#include "common/UIImageThumbnail.h"
#include "platform/FileUtil.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/VideoFrame.h"

namespace fs = std::filesystem;

GetVideoThumbnailOperation::GetVideoThumbnailOperation(std::string videoPath, std::string thumbPath,
                                                       int sizeType)
    : mVideoPath(std::move(videoPath)), mThumbPath(std::move(thumbPath)), mSizeType(sizeType) {}

std::pair<int, int> GetVideoThumbnailOperation::sizeOfThumbnail() const {
    return mSizeType == 2 ? std::pair{160, 120} : std::pair{80, 60};
}

std::string GetVideoThumbnailOperation::suffix() const {
    switch (mSizeType) {
        case 1:
            return "size_80x60";
        case 2:
            return "size_160x120";
        default:
            return "size_360x480";
    }
}

std::shared_ptr<platform::Image> GetVideoThumbnailOperation::getImage(
    const std::string& path) const {
    auto frame = platform::firstVideoFrame(path, kFrameWidth, kFrameHeight);
    if (!frame) {
        return nullptr;
    }
    return std::make_shared<platform::Image>(std::move(*frame));
}

// A size type of 0 encodes the frame as it was fetched. For the others the frame is encoded
// unscaled if the scaler returns nothing, so a failed scaling still leaves a thumbnail.
bool GetVideoThumbnailOperation::writeImage(std::shared_ptr<const platform::Image> image) const {
    platform::logf("image size __%f__%f", double(image->width()), double(image->height()));
    if (mSizeType != 0) {
        auto [w, h] = sizeOfThumbnail();
        if (auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(image, w, h)) {
            image = thumb;
        }
    }
    auto jpeg = image->encodeJpeg(100);
    platform::logf("thumbImage.size.width = %f, thumbImage.size.height = %f",
                   double(image->width()), double(image->height()));
    std::error_code ec;
    fs::path target(mThumbPath);
    // The error code keeps this from throwing on the worker thread. A folder that could not be
    // made shows up as a failed write below.
    fs::create_directories(target.parent_path(), ec);
    // Written whole through the platform's atomic write: a reader never
    // sees half.
    const bool ok = jpeg && platform::writeFileAtomically(target, *jpeg, 0644);
    if (!ok) {
        platform::logf("getVideoThumbnailWithLocalPath ERROR");
    }
    return ok;
}

void GetVideoThumbnailOperation::done() {
    if (mDelegate) {
        mDelegate->getVideoThumbnailOperationCompleted(static_cast<int>(mTaskId), mVideoPath);
    }
}

void GetVideoThumbnailOperation::main() {
    if (auto image = getImage(mVideoPath)) {
        writeImage(image);
    }
    if (platform::RunLoop::isMainThread()) {
        done();
        return;
    }
    // The closure holds a strong reference, so the operation outlives its queue entry until done()
    // has run. This needs an operation owned by a shared_ptr, since shared_from_this() throws
    // otherwise.
    platform::RunLoop::main().post([self = shared_from_this()] { self->done(); });
}

void VideoThumbnailQueue::addOperation(std::shared_ptr<GetVideoThumbnailOperation> operation) {
    {
        std::scoped_lock lock(mMutex);
        // Finished operations are dropped at each add, which keeps the list from growing with
        // every thumbnail made.
        std::erase_if(mOperations, [](const auto& w) { return w.expired(); });
        mOperations.push_back(operation);
    }
    mQueue.post([operation] { operation->main(); });
}

void VideoThumbnailQueue::forgetDelegate(const GetVideoThumbnailOperationDelegate* delegate) {
    // Delegates are read by done() on the main thread, where this runs too.
    std::scoped_lock lock(mMutex);
    for (auto& weak : mOperations) {
        // Locking the weak reference keeps the operation alive while its delegate is cleared. A
        // done() already posted but not yet run then finds no delegate and tells nobody.
        if (auto op = weak.lock(); op && op->mDelegate == delegate) {
            op->mDelegate = nullptr;
        }
    }
}
