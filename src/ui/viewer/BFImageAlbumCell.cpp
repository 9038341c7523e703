/*
 * Turns a file path into what the page shows. displayImagePath stores the path and size and, when
 * a reload is due, calls doLoadImage, which clears the old contents and picks one way. A GIF goes
 * to the decoder, which answers in GifFrameArrayRet; a picture over the size limits goes to a view
 * that downsizes it and reports back through boxLargeImageView; other files are decoded on the
 * spot. imageView holds the zoomable picture and stays null while a GIF or a web view shows.
 * layoutSubviews centres that picture.
 */
#include "ui/viewer/BFImageAlbumCell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/kit/WebView.h"
#include "ui/viewer/ViewerFiles.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

bool isGif(const std::string& path) {
    return KSFileUtility::detectFileType(path) == viewer_files::kGifFileType;
}

// Whether Qt or our pixel cap refuses to decode a picture of this size
// whole (Qt's allocation limit counts 32-bit pixels).
bool tooLargeToDecode(const QSize& size) {
    // A size the reader cannot tell counts as not too large, so doLoadImage still tries to decode
    // the file.
    if (!size.isValid()) {
        return false;
    }
    // Widened before multiplying: 50000 by 50000 is 2500000000 pixels, more than a 32-bit int
    // holds.
    auto pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
    // Qt gives its limit in megabytes, with 0 for none; the shift makes bytes of it. A limit of
    // 256 is 268435456 bytes, which 8192 by 8192 pixels at 4 bytes each meet exactly and so pass,
    // while one more row is refused.
    auto qtLimit = std::uint64_t(QImageReader::allocationLimit()) << 20;
    return pixels > platform::settings()->codec.imageMaxPixels ||
           (qtLimit > 0 && pixels * 4 > qtLimit);
}

