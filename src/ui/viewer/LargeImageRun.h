#pragma once

#include <QImage>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One run of a large-image view: the picture downsized strip by strip on a
// worker thread into a bitmap within the memory budget (the platform's
// downsizer). What the view shows changes on the main thread only: each
// step (the picture so far after a strip, the finished picture) is posted
// there and the worker waits for it before it goes on. Once the run is
// cancelled no step reaches the view any more.
class LargeImageRun : public std::enable_shared_from_this<LargeImageRun> {
public:
    struct Steps {
        // The picture so far after every strip but the last, scaled down to
        // at most the size shown (device pixels) and turned upright.
        std::function<void(const QImage& partial)> partial;
        // The finished picture: the whole bitmap, upright.
        std::function<void(const QImage& picture)> finished;
        // A picture within the budget: a view that shows such a picture
        // whole says so here; without it the picture is built strip by
        // strip at its own size.
        std::function<void()> small;
    };

    // Starts the worker on the file. `shownSize` bounds the partial
    // pictures.
    static std::shared_ptr<LargeImageRun> start(const std::string& path, const QSize& shownSize,
                                                Steps steps);
    ~LargeImageRun();
    LargeImageRun(const LargeImageRun&) = delete;
    LargeImageRun& operator=(const LargeImageRun&) = delete;

    bool isExecuting() const { return mExecuting; }
    bool isCancelled() const { return mCancel; }
    // From the main thread: no step reaches the view after this, and the
    // worker is gone when it returns (it stops before its next strip).
    void cancel();

private:
    LargeImageRun(std::string path, const QSize& shownSize, Steps steps);
    void downsize();
    // Runs the step on the main thread and waits for it; false when the run
    // was cancelled before it ran.
    bool onMain(std::function<void()> step);

    const std::string mPath;
    const QSize mShownSize;
    Steps mSteps;
    std::atomic<bool> mCancel{false};
    std::atomic<bool> mExecuting{true};
    std::mutex mMutex;
    std::condition_variable mStepDone;
    bool mStepPending = false;
    std::thread mWorker;
};
