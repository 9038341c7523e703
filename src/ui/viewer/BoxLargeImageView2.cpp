/*
 * Downsizes a large picture while the view has a superview and draws whatever has arrived so far.
 * itemChange starts and cancels the run, whose steps lead to updateImage for a partial picture,
 * finishedLoad for the finished one, or loadSourceImage for a small one. The last two post
 * didLoadImage to the main loop, where the delegate is told. destImage keeps the latest picture
 * for that report.
 */
#include "ui/viewer/BoxLargeImageView2.h"

#include <QImageReader>
#include <QPainter>

#include "platform/BoxLargeImageDownsizer.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "ui/viewer/LargeImageRun.h"
#include "ui/viewer/ShowImageView.h"

BoxLargeImageView2::BoxLargeImageView2(const QRectF& frame, const std::string& path)
    : ImageView(frame), imagePath(path) {
    platform::logf("image:%s", path.c_str());
}

// The run is cancelled first, since its steps hold a bare pointer to this view.
BoxLargeImageView2::~BoxLargeImageView2() {
    cancelLoadLargeImage();
    delegate = nullptr;
    *mAlive = false;
}

int BoxLargeImageView2::getDestImageSizeMB() {
    return platform::BoxLargeImageDownsizer::getDestImageSizeMB();
}

int BoxLargeImageView2::getSourceImageTileSizeMB() {
    return platform::BoxLargeImageDownsizer::getSourceImageTileSizeMB();
}

bool BoxLargeImageView2::isLoading() const {
    return downsizeThread && downsizeThread->isExecuting() && !downsizeThread->isCancelled();
}

void BoxLargeImageView2::beginLoadLargeImage() {
    if (imagePath.empty() || isLoading()) {
        return;
    }
    // A run can still be held here after it has ended or been cancelled; it is cancelled before
    // the new one takes its place.
    if (downsizeThread) {
        downsizeThread->cancel();
    }
    platform::logf("BoxLargeImageView2 downsize:%s", imagePath.c_str());
    LargeImageRun::Steps steps;
    steps.partial = [this](const QImage& partial) { updateImage(partial); };
    steps.finished = [this](const QImage& picture) { finishedLoad(picture); };
    steps.small = [this] { loadSourceImage(); };
    downsizeThread = LargeImageRun::start(imagePath, (bounds().size() * 2).toSize(), std::move(steps));
}

void BoxLargeImageView2::cancelLoadLargeImage() {
    if (!downsizeThread) {
        return;
    }
    platform::logf("cancelLoadLargeImage");
    downsizeThread->cancel();
    downsizeThread.reset();
}

void BoxLargeImageView2::updateImage(const QImage& partial) {
    platform::logf("update");
    destImage = partial;
    setImage(partial);
}

void BoxLargeImageView2::finishedLoad(const QImage& picture) {
    destImage = picture;
    setImage(picture);
    // mAlive is owned by this view alone, so the weak pointer expires with it and a report still
    // queued then does nothing.
    std::weak_ptr<bool> alive = mAlive;
    // Posted rather than called, so the delegate, which may resize this view, runs after the
    // current step has returned.
    platform::RunLoop::main().post([this, alive] {
        if (alive.lock()) {
            didLoadImage();
        }
    });
}

void BoxLargeImageView2::loadSourceImage() {
    QImageReader reader(QString::fromStdString(imagePath));
    // Turns the picture as its orientation data says, so it stands upright without further work in
    // draw.
    reader.setAutoTransform(true);
    destImage = reader.read();
    // On failure the image already shown stays and the delegate hears nothing.
    if (destImage.isNull()) {
        platform::logf("input image not found!");
        return;
    }
    setImage(destImage);
    std::weak_ptr<bool> alive = mAlive;
    platform::RunLoop::main().post([this, alive] {
        if (alive.lock()) {
            didLoadImage();
        }
    });
}

void BoxLargeImageView2::didLoadImage() {
    // Looked up when the report runs, not when it was queued, so an owner that clears the delegate
    // in between is not called.
    if (delegate != nullptr) {
        delegate->boxLargeImageView(*this, destImage);
    }
}

void BoxLargeImageView2::draw(QPainter& painter) {
    const QImage& shown = image();
    if (shown.isNull()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The rectangle is worked out at each draw from the current bounds and image, so partial and
    // finished pictures of different sizes are both fitted.
    painter.drawImage(ShowImageView::drawRect(bounds().size(), shown.size()), shown);
}

QVariant BoxLargeImageView2::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemParentHasChanged) {
        platform::logf("BoxLargeImageView2 willMoveToSuperview:%p", static_cast<void*>(superview()));
        // The parent has already changed here. Leaving the superview cancels the run, which is how
        // an owner stops it before deleting the view.
        if (superview() != nullptr) {
            beginLoadLargeImage();
        } else {
            cancelLoadLargeImage();
        }
    }
    return ImageView::itemChange(change, value);
}
