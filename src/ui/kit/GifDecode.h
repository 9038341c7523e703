#pragma once

#include <QImage>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/BFGifDecode.h"

namespace kit {

// Told, on the main thread, of the composited frames of a GIF and of its
// whole delay in seconds.
class GifDecodeDelegate {
public:
    virtual ~GifDecodeDelegate() = default;
    virtual void GifFrameArrayRet(const std::vector<QImage>& frames, double delay) = 0;
};

// An animated GIF as full pictures: the block walker's frame documents are
// decoded by Qt's GIF reader and drawn in order onto one canvas with their
// disposal methods (1 to 3 clip the frame to its area; 2 clears the area
// afterwards, 3 puts back the canvas as it was before the frame).
class GifDecode {
public:
    GifDecode() = default;
    ~GifDecode();
    GifDecode(const GifDecode&) = delete;
    GifDecode& operator=(const GifDecode&) = delete;

    // Decodes and composites on the calling thread; false for data that is
    // not a GIF, a GIF refused by the bounds or without any frame that
    // decodes (the caller shows the file's icon).
    bool getGIFData(std::string_view bytes);
    bool getGIFFileWithFilePath(const std::filesystem::path& path);

    // Decodes and composites the file on a worker thread, then tells the
    // delegate on the main thread (when it is still there and not stopped).
    // A failure is told with no frames.
    void getAnimationForGifAtUrl(const std::filesystem::path& path, GifDecodeDelegate* delegate);
    // Forgets the delegate and stops a running decode at its next check.
    void stopDecode();

    const std::vector<platform::AnimatedGifFrame>& GIF_frames() const { return mFrames; }
    void setGIF_frames(std::vector<platform::AnimatedGifFrame> frames);
    std::optional<std::string> getFrameAsDataAtIndex(std::size_t index) const;
    QImage getFrameAsImageAtIndex(std::size_t index) const;

    const std::vector<QImage>& overlayArray() const { return mOverlay; }
    // The sum of the delays in seconds (a delay of 0 counts as 10
    // hundredths).
    double total() const { return mTotal; }

private:
    bool loadImageData();
    bool cancelled() const { return mCancel->load(std::memory_order_relaxed); }

    std::vector<platform::AnimatedGifFrame> mFrames;
    std::vector<QImage> mOverlay;
    double mTotal = 0;
    std::shared_ptr<std::atomic<bool>> mCancel = std::make_shared<std::atomic<bool>>(false);
    // What the worker reports to: cleared by stopDecode and the destructor.
    struct Observer;
    std::shared_ptr<Observer> mObserver;
    std::thread gifDeocodeThread;
};

}  // namespace kit
