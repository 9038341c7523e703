/*
 * Decodes a GIF into a list of full pictures, one per decodable frame, and the running time of one
 * loop. Bytes are split into frame records, each holding a small GIF document of its own, and
 * loadImageData draws these one after another on a shared canvas. This can run directly on the
 * caller's thread or on a worker that fills a separate decoder and posts the result to the main
 * run loop. A shared cancel flag stops the work, and a shared observer stops the delivery.
 */
#include "ui/kit/GifDecode.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace kit {

// Owned jointly by the decoder and the posted result, so it can still be consulted after the
// decoder is gone. A null delegate means stopped.
struct GifDecode::Observer {
    std::mutex mutex;
    GifDecodeDelegate* delegate = nullptr;
};

namespace {

QImage decodeDocument(const std::string& document) {
    if (document.empty()) {
        return {};
    }
    // Wraps the document's bytes without copying them, so the document has to outlive the buffer
    // and reader, as it does within this call.
    QByteArray bytes = QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

GifDecode::~GifDecode() {
    // Stopping comes before joining so that the join needn't wait for a full decode. It also
    // clears the delegate, which turns a result already queued into a no-op.
    if (gifDeocodeThread.joinable()) {
        stopDecode();
        gifDeocodeThread.join();
    }
}

bool GifDecode::getGIFData(std::string_view bytes) {
    auto frames = platform::BFGifDecode::getGifFrames(bytes, mCancel.get());
    // Checked before mFrames is replaced, so a failed or cancelled parse leaves the earlier frames
    // in place.
    if (!frames || cancelled()) {
        return false;
    }
    mFrames = std::move(frames->frames);
    return loadImageData();
}

bool GifDecode::getGIFFileWithFilePath(const std::filesystem::path& path) {
    auto bytes = readFile(path);
    return bytes && getGIFData(*bytes);
}

void GifDecode::setGIF_frames(std::vector<platform::AnimatedGifFrame> frames) {
    mFrames = std::move(frames);
    loadImageData();
}

std::optional<std::string> GifDecode::getFrameAsDataAtIndex(std::size_t index) const {
    if (index >= mFrames.size()) {
        return std::nullopt;
    }
    return mFrames[index].data;
}

QImage GifDecode::getFrameAsImageAtIndex(std::size_t index) const {
    if (index >= mFrames.size()) {
        return {};
    }
    // Gives the frame's own picture, without the earlier frames that loadImageData draws beneath
    // it.
    return decodeDocument(mFrames[index].data);
}

// Each decoded picture is drawn with its own record's area and disposal; a
// record whose document does not decode is passed over with its picture.
bool GifDecode::loadImageData() {
    mOverlay.clear();
    mTotal = 0;
    if (cancelled()) {
        return false;
    }
    QImage canvas;
    for (auto& frame : mFrames) {
        if (cancelled()) {
            mOverlay.clear();
            return false;
        }
        QImage image = decodeDocument(frame.data);
        if (image.isNull()) {
            continue;
        }
        // The first picture that decodes fixes the canvas size for the whole animation.
        if (canvas.isNull()) {
            canvas = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
        }
        const QRect area(frame.area.left, frame.area.top, frame.area.width, frame.area.height);
        const int disposal = frame.disposalMethod;
        QImage before;
        // Disposal 3 restores what was there before the frame, so the canvas has to be saved
        // before drawing.
        if (disposal == 3) {
            before = canvas.copy();
        }
        {
            // The inner scope ends the painter before the canvas is copied or replaced below.
            QPainter painter(&canvas);
            if (disposal >= 1 && disposal <= 3) {
                painter.setClipRect(area);
            }
            painter.drawImage(QPoint(0, 0), image);
        }
        if (frame.delay <= 0) {
            frame.delay = 10;
        }
        // Stored before disposal is applied, because disposal changes only what the next frame is
        // drawn on.
        mOverlay.push_back(canvas.copy());
        if (disposal == 3) {
            canvas = before;
        } else if (disposal == 2) {
            QPainter painter(&canvas);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(area, Qt::transparent);
        }
    }
    if (mOverlay.empty()) {
        return false;
    }
    double sum = 0;
    for (const auto& frame : mFrames) {
        if (cancelled()) {
            mOverlay.clear();
            return false;
        }
        // GIF delays are hundredths of a second, and those of zero or less count as 10: delays of
        // 5, 0 and 20 add up to 35, or 0.35 seconds.
        sum += frame.delay <= 0 ? 10 : frame.delay;
    }
    mTotal = sum / 100;
    return true;
}

void GifDecode::getAnimationForGifAtUrl(const std::filesystem::path& path, GifDecodeDelegate* delegate) {
    // The previous run is stopped and joined first, since assigning to a thread that is still
    // joinable terminates the program.
    stopDecode();
    if (gifDeocodeThread.joinable()) {
        gifDeocodeThread.join();
    }
    // A new flag is needed for each run, as the old one stays true once stopped.
    mCancel = std::make_shared<std::atomic<bool>>(false);
    mObserver = std::make_shared<Observer>();
    mObserver->delegate = delegate;
    // The worker builds its own results and hands them over on the main
    // thread, so the decoder's fields are only touched there.
    gifDeocodeThread = std::thread([this, path, observer = mObserver, cancel = mCancel] {
        auto work = std::make_shared<GifDecode>();
        work->mCancel = cancel;
        const bool ok = work->getGIFFileWithFilePath(path);
        if (cancel->load()) {
            return;
        }
        // Handed over through the main run loop, as every worker's result
        // is: ThreadSanitizer sees its queue's locking, not Qt's.
        platform::RunLoop::main().post([this, observer, work, ok] {
            // stopDecode takes the same lock to clear the delegate, so the check and the use of
            // this can't be split by a stop from another thread.
            std::scoped_lock lock(observer->mutex);
            if (observer->delegate == nullptr) {
                return;  // stopped: `this` may be gone
            }
            if (ok) {
                mFrames = std::move(work->mFrames);
                mOverlay = std::move(work->mOverlay);
                mTotal = work->mTotal;
            } else {
                platform::logf("GIF shows no frames");
            }
            observer->delegate->GifFrameArrayRet(mOverlay, mTotal);
        });
    });
}

void GifDecode::stopDecode() {
    mCancel->store(true);
    // The flag alone can't recall a result already posted; clearing the delegate does that.
    if (mObserver) {
        std::scoped_lock lock(mObserver->mutex);
        mObserver->delegate = nullptr;
    }
}

}  // namespace kit
