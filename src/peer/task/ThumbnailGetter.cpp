/*
 * Makes thumbnails by posting jobs to a worker run loop; each job decodes a picture, scales it and
 * writes a JPEG. There are two kinds of job: cover jobs fit a given size and can report to a
 * listener, while fixed-width jobs derive the height from the picture and put failures in the log.
 * A report is posted back to the loop of the thread that created the GetterInfo, so that loop must
 * be running for the listener to hear of it. mWorkerMutex guards which loop new jobs go to.
 */
#include "peer/task/ThumbnailGetter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/Log.h"

namespace {

constexpr int kJpegQuality = 100;
// The height has no effect: the fixed-width job uses the width and works out the height from the
// picture's proportions.
constexpr ThumbSize kFixedWidthSize{320, 460};

std::shared_ptr<const platform::Image> load(const std::string& path, int coverWidth,
                                            int coverHeight) {
    platform::Image::DecodeOptions options;
    options.coverWidth = coverWidth;
    options.coverHeight = coverHeight;
    // A picture of extreme proportions gives the thumbnail of its central
    // part, and only that part is held while it is read.
    options.maxAspect = UIImageThumbnail::kMaxAspect;
    auto image = platform::Image::decodeFile(path, options);
    if (!image) {
        return nullptr;
    }
    return std::make_shared<const platform::Image>(std::move(*image));
}

// Writes the JPEG of the image to the path, making its folder first.
bool writeJpeg(const platform::Image& image, const std::string& path) {
    auto jpeg = image.encodeJpeg(kJpegQuality);
    if (!jpeg) {
        return false;
    }
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A folder that cannot be made is not reported here; mkstemp then fails in it and the function
    // returns false.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
    }
    // Screens look for a thumbnail by its name: it appears whole or not at
    // all, through a temporary file beside it and a rename. A thumbnail can
    // be made again, so it is not synced.
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the six X in place, so from here on the string holds the real name that the
    // rename and the unlink need.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file readable by its owner alone; 0644 lets other users read the
    // finished thumbnail. If the mode cannot be set, the write loop is skipped.
    bool written = ::fchmod(fd, 0644) == 0;
    // write may take less than it was offered: of 100000 bytes a first call may take 65536, and
    // the next then offers the remaining 34464. An interrupted call is repeated, and a result of 0
    // counts as failure so that the loop cannot spin.
    for (std::size_t done = 0; written && done < jpeg->size();) {
        ssize_t n = ::write(fd, jpeg->data() + done, jpeg->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first in the condition so that the descriptor is released even after a failed
    // write; its own failure counts too, since it can report a late write error.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// A GetterInfo must be created on the thread that is to receive the report, as the loop is fixed
// here for good.
GetterInfo::GetterInfo() : mCallerThread(platform::RunLoop::currentShared()) {}

std::shared_ptr<GetterInfo> GetterInfo::initWithDefaultSize() {
    auto info = std::make_shared<GetterInfo>();
    info->mSize = ThumbnailGetter::kDefaultSize;
    return info;
}

ThumbnailGetter& ThumbnailGetter::defaultGetterWithThread(
    std::shared_ptr<platform::RunLoop> worker) {
    static ThumbnailGetter getter(std::move(worker));
    return getter;
}

ThumbnailGetter::ThumbnailGetter(std::shared_ptr<platform::RunLoop> worker)
    : mWorker(std::move(worker)) {
    if (mWorker) {
        return;
    }
    std::promise<std::shared_ptr<platform::RunLoop>> started;
    auto loop = started.get_future();
    mOwnThread = std::thread([&started] {
        auto self = platform::RunLoop::currentShared();
        started.set_value(self);
        self->run();
    });
    // Waits until the new thread has handed over its run loop, so that mWorker is set before any
    // job can be queued.
    mWorker = loop.get();
    mOwnLoop = mWorker;
}

ThumbnailGetter::~ThumbnailGetter() {
    if (mOwnThread.joinable()) {
        // Stops mOwnLoop rather than mWorker, which setMThread may have pointed at another loop.
        // Without the stop, join would wait for a run() that does not end.
        mOwnLoop->stop();
        mOwnThread.join();
    }
}

std::shared_ptr<platform::RunLoop> ThumbnailGetter::mThread() const {
    std::scoped_lock lock(mWorkerMutex);
    // Returns a shared copy, so the caller can post without holding the lock and the loop stays
    // alive even if it is replaced meanwhile.
    return mWorker;
}

void ThumbnailGetter::setMThread(std::shared_ptr<platform::RunLoop> worker) {
    // A null loop is ignored because queue posts to the worker without checking it.
    if (!worker) {
        return;
    }
    std::scoped_lock lock(mWorkerMutex);
    mWorker = std::move(worker);
}

void ThumbnailGetter::queue(std::shared_ptr<GetterInfo> info, bool fixedWidth) {
    // The job shares ownership of the info, so the caller may let go of it at once. It is posted
    // without an owner, unlike the report, so cancelByGetterInfo does not withdraw it: the
    // thumbnail is still made.
    mThread()->post(
        [this, info = std::move(info), fixedWidth] {
            if (fixedWidth) {
                getthumbnailWithLocalPathWithFixedWidthWithGetterInfo(info);
            } else {
                getthumbnailWithLocalPathWithGetterInfo(info);
            }
        },
        nullptr);
}

void ThumbnailGetter::thumbnailWithLocalPath(const std::string& localPath,
                                             const std::string& thumbPath) {
    thumbnailWithLocalPath(localPath, thumbPath, kDefaultSize);
}

void ThumbnailGetter::thumbnailWithLocalPath(const std::string& localPath,
                                             const std::string& thumbPath, ThumbSize size) {
    auto info = std::make_shared<GetterInfo>();
    info->mLocalPath = localPath;
    info->mThumbPath = thumbPath;
    info->mSize = size;
    queue(std::move(info), false);
}

void ThumbnailGetter::thumbnailWithLocalPathFixedWidth(const std::string& localPath,
                                                       const std::string& thumbPath,
                                                       ThumbSize size) {
    auto info = std::make_shared<GetterInfo>();
    info->mLocalPath = localPath;
    info->mThumbPath = thumbPath;
    info->mSize = size;
    queue(std::move(info), true);
}

void ThumbnailGetter::thumbnailWithLocalPath(const std::string& localPath,
                                             const std::string& thumbPath, int /*type*/) {
    thumbnailWithLocalPathFixedWidth(localPath, thumbPath, kFixedWidthSize);
}

void ThumbnailGetter::thumbnailWithGetterInfo(const std::shared_ptr<GetterInfo>& info) {
    if (info) {
        queue(info, false);
    }
}

void ThumbnailGetter::cancelByGetterInfo(const std::shared_ptr<GetterInfo>& info) {
    if (!info) {
        return;
    }
    // Call this on the thread that created the info: the report waits in that thread's loop under
    // the info's address, and the loop searched here is the current thread's.
    info->mListener.reset();
    platform::RunLoop::current().cancelOwner(info.get());
}

ThumbnailGetter::ImagePtr ThumbnailGetter::thumbnailWithImageWithOutScale(const ImagePtr& image,
                                                                          ThumbSize size) {
    if (!image) {
        return nullptr;
    }
    return UIImageThumbnail::thumbnailWithImageWithOutScale(image, size.width, size.height);
}

ThumbnailGetter::ImagePtr ThumbnailGetter::thumbnailWithImageFixedWidth(const ImagePtr& image,
                                                                        ThumbSize size) {
    if (!image || image->empty()) {
        return nullptr;
    }
    auto part = UIImageThumbnail::centralPart(image);
    // A picture narrower than the wanted width is not enlarged; its central part is returned at
    // the size it has.
    if (size.width > part->sourceWidth()) {
        return part;
    }
    // The height follows the proportions: at width 320 a 4000 x 3000 part gives 320 * 3000 / 4000
    // = 240.
    double height = static_cast<double>(size.width) * part->sourceHeight() / part->sourceWidth();
    return UIImageThumbnail::thumbnailWithImage(part, size.width, height);
}

void ThumbnailGetter::getthumbnailWithLocalPathWithGetterInfo(
    const std::shared_ptr<GetterInfo>& info) {
    auto image = load(info->mLocalPath, static_cast<int>(info->mSize.width),
                      static_cast<int>(info->mSize.height));
    if (!image) {
        info->mErrCode = -1;
    } else {
        auto thumb = thumbnailWithImageWithOutScale(image, info->mSize);
        if (!thumb) {
            return;
        }
        info->mErrCode = writeJpeg(*thumb, info->mThumbPath) ? 0 : -1;
    }
    if (info->mListener && info->mCallerThread) {
        // The result code is set before the post, so the listener finds it in the info. The info's
        // address serves as the owner tag by which cancelByGetterInfo can find this report, and
        // the captured pointer keeps the info alive until then.
        info->mCallerThread->post([this, info] { onThumbFinish(info); }, info.get());
    }
}

void ThumbnailGetter::getthumbnailWithLocalPathWithFixedWidthWithGetterInfo(
    const std::shared_ptr<GetterInfo>& info) {
    // The height of 1 leaves the width as the demand that counts when the picture is decoded.
    // Failures in this job go to the log alone; mErrCode and the listener are not touched.
    auto image = load(info->mLocalPath, static_cast<int>(info->mSize.width), 1);
    if (!image) {
        platform::logLine("image is not exist");
        return;
    }
    auto thumb = thumbnailWithImageFixedWidth(image, info->mSize);
    if (!thumb || !writeJpeg(*thumb, info->mThumbPath)) {
        platform::logLine("getthumbnailWithLocalPath ERROR");
    }
}

void ThumbnailGetter::onThumbFinish(const std::shared_ptr<GetterInfo>& info) {
    // The listener may have been dropped after the report was posted, so it is looked at again.
    // The local copy keeps it alive during the call, even if the callback cancels the job and
    // resets the member.
    if (auto listener = info->mListener) {
        listener->onThumbReturnwithGetterInfo(info);
    }
}