// Compares whole path parts rather than characters, so /a/bc is not within /a/b. A path equal to
// the root counts as within it.
bool isWithin(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

// Deletes the file at the path only as a regular file in that very folder:
// the folder is opened once, and neither the folder's last part nor the
// file is followed as a link.
bool unlinkRegularFile(const fs::path& path) {
    int dir = ::open(path.parent_path().c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    struct stat st {};
    std::string name = path.filename().string();
    // Both calls take the name relative to the open folder, so they act on the same folder even if
    // its path is renamed in between. The chain stops at the first failure, so a link or a folder
    // never reaches the unlink.
    bool ok = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              ::unlinkat(dir, name.c_str(), 0) == 0;
    ::close(dir);
    return ok;
}

}  // namespace

BFImageAlbumCell::BFImageAlbumCell(const QRectF& frame) : ScrollView(frame) {
    setShowsIndicators(false);
    setBouncesZoom(true);
    setDecelerationRate(0.99);
    setDelegate(this);
    setMaximumZoomScale(kMaximumZoom);
    setMinimumZoomScale(kMinimumZoom);
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
}

BFImageAlbumCell::~BFImageAlbumCell() {
    // The base class outlives this part of the object, so it must not keep calling it as a
    // delegate.
    setDelegate(nullptr);
    clearContents();
}

bool BFImageAlbumCell::isDownsizing() const {
    // imageView may also be a plain ShowImageView or null; the cast gives null for both, and the
    // answer is then false.
    auto* large = dynamic_cast<BoxLargeImageView2*>(imageView);
    return large != nullptr && large->isLoading();
}

bool BFImageAlbumCell::isInDownloadCache(const std::string& path) {
    std::error_code ec;
    struct stat st {};
    // lstat looks at the link itself, so a link to a regular file is turned down here.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    fs::path home = fs::path(BpFileManager().rootDir()) / "Home";
    auto root = fs::canonical(home, ec);
    if (ec) {
        return false;
    }
    // The folder is resolved through its links before the comparison, as the root was, so both are
    // real paths. Making the path absolute first gives a bare file name a parent folder.
    auto folder = fs::canonical(fs::absolute(path).parent_path(), ec);
    // The file must lie at least one folder below the root: Home/a/x.jpg passes, Home/x.jpg does
    // not.
    return !ec && isWithin(folder, root) && folder != root;
}

void BFImageAlbumCell::displayImagePath(const std::shared_ptr<const std::string>& path,
                                        const QSizeF& size) {
    removeCustomView();
    // Compares the pointers, not the text: an equal path in a new string object still reloads.
    if (path && path == imagePath) {
        if (size == imageSize) {
            platform::logf("path and size both unchanged");
            return;
        }
        imageSize = size;
        // A GIF keeps playing through a change of size instead of being decoded again from its
        // first frame.
        if (isGif(*path)) {
            return;
        }
    } else {
        imageSize = size;
        imagePath = path;
    }
    doLoadImage();
}

// The page takes the view over: removeCustomView later deletes it, as it does the one shown
// before.
void BFImageAlbumCell::addCustomView(View* view) {
    removeCustomView();
    customView = view;
    if (view != nullptr) {
        view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        addSubview(view);
    }
}

void BFImageAlbumCell::removeCustomView() {
    if (customView != nullptr) {
        customView->removeFromSuperview();
        customView->deleteLater();
        customView = nullptr;
    }
}

void BFImageAlbumCell::clearImageView() {
    if (auto* large = dynamic_cast<BoxLargeImageView2*>(imageView)) {
        // The view lives on until its deferred deletion, and a report it has already queued may
        // still run; without a delegate that report reaches nobody.
        large->delegate = nullptr;
    }
    if (imageView != nullptr) {
        // Out of its superview a large-image view stops its run.
        imageView->removeFromSuperview();
        imageView->deleteLater();
        imageView = nullptr;
    }
}

void BFImageAlbumCell::clearContents() {
    clearImageView();
    stopGif();
    if (webView != nullptr) {
        webView->removeFromSuperview();
        webView->deleteLater();
        webView = nullptr;
    }
}

void BFImageAlbumCell::doLoadImage() {
    if (!imagePath || imagePath->empty()) {
        return;
    }
    // The old views, decoder and timer go before new ones are made, because the methods called
    // below overwrite the pointers to them.
    clearContents();
    setZoomScale(1);
    // A picture starts at the page's own zoom (a finished large picture
    // changed it).
    imageScale = 1;
    setMaximumZoomScale(kMaximumZoom);
    setMinimumZoomScale(kMinimumZoom);
    setShowsVerticalScrollIndicator(false);
    const std::string& path = *imagePath;
    if (isGif(path)) {
        setupGif(path);
        return;
    }
    QImage image;
    bool refusedForSize = false;
    {
        // The reader lives in its own block so that it has closed the file before the file may be
        // deleted below.
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        // The size is asked for before the pixels are decoded, so a refused picture never takes
        // the memory of a full decode.
        refusedForSize = tooLargeToDecode(reader.size());
        if (!refusedForSize) {
            image = reader.read();
        }
    }
    std::error_code ec;
    // A picture refused for its size also leaves the image null, so it is ruled out first;
    // otherwise a good but large download would be deleted.
    if (!refusedForSize && image.isNull() && fs::exists(path, ec)) {
        // A file that cannot be decoded at all in the download cache is a
        // faulty download: delete it so that the page fetches it again.
        // Anything else (a received file, a file of the photo cache, a
        // link) is the user's and stays.
        if (isInDownloadCache(path) && unlinkRegularFile(path)) {
            platform::logf("warning::文件存在但是打不开,认为文件下载有误,删掉之 imagePath=%s",
                           path.c_str());
        } else {
            platform::logf("a picture that cannot be decoded is kept: %s", path.c_str());
        }
    }
    for (View* child : contentView()->subviews()) {
        if (child != customView) {
            child->removeFromSuperview();
            child->deleteLater();
        }
    }
    customView = nullptr;
    if (refusedForSize) {
        startDownsizing(path);
    } else if (!image.isNull()) {
        showImage(image);
    }
}

void BFImageAlbumCell::showImage(const QImage& image) {
    auto* view = new ShowImageView(bounds());
    view->setImageToShow(image);
    view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    imageView = view;
    originCenter = view->center();
    addSubview(view);
    setContentSize(bounds().size());
}

void BFImageAlbumCell::startDownsizing(const std::string& path) {
    auto* large = new BoxLargeImageView2(bounds(), path);
    large->delegate = this;
    large->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Set, like the delegate, before the view is added: adding starts the run, and
    // boxLargeImageView accepts a report just from the view held here.
    imageView = large;
    originCenter = large->center();
    // Placed in the page, the view starts its run.
    addSubview(large);
    setContentSize(bounds().size());
}

void BFImageAlbumCell::boxLargeImageView(BoxLargeImageView2& view, const QImage& image) {
    // A report from a view that has since been replaced must not resize the current picture.
    if (&view != imageView || image.isNull()) {
        return;
    }
    adjustImageViewWithImageSize(image.size());
}

void BFImageAlbumCell::adjustImageViewWithImageSize(const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const QSizeF shown = imageView != nullptr ? imageView->frame().size() : QSizeF();
    const double hr = shown.height() / h;
    const double wr = shown.width() / w;
    setShowsVerticalScrollIndicator(false);
    // A picture of 1000 by 10000 in a view of 400 by 800 has a ratio of 10, so it takes the width
    // scale 0.4 and becomes 400 by 4000, to be scrolled down.
    if (h / w >= 2.0) {
        setShowsVerticalScrollIndicator(true);
        imageScale = std::min(wr, 1.0);
    } else {
        // A picture of 4000 by 3000 in the same view has ratios of about 0.27 and 0.1; the smaller
        // wins and gives 400 by 300. The 1.0 keeps small pictures from being enlarged.
        imageScale = std::min({hr, wr, 1.0});
    }
    // The quotient is the zoom at which the picture covers the view in both directions, about 2.67
    // for that 4000 by 3000 picture, which the next line raises to 5. A scale that is not positive
    // skips the division.
    double maximum = imageScale > 0 ? std::max(hr, wr) / imageScale : kLeastLargeMaximumZoom;
    setMaximumZoomScale(std::max(maximum, kLeastLargeMaximumZoom));
    // Zoom 1 now means the fitted size, so the picture cannot be left smaller than that.
    setMinimumZoomScale(1.0);
    const QSizeF fitted(w * imageScale, h * imageScale);
    // The content first: the image view follows the content's size, and
    // then takes its own.
    setContentSize(fitted);
    if (imageView != nullptr) {
        imageView->setFrame(QRectF(QPointF(0, 0), fitted));
    }
    layoutSubviews();
}

void BFImageAlbumCell::setupFileWithWebView(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) {
        return;
    }
    clearContents();
    QFile file(QString::fromStdString(path));
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    const QImage image = QImage::fromData(bytes);
    // Stands when the bytes give no picture to take a size from.
    QRectF frame(110, 190, 100, 100);
    if (!image.isNull()) {
        const double W = bounds().width();
        const double H = bounds().height();
        const double w = std::trunc(double(image.width()));
        // The height is capped at the page's: 200 by 600 in a page of 320 by 480 gives a frame of
        // 200 by 480 at (60, 0).
        const double g = image.height() <= H ? std::trunc(double(image.height())) : std::trunc(H);
        frame = QRectF((W - w) / 2, (H - g) / 2, w, g);
    }
    webView = new WebView(frame);
    webView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    if (bytes.size() <= WebView::kMostDataBytes) {
        webView->loadData(bytes, QStringLiteral("image/gif"), {});
    } else {
        // More than the engine takes inline: the same bytes from the file.
        platform::UrlRequest request;
        request.url = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
        webView->loadRequest(request);
    }
    addSubview(webView);
}

