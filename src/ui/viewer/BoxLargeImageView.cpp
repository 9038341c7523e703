/*
 * Runs a downsizing while the view has a superview, and swaps views when it is done. itemChange
 * starts or cancels the run; updateScrollView puts each partial picture in progressView, and
 * initializeScrollView replaces that view with a BoxImageScrollView of the finished one.
 * downsizeThread holds the current run, and destImage the latest picture. The steps use a bare
 * pointer to this view, so the run has to be cancelled before the view goes.
 */
#include "ui/viewer/BoxLargeImageView.h"

#include "platform/BoxLargeImageDownsizer.h"
#include "platform/Log.h"
#include "ui/viewer/BoxImageScrollView.h"
#include "ui/viewer/LargeImageRun.h"
#include "ui/viewer/ShowImageView.h"

using namespace kit;

BoxLargeImageView::BoxLargeImageView(const QRectF& frame, const std::string& path)
    : View(frame), imagePath(path) {
    platform::logf("image:%s", path.c_str());
}

BoxLargeImageView::BoxLargeImageView(const QRectF& frame, const std::string& path, int type,
                                     double maximum, double minimum)
    : View(frame),
      imagePath(path),
      showType(type),
      maximumZoomScale(maximum),
      minimumZoomScale(minimum) {
    platform::logf("image:%s", path.c_str());
}

BoxLargeImageView::~BoxLargeImageView() {
    cancelLoadLargeImage();
}

int BoxLargeImageView::getDestImageSizeMB() {
    return platform::BoxLargeImageDownsizer::getDestImageSizeMB();
}

int BoxLargeImageView::getSourceImageTileSizeMB() {
    return platform::BoxLargeImageDownsizer::getSourceImageTileSizeMB();
}

// A cancelled run does not count even while it is still executing, so a new one can be started at
// once.
bool BoxLargeImageView::isLoading() const {
    return downsizeThread && downsizeThread->isExecuting() && !downsizeThread->isCancelled();
}

void BoxLargeImageView::beginLoadLargeImage() {
    if (imagePath.empty() || isLoading()) {
        return;
    }
    // Made before the run starts, because updateScrollView has nowhere to show a partial picture
    // without it.
    if (progressView == nullptr) {
        progressView = new ShowImageView(bounds());
        addSubview(progressView);
    }
    if (downsizeThread) {
        downsizeThread->cancel();
    }
    LargeImageRun::Steps steps;
    steps.partial = [this](const QImage& partial) { updateScrollView(partial); };
    steps.finished = [this](const QImage& picture) { initializeScrollView(picture); };
    // The size passed is twice the bounds in each direction: a view of 400 by 800 asks for 800 by
    // 1600.
    downsizeThread = LargeImageRun::start(imagePath, (bounds().size() * 2).toSize(), std::move(steps));
}

void BoxLargeImageView::cancelLoadLargeImage() {
    if (!downsizeThread) {
        return;
    }
    platform::logf("cancelLoadLargeImage");
    downsizeThread->cancel();
    downsizeThread.reset();
}

void BoxLargeImageView::updateScrollView(const QImage& partial) {
    platform::logf("updateScrollView");
    // Kept even when there is no progress view to show it in.
    destImage = partial;
    if (destImage.isNull() || progressView == nullptr) {
        platform::logf("warning:: destImage=%p,progressView=%p", static_cast<const void*>(&destImage),
                       static_cast<void*>(progressView));
        return;
    }
    progressView->setImageToShow(destImage);
}

void BoxLargeImageView::initializeScrollView(const QImage& picture) {
    platform::logf("initializeScrollView");
    // The progress view goes whether or not the run gave a picture, so a null result leaves
    // neither it nor a new scroll view.
    if (progressView != nullptr) {
        progressView->removeFromSuperview();
        progressView->deleteLater();
        progressView = nullptr;
    }
    destImage = picture;
    if (destImage.isNull()) {
        return;
    }
    // With the default type and both limits left at 0, the scroll view works out its own limits
    // from the picture. The comparison with 0.001 stands in for a test for zero on doubles. A set
    // type or limit selects the other form, which takes all three values as given.
    if (showType == kDefaultShowType && maximumZoomScale < 0.001 && minimumZoomScale < 0.001) {
        scrollView = new BoxImageScrollView(bounds(), destImage);
    } else {
        scrollView = new BoxImageScrollView(bounds(), destImage, showType, maximumZoomScale,
                                            minimumZoomScale);
    }
    addSubview(scrollView);
}

void BoxLargeImageView::addSubview(View* child) {
    platform::logf("didAddSubview:%p", static_cast<void*>(child));
    if (child != nullptr) {
        child->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    }
    View::addSubview(child);
}

QVariant BoxLargeImageView::itemChange(GraphicsItemChange change, const QVariant& value) {
    // Qt sends this change after the parent has been set, so superview() already gives the new
    // one. A move straight from one superview to another finds the run loading and lets it go on.
    if (change == ItemParentHasChanged) {
        if (superview() != nullptr) {
            beginLoadLargeImage();
        } else {
            cancelLoadLargeImage();
        }
    }
    return View::itemChange(change, value);
}
