#pragma once

#include <memory>
#include <string>

#include "platform/Image.h"
#include "platform/SerialQueue.h"

class GetVideoThumbnailOperationDelegate {
public:
    virtual ~GetVideoThumbnailOperationDelegate() = default;
    virtual void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) = 0;
};

// Writes the first frame of a local video as a JPEG thumbnail, then tells
// its delegate on the main thread (whether or not a file was written).
class GetVideoThumbnailOperation : public std::enable_shared_from_this<GetVideoThumbnailOperation> {
public:
    // The frame is taken at no more than this size.
    static constexpr int kFrameWidth = 360;
    static constexpr int kFrameHeight = 480;

    GetVideoThumbnailOperation(std::string videoPath, std::string thumbPath, int sizeType = 1);

    // Runs on the queue's thread; the delegate call is posted to the main
    // loop (the queue's owner may be waiting for the queue there, so the
    // thread does not wait for the call).
    void main();
    std::shared_ptr<platform::Image> getImage(const std::string& path) const;
    bool writeImage(std::shared_ptr<const platform::Image> image) const;
    // (width, height) of the thumbnail: 160 x 120 for size type 2, else 80 x 60.
    std::pair<int, int> sizeOfThumbnail() const;
    std::string suffix() const;
    void done();
    // done() under the name the screens' queues use.
    void complete() { done(); }

    void setMTaskId(int taskId) { mTaskId = static_cast<unsigned>(taskId); }
    void setMDelegate(GetVideoThumbnailOperationDelegate* delegate) { mDelegate = delegate; }
    GetVideoThumbnailOperationDelegate* delegate() const { return mDelegate; }
    int taskId() const { return static_cast<int>(mTaskId); }
    const std::string& videoPath() const { return mVideoPath; }
    const std::string& thumbnailPath() const { return mThumbPath; }

    std::string mVideoPath;
    std::string mThumbPath;
    int mSizeType = 1;
    unsigned mTaskId = 0;
    // Not owned: a caller whose rows go away clears it on pending operations.
    GetVideoThumbnailOperationDelegate* mDelegate = nullptr;
};

// Operations run one at a time, in order, on a thread of their own.
class VideoThumbnailQueue {
public:
    void addOperation(std::shared_ptr<GetVideoThumbnailOperation> operation);
    // Clears the delegate of every operation not yet finished.
    void forgetDelegate(const GetVideoThumbnailOperationDelegate* delegate);
    std::size_t operationCount() const { return mQueue.pending(); }

private:
    std::mutex mMutex;
    std::vector<std::weak_ptr<GetVideoThumbnailOperation>> mOperations;
    platform::SerialQueue mQueue{"video-thumbs"};
};