void BFImageAlbumCell::setupGif(const std::string& path) {
    mGif = std::make_unique<GifDecode>();
    // Told before the decoder starts, so the begin comes ahead of the end even if the answer were
    // immediate.
    if (imageDelegate != nullptr) {
        imageDelegate->beginDecodeGif();
    }
    mGif->getAnimationForGifAtUrl(path, this);
}

void BFImageAlbumCell::stopGif() {
    // The timer goes first: its tick takes a remainder by the number of frames, which is zero once
    // they are cleared.
    mGifTimer.reset();
    if (mGif) {
        mGif->stopDecode();
        mGif.reset();
    }
    mGifFrames.clear();
    mGifFrame = 0;
    if (gifView != nullptr) {
        gifView->removeFromSuperview();
        gifView->deleteLater();
        gifView = nullptr;
    }
}

void BFImageAlbumCell::GifFrameArrayRet(const std::vector<QImage>& frames, double delay) {
    if (imageDelegate != nullptr) {
        imageDelegate->endDecodeGif();
    }
    QRectF area = bounds();
    // No frames means the GIF was refused or could not be decoded. The icon has flexible margins
    // but a fixed size, so it stays centred when the page is resized.
    if (frames.empty()) {
        gifView = new ImageView(QRectF(area.center() - QPointF(32, 32), QSizeF(64, 64)), kGifIcon);
        gifView->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                     FlexibleBottomMargin);
        addSubview(gifView);
        return;
    }
    mGifFrames = frames;
    mGifDelay = delay;
    QRectF drawn = ShowImageView::drawRect(area.size(), frames[0].size());
    gifView = new ImageView(drawn);
    gifView->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                 FlexibleBottomMargin);
    addSubview(gifView);
    mGifFrame = 0;
    showGifFrame();
    if (frames.size() > 1) {
        // The delay covers the whole animation, in seconds, and is shared evenly among the frames:
        // 1.2 seconds over 12 frames is 100 ms each. Results under 10 ms are raised to 10.
        auto each = std::chrono::milliseconds(
            std::max<long long>(10, std::llround(delay * 1000 / double(frames.size()))));
        mGifTimer = std::make_unique<Timer>();
        mGifTimer->start(each, true, [this] {
            // Wraps round after the last frame, so the animation loops.
            mGifFrame = int((mGifFrame + 1) % mGifFrames.size());
            showGifFrame();
        });
    }
}

