#include "ui/viewer/BFImageAlbumCell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImageReader>

#include <filesystem>
#include <mutex>

#include "common/BpFileManager.h"
#include "common/KSFileUtility.h"
#include "platform/BoxLargeImageDownsizer.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

constexpr int kGifType = 3;

bool isGif(const std::string& path) {
    return KSFileUtility::detectFileType(path) == kGifType;
}

// Whether Qt or our pixel cap refuses to decode a picture of this size
// whole (Qt's allocation limit counts 32-bit pixels).
bool tooLargeToDecode(const QSize& size) {
    if (!size.isValid()) {
        return false;
    }
    auto pixels = std::uint64_t(size.width()) * std::uint64_t(size.height());
    auto qtLimit = std::uint64_t(QImageReader::allocationLimit()) << 20;
    return pixels > platform::settings()->codec.imageMaxPixels ||
           (qtLimit > 0 && pixels * 4 > qtLimit);
}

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
    bool ok = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              ::unlinkat(dir, name.c_str(), 0) == 0;
    ::close(dir);
    return ok;
}

}  // namespace

// A downsizing on its worker: the cell hears of its end on the main thread
// while it is still there.
struct BFImageAlbumCell::Downsize {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    BFImageAlbumCell* cell = nullptr;
    std::thread worker;
};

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
    setDelegate(nullptr);
    stopDownsizing();
    stopGif();
}

bool BFImageAlbumCell::isInDownloadCache(const std::string& path) {
    std::error_code ec;
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    fs::path home = fs::path(BpFileManager().rootDir()) / "Home";
    auto root = fs::canonical(home, ec);
    if (ec) {
        return false;
    }
    auto folder = fs::canonical(fs::absolute(path).parent_path(), ec);
    return !ec && isWithin(folder, root) && folder != root;
}

void BFImageAlbumCell::displayImagePath(const std::shared_ptr<const std::string>& path,
                                        const QSizeF& size) {
    removeCustomView();
    if (path && path == imagePath) {
        if (size == imageSize) {
            platform::logf("path and size both unchanged");
            return;
        }
        imageSize = size;
        if (isGif(*path)) {
            return;
        }
    } else {
        imageSize = size;
        imagePath = path;
    }
    doLoadImage();
}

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
    stopDownsizing();
    if (imageView != nullptr) {
        imageView->removeFromSuperview();
        imageView->deleteLater();
        imageView = nullptr;
    }
}

void BFImageAlbumCell::clearContents() {
    clearImageView();
    stopGif();
}

void BFImageAlbumCell::doLoadImage() {
    if (!imagePath || imagePath->empty()) {
        return;
    }
    clearContents();
    setZoomScale(1);
    const std::string& path = *imagePath;
    if (isGif(path)) {
        setupGif(path);
        return;
    }
    QImage image;
    bool refusedForSize = false;
    {
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        refusedForSize = tooLargeToDecode(reader.size());
        if (!refusedForSize) {
            image = reader.read();
        }
    }
    std::error_code ec;
    if (refusedForSize) {
        startDownsizing(path);
    } else if (image.isNull() && fs::exists(path, ec)) {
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
    if (!image.isNull()) {
        showImage(image);
    }
}

void BFImageAlbumCell::showImage(const QImage& image) {
    imageView = new ShowImageView(bounds());
    imageView->setImageToShow(image);
    imageView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    originCenter = imageView->center();
    addSubview(imageView);
    setContentSize(bounds().size());
}

void BFImageAlbumCell::startDownsizing(const std::string& path) {
    auto job = std::make_shared<Downsize>();
    job->cell = this;
    mDownsize = job;
    job->worker = std::thread([job, path] {
        platform::BoxLargeImageDownsizer::Options options;
        options.cancel = &job->cancel;
        auto result = platform::BoxLargeImageDownsizer::downsize(path, options);
        if (result.status != platform::BoxLargeImageDownsizer::Status::Done) {
            if (result.status == platform::BoxLargeImageDownsizer::Status::Unreadable) {
                platform::logf("a large picture could not be downsized: %s", path.c_str());
            }
            return;
        }
        auto& bitmap = result.image;
        QImage image(bitmap.data(), bitmap.width(), bitmap.height(), int(bitmap.stride()),
                     bitmap.channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        auto copy = std::make_shared<QImage>(image.copy());
        platform::RunLoop::main().post([job, copy] {
            BFImageAlbumCell* cell = nullptr;
            {
                std::scoped_lock lock(job->mutex);
                cell = job->cancel ? nullptr : job->cell;
            }
            if (cell != nullptr) {
                cell->stopDownsizing();
                cell->showImage(*copy);
            }
        });
    });
}

void BFImageAlbumCell::stopDownsizing() {
    if (!mDownsize) {
        return;
    }
    auto job = std::move(mDownsize);
    job->cancel = true;
    {
        std::scoped_lock lock(job->mutex);
        job->cell = nullptr;
    }
    // The downsizer looks at the flag between strips, so this waits for one
    // strip at most.
    if (job->worker.joinable()) {
        job->worker.join();
    }
}

void BFImageAlbumCell::setupGif(const std::string& path) {
    mGif = std::make_unique<GifDecode>();
    if (imageDelegate != nullptr) {
        imageDelegate->beginDecodeGif();
    }
    mGif->getAnimationForGifAtUrl(path, this);
}

void BFImageAlbumCell::stopGif() {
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
        auto each = std::chrono::milliseconds(
            std::max<long long>(10, std::llround(delay * 1000 / double(frames.size()))));
        mGifTimer = std::make_unique<Timer>();
        mGifTimer->start(each, true, [this] {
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
    double x = frame.width() < area.width() ? (area.width() - frame.width()) / 2 : 0;
    double y = frame.height() < area.height() ? (area.height() - frame.height()) / 2 : 0;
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
    imageScale *= scale;
    if (imageDelegate != nullptr) {
        imageDelegate->imageCellDidEndZooming(*this);
    }
}
