#pragma once

#include <memory>
#include <string>
#include <vector>

// Stand-ins for the file viewers until they are built: the video thumbnail
// operation and the factories that open a file. Each logs what it was asked
// and keeps it for tests.

class GetVideoThumbnailOperationDelegate {
public:
    virtual ~GetVideoThumbnailOperationDelegate() = default;
    virtual void getVideoThumbnailOperationCompleted(int taskId, const std::string& videoPath) = 0;
};

// One queued video thumbnail job (80 x 60 frame at 0 s). The stand-in makes
// no frame; complete() reports on the main thread as the operation would.
class GetVideoThumbnailOperation {
public:
    GetVideoThumbnailOperation(std::string videoPath, std::string thumbnailPath);
    void setMTaskId(int taskId) { mTaskId = taskId; }
    void setMDelegate(GetVideoThumbnailOperationDelegate* delegate) { mDelegate = delegate; }
    GetVideoThumbnailOperationDelegate* delegate() const { return mDelegate; }
    int taskId() const { return mTaskId; }
    const std::string& videoPath() const { return mVideoPath; }
    const std::string& thumbnailPath() const { return mThumbnailPath; }
    // Tells the delegate, if it still has one (called on the main thread).
    void complete();

private:
    std::string mVideoPath;
    std::string mThumbnailPath;
    int mTaskId = 0;
    GetVideoThumbnailOperationDelegate* mDelegate = nullptr;
};

// A queue running one operation at a time. The stand-in only records them.
class VideoThumbnailQueueStandIn {
public:
    void addOperation(std::shared_ptr<GetVideoThumbnailOperation> operation);
    const std::vector<std::shared_ptr<GetVideoThumbnailOperation>>& operations() const {
        return mOperations;
    }
    // Every queued operation loses its delegate (its owner is going away).
    void forgetDelegates();

private:
    std::vector<std::shared_ptr<GetVideoThumbnailOperation>> mOperations;
};

// What a screen asks of the viewers: files that no built-in viewer shows are
// handed on to another application through the shell.
class FileViewerStandIn {
public:
    // The process-wide record of what was asked.
    static std::vector<std::string>& asked();
    static void log(const std::string& what);
};