void BFImageAlbumCell::showGifFrame() {
    if (gifView != nullptr && mGifFrame < int(mGifFrames.size())) {
        gifView->setImage(mGifFrames[std::size_t(mGifFrame)]);
    }
}

void BFImageAlbumCell::layoutSubviews() {
    ScrollView::layoutSubviews();
    if (imageView == nullptr) {
        return;
    }
    QRectF frame = imageView->frame();
    QSizeF area = bounds().size();
    // A side shorter than the page is centred and a longer one starts at 0: a picture of 400 by
    // 300 in a page of 400 by 800 goes to (0, 250).
    double x = frame.width() < area.width() ? (area.width() - frame.width()) / 2 : 0;
    double y = frame.height() < area.height() ? (area.height() - frame.height()) / 2 : 0;
    // The frame is written only if its corner moves, so a settled layout causes no further change.
    if (QPointF(x, y) != frame.topLeft()) {
        imageView->setFrame(QRectF(QPointF(x, y), frame.size()));
    }
}

View* BFImageAlbumCell::viewForZoomingInScrollView(ScrollView&) {
    return imageView;
}

void BFImageAlbumCell::scrollViewWillBeginZooming(ScrollView&, View*) {
    if (imageDelegate != nullptr) {
        imageDelegate->imageCellWillBeginZooming(*this);
    }
}

void BFImageAlbumCell::scrollViewDidEndZooming(ScrollView&, View*, double scale) {
    // Updated before the delegate hears of it, so the delegate reads the new scale from the cell.
    imageScale *= scale;
    if (imageDelegate != nullptr) {
        imageDelegate->imageCellDidEndZooming(*this);
    }
}
