#include "ui/viewer/LargeImageRun.h"

#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <utility>

#include "platform/BoxLargeImageDownsizer.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace {

using platform::BoxLargeImageDownsizer;

// Turns a picture as its file's orientation says (Qt reads that from the
// EXIF data without decoding): the downsizer hands its strips on as
// stored, and its finished picture upright.
QImage upright(const QImage& image, QImageIOHandler::Transformations turn) {
    if (turn == QImageIOHandler::TransformationNone || image.isNull()) {
        return image;
    }
    if (turn == QImageIOHandler::TransformationRotate270) {
        return image.transformed(QTransform().rotate(270));
    }
    QImage out = image.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                turn.testFlag(QImageIOHandler::TransformationFlip));
    if (turn.testFlag(QImageIOHandler::TransformationRotate90)) {
        out = out.transformed(QTransform().rotate(90));
    }
    return out;
}

QImage::Format formatOf(const platform::Image& bitmap) {
    return bitmap.channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
}

}  // namespace

LargeImageRun::LargeImageRun(std::string path, const QSize& shownSize, Steps steps)
    : mPath(std::move(path)), mShownSize(shownSize), mSteps(std::move(steps)) {}

std::shared_ptr<LargeImageRun> LargeImageRun::start(const std::string& path,
                                                    const QSize& shownSize, Steps steps) {
    std::shared_ptr<LargeImageRun> run(new LargeImageRun(path, shownSize, std::move(steps)));
    // The worker holds the run without owning it: whoever owns the run
    // cancels it (which waits for the worker) before letting it go, so the
    // last owner is never the worker.
    run->mWorker = std::thread([self = run.get()] { self->downsize(); });
    return run;
}

LargeImageRun::~LargeImageRun() {
    cancel();
}

void LargeImageRun::cancel() {
    {
        std::scoped_lock lock(mMutex);
        mCancel = true;
    }
    mStepDone.notify_all();
    // The downsizer looks at the flag between strips: this waits for one
    // strip at most.
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

bool LargeImageRun::onMain(std::function<void()> step) {
    {
        std::scoped_lock lock(mMutex);
        if (mCancel) {
            return false;
        }
        mStepPending = true;
    }
    // The step holds the run: it may still be queued when the run's owner
    // has cancelled it and let it go.
    platform::RunLoop::main().post([self = shared_from_this(), step = std::move(step)] {
        // cancel() is called on this thread too: a step that finds the run
        // cancelled shows nothing.
        if (!self->mCancel) {
            step();
        }
        {
            std::scoped_lock lock(self->mMutex);
            self->mStepPending = false;
        }
        self->mStepDone.notify_all();
    });
    std::unique_lock lock(mMutex);
    mStepDone.wait(lock, [this] { return !mStepPending || mCancel; });
    return !mCancel;
}

void LargeImageRun::downsize() {
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QSize size;
    {
        QImageReader reader(QString::fromStdString(mPath));
        size = reader.size();
        turn = reader.transformation();
    }
    if (!size.isValid() || size.isEmpty()) {
        platform::logf("input image not found!");
        mExecuting = false;
        return;
    }
    const int budget = BoxLargeImageDownsizer::getDestImageSizeMB();
    const double scale = budget * 262144.0 / (double(size.width()) * size.height());
    if (scale >= 1.0) {
        platform::logf("source file isn't a large image");
        if (mSteps.small) {
            onMain(mSteps.small);
            platform::logf("pool drain");
            mExecuting = false;
            return;
        }
    }
    BoxLargeImageDownsizer::Options options;
    options.budgetMB = budget;
    options.cancel = &mCancel;
    options.onStrip = [this, turn](const platform::Image& bitmap, int done, int count) {
        platform::logf("iteration %d of %d", done, count);
        // A picture for the screen, not a copy of the bitmap: the view
        // shows at most its own size.
        const QImage whole(bitmap.data(), bitmap.width(), bitmap.height(), int(bitmap.stride()),
                           formatOf(bitmap));
        QSize fit = whole.size().scaled(mShownSize, Qt::KeepAspectRatio);
        if (fit.width() > whole.width() || fit.height() > whole.height()) {
            fit = whole.size();
        }
        QImage partial = upright(whole.scaled(fit.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                              Qt::FastTransformation),
                                 turn);
        onMain([this, partial] {
            if (mSteps.partial) {
                mSteps.partial(partial);
            }
        });
    };
    auto result = BoxLargeImageDownsizer::downsize(mPath, options);
    platform::logf("downsize complete.");
    if (result.status == BoxLargeImageDownsizer::Status::Done && mCancel) {
        platform::logf("downsizeThread isCancelled");
    } else if (result.status == BoxLargeImageDownsizer::Status::Done) {
        // The bitmap becomes the picture as it is, without a copy: it is
        // freed with the last picture that shares it.
        auto bitmap = std::make_unique<platform::Image>(std::move(result.image));
        QImage picture(
            bitmap->data(), bitmap->width(), bitmap->height(), int(bitmap->stride()),
            formatOf(*bitmap), [](void* owned) { delete static_cast<platform::Image*>(owned); },
            bitmap.get());
        bitmap.release();
        onMain([this, picture] {
            if (mSteps.finished) {
                mSteps.finished(picture);
            }
        });
    }
    platform::logf("pool drain");
    mExecuting = false;
}
