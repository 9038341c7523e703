/*
 * Cuts a small avatar out of a picture lying under a fixed mask. The picture is decoded when the
 * view loads, and from then on two sizes exist side by side: the bitmap in img, possibly reduced,
 * and the picture's own size in imgSize, on which the geometry rests. Touches change only the
 * transform of realpic; nothing is cut until editPress has addTwoImageToOne read that transform
 * and frame back. imagefilePath therefore has to be set before the view loads.
 */
#include "ui/device/KsMoveAndMergePicViewController.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/ks_common.h"
#include "peer/TpFileManager.h"
#include "peer/TpPeer.h"
#include "peer/TpRerave.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "platform/Log.h"

using namespace kit;
namespace fs = std::filesystem;

namespace {

// The picture file for editing, within the pixel bound, its bitmap no
// larger than the screen needs; the size is the picture's own.
QImage ksMergeLoad(const std::string& path, QSizeF& size) {
    platform::Image::DecodeOptions options;
    options.coverWidth = KsMoveAndMergePicViewController::kShownSide;
    options.coverHeight = KsMoveAndMergePicViewController::kShownSide;
    options.maxPixels = KsMoveAndMergePicViewController::kMaxPicturePixels;
    auto picture = platform::Image::decodeFile(path, options);
    // A null image tells the caller of the failure; size then keeps its former value.
    if (!picture || picture->empty()) {
        return {};
    }
    // Taken before the bitmap is replaced below, so that it describes the picture in the file and
    // not the reduced copy.
    size = QSizeF(picture->sourceWidth(), picture->sourceHeight());
    const int side = KsMoveAndMergePicViewController::kShownSide;
    if (picture->width() > side || picture->height() > side) {
        // One factor for both sides keeps the proportions: 4096 x 1024 gives 0.5 and so 2048 x
        // 512. For 8000 x 3 the short side would be cut to 0, hence the lower bound of 1.
        const double s = double(side) / std::max(picture->width(), picture->height());
        *picture = picture->resized(std::max(1, int(picture->width() * s)),
                                    std::max(1, int(picture->height() * s)));
    }
    const auto format = picture->channels() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage out(picture->width(), picture->height(), format);
    // Copied row by row, because QImage pads each scan line to a multiple of four bytes: 5 RGB
    // pixels take 15 bytes, but the next line starts at 16.
    for (int y = 0; y < picture->height(); ++y) {
        std::memcpy(out.scanLine(y), picture->row(y), picture->stride());
    }
    return out;
}

}  // namespace

KsMoveAndMergePicViewController::KsMoveAndMergePicViewController(std::shared_ptr<TpRerave> rerave)
    : mRerave(std::move(rerave)) {}

void KsMoveAndMergePicViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("编辑名片"));
    const double h = titleLayerViewSize.height();
    mBackButton = new Button(QRectF(6, (h - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal.png");
    mBackButton->setBackgroundImage("setting_back_hover.png", ControlState::Highlighted);
    mBackButton->addTarget([this](Button&) { backbtnPress(); });
    titleLayerView->addSubview(mBackButton);
    mSaveButton = new Button(QRectF(270, 3, 38, 38));
    mSaveButton->setBackgroundImage("save_normal.png");
    mSaveButton->setBackgroundImage("save_hover.png", ControlState::Highlighted);
    mSaveButton->addTarget([this](Button&) { editPress(); });
    titleLayerView->addSubview(mSaveButton);

    // The picture may be far larger than the layer and is moved about; without clipping it would
    // be drawn outside the layer.
    contentLayerView->setClipsToBounds(true);
    // A dark ground behind the picture: where a picture smaller than the
    // content ends, the masks darken this and not the light page beneath,
    // so the masked area is dark to the foot whatever the picture's size.
    contentLayerView->setBackgroundColor(kGround);
    realpic = new KsMoveScaleImageView(QRectF(0, 0, 320, 320));
    realpic->setTag(kPictureTag);
    realpic->setUserInteractionEnabled(true);
    realpic->setMultipleTouchEnabled(true);
    contentLayerView->addSubview(realpic);
    // The masks lie above the picture and take no touches, so a finger put down on one still
    // reaches the picture beneath.
    auto addMask = [this](const QRectF& frame, const char* name) {
        auto* mask = new ImageView(frame, name);
        mask->setUserInteractionEnabled(false);
        contentLayerView->addSubview(mask);
    };
    addMask(QRectF(60, 60, 200, 200), "tr_photo_edit_merge");
    // The last mask was drawn for the short screen; on the tall one it
    // reaches the content's foot, where it left a band of the picture bare.
    const double foot = std::max(116.0, contentLayerViewSize.height() - 320);
    // Four strips surround the window, which spans 60 to 260 both ways, and the fifth covers what
    // lies below 320. A content height of 504 gives it 184; a height of 400 would give 80, so 116
    // is used.
    for (const QRectF& frame :
         {QRectF(0, 0, 60, 320), QRectF(260, 0, 60, 320), QRectF(60, 0, 200, 60),
          QRectF(60, 260, 200, 60), QRectF(0, 320, 320, foot)}) {
        addMask(frame, "tr_pic_merge_backimg");
    }

    if (!imagefilePath.empty()) {
        img = ksMergeLoad(imagefilePath, imgSize);
        if (img.isNull()) {
            platform::logf("the picture to edit could not be read");
        }
    }
    if (!img.isNull()) {
        // The frame takes the picture's own size even when the bitmap is smaller, so scale 1 means
        // one point per source pixel.
        realpic->setFrame(QRectF(QPointF(0, 0), imgSize));
        realpic->setImage(img);
    }
}

void KsMoveAndMergePicViewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    if (realpic && !img.isNull()) {
        realpic->setImage(img);
    }
}

QImage KsMoveAndMergePicViewController::addTwoImageToOne(const QSizeF&,
                                                         const QImage& picture) const {
    QImage window(static_cast<int>(kWindowSide), static_cast<int>(kWindowSide),
                  QImage::Format_RGB32);
    // Whatever the picture leaves uncovered or transparent comes out black; the image format has
    // no alpha.
    window.fill(Qt::black);
    {
        // The inner block ends this painter before window is read as a source below.
        QPainter painter(&window);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QTransform t = realpic->affineTransform();
        const QPointF origin = realpic->frame().topLeft() - QPointF(kWindowOrigin, kWindowOrigin);
        painter.drawImage(
            QRectF(origin, QSizeF(imgSize.width() * t.m11(), imgSize.height() * t.m22())), picture);
    }
    QImage avatar(static_cast<int>(kAvatarSide), static_cast<int>(kAvatarSide),
                  QImage::Format_RGB32);
    avatar.fill(Qt::black);
    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, kAvatarSide, kAvatarSide), window);
    return avatar;
}

// Without a picture nothing is written, but the page still returns to the root.
void KsMoveAndMergePicViewController::editPress() {
    if (!img.isNull()) {
        const QImage avatar = addTwoImageToOne(QSizeF(kWindowSide, kWindowSide), img);
        // The card's view is held weakly and may be gone by now.
        if (imgview) {
            imgview->setImage(avatar);
        }
        const Text peerId = ks_common::getPeerId();
        auto files = TpFileManager::manager();
        const Text path = files->getAvatarPath(peerId);
        if (path) {
            if (files->isAvatarExist(peerId)) {
                TpFileManager::removeFile(*path);
            }
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            const bool encoded = avatar.save(&buffer, "JPEG", 100);
            // The folder has to exist before the file is written. A failed write is only logged;
            // the way back is the same.
            if (TpFileManager::mkDir(fs::path(*path).parent_path().string())) {
                if (!encoded || !platform::writeFileAtomically(
                                    *path, std::string_view(jpeg.constData(), jpeg.size()), 0644)) {
                    platform::logf("write to file failed");
                }
            }
        } else {
            platform::logf("write to file failed");
        }
    }
    if (auto* nav = navigationController()) {
        nav->popToRootViewController(true);
    }
}

void KsMoveAndMergePicViewController::backbtnPress() {
    // The delegate hears of it before the page is popped. Unlike saving, this goes back one page
    // only.
    if (delegate) {
        delegate->OnKsMoveAndMergePicViewControllerPopBack();
    }
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}
