#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/UIImageThumbnail.h"
#include "platform/RunLoop.h"

class GetterInfo;

// Told on the job's own thread when a cover thumbnail job has ended.
class ITpThumbGetterObserver {
public:
    virtual ~ITpThumbGetterObserver() = default;
    virtual void onThumbReturnwithGetterInfo(std::shared_ptr<GetterInfo> /*info*/) {}
};

struct ThumbSize {
    float width = 0;
    float height = 0;
};

// One thumbnail job.
class GetterInfo {
public:
    // The calling thread's run loop becomes the job's caller thread.
    GetterInfo();
    static std::shared_ptr<GetterInfo> initWithDefaultSize();

    std::string mLocalPath;
    std::string mThumbPath;
    ThumbSize mSize;
    std::shared_ptr<ITpThumbGetterObserver> mListener;
    std::any mUserData;
    const std::shared_ptr<platform::RunLoop> mCallerThread;
    int mErrCode = 0;  // cover jobs: 0 written, -1 failed
};

// Makes JPEG thumbnails of local pictures off the calling thread, one job at
// a time on a worker thread, in the order they were asked for. The path
// operations are fire and forget: callers look for the file later.
class ThumbnailGetter {
public:
    static constexpr ThumbSize kDefaultSize{80, 60};

    // The process-wide maker. The first call binds it to the given worker
    // loop; later calls ignore the argument. A first call without a loop
    // gives the maker a worker thread of its own.
    static ThumbnailGetter& defaultGetterWithThread(std::shared_ptr<platform::RunLoop> worker);

    explicit ThumbnailGetter(std::shared_ptr<platform::RunLoop> worker);
    ~ThumbnailGetter();
    ThumbnailGetter(const ThumbnailGetter&) = delete;
    ThumbnailGetter& operator=(const ThumbnailGetter&) = delete;

    // Cover thumbnail at 80 x 60, or at the given size.
    void thumbnailWithLocalPath(const std::string& localPath, const std::string& thumbPath);
    void thumbnailWithLocalPath(const std::string& localPath, const std::string& thumbPath,
                                ThumbSize size);
    // The width counts; the height never limits the result.
    void thumbnailWithLocalPathFixedWidth(const std::string& localPath,
                                          const std::string& thumbPath, ThumbSize size);
    // The 320-wide thumbnail, whatever the type.
    void thumbnailWithLocalPath(const std::string& localPath, const std::string& thumbPath,
                                int type);
    // Runs the caller's own cover job.
    void thumbnailWithGetterInfo(const std::shared_ptr<GetterInfo>& info);
    // Forgets the job's listener and withdraws what this thread still has
    // pending for the job.
    void cancelByGetterInfo(const std::shared_ptr<GetterInfo>& info);

    using ImagePtr = UIImageThumbnail::ImagePtr;
    static ImagePtr thumbnailWithImageWithOutScale(const ImagePtr& image, ThumbSize size);
    static ImagePtr thumbnailWithImageFixedWidth(const ImagePtr& image, ThumbSize size);

    // The jobs themselves, run on the worker.
    void getthumbnailWithLocalPathWithGetterInfo(const std::shared_ptr<GetterInfo>& info);
    void getthumbnailWithLocalPathWithFixedWidthWithGetterInfo(
        const std::shared_ptr<GetterInfo>& info);
    void onThumbFinish(const std::shared_ptr<GetterInfo>& info);

    // The worker loop; jobs queued after setMThread() run on the new one.
    std::shared_ptr<platform::RunLoop> mThread() const;
    void setMThread(std::shared_ptr<platform::RunLoop> worker);

private:
    void queue(std::shared_ptr<GetterInfo> info, bool fixedWidth);

    mutable std::mutex mWorkerMutex;
    std::shared_ptr<platform::RunLoop> mWorker;
    std::shared_ptr<platform::RunLoop> mOwnLoop;  // only when no worker was given
    std::thread mOwnThread;
};
