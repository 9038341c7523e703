/*
 * Prepares the letter's card and passes it to the fold manager, which plays the animation. makeUI
 * builds two panel backs and the card; starAnimation then fills the card from the stored values
 * through updateAnimationView and starts the run only if that returns 0. The manager reports the
 * end of the fold and of the flight, and both reports are passed on to the delegate. Before makeUI
 * there are no labels, and starAnimation does nothing.
 */
#include "ui/shell/SendLetterAnimationsViewController.h"

#include <QFontMetricsF>
#include <QImageReader>

#include <algorithm>
#include <cmath>

#include "ui/kit/Fonts.h"
#include "ui/kit/ShownName.h"

namespace {

constexpr double kPaperHeight = 204.23;
constexpr double kPanelHeight = 127.89;
// The name and type labels share one line of 174 points, of which the type may take at most 74, so
// at least 100 are left for a long name.
constexpr double kTypeWidthMost = 74;
constexpr double kLineWidthMost = 174;

}  // namespace

SendLetterAnimationsViewController::SendLetterAnimationsViewController(const std::string& iconPath,
                                                                       const std::string& devName,
                                                                       const std::string& devType,
                                                                       int fileCount,
                                                                       kit::View* contentView) {
    updateAnimationInfoWithIconPath(iconPath, devName, devType, fileCount, contentView);
}

SendLetterAnimationsViewController::~SendLetterAnimationsViewController() {
    if (mLetterAnimation) {
        // A run still going keeps the manager; it must not call back here.
        mLetterAnimation->delegate = nullptr;
    }
    mAnimationContentView = nullptr;
}

void SendLetterAnimationsViewController::updateAnimationInfoWithIconPath(
    const std::string& iconPath, const std::string& devName, const std::string& devType,
    int fileCount, kit::View* contentView) {
    mIconPath = iconPath;
    // The suffix makes the name and type labels read as one phrase, the device "of" that name. It
    // is appended on each call, so callers pass the bare name. It also means mDeviceName is not
    // empty, and updateAnimationView checks only the type.
    mDeviceName = devName + "的";
    mDeviceType = devType;
    mFileCount = fileCount;
    mAnimationContentView = contentView;
}

void SendLetterAnimationsViewController::makeUI() {
    const QColor grey(76, 76, 76);
    // The back of the top panel: the paper from 66.34 points down.
    auto top = std::make_shared<kit::View>(QRectF(0, 0, 320, kPanelHeight));
    top->setBackgroundColor(Qt::white);
    // Clipping cuts the 204.23-point picture down to the panel. Shifted up by 66.34, it shows the
    // stretch from 66.34 to 194.23.
    top->setClipsToBounds(true);
    top->addSubview(
        new kit::ImageView(QRectF(0, -66.34, 320, kPaperHeight), "letter_animation.png"));
    // The back of the bottom panel: the paper's first 127.89 points.
    auto bottom = std::make_shared<kit::View>(QRectF(0, 0, 320, kPanelHeight));
    bottom->setClipsToBounds(true);
    bottom->addSubview(new kit::ImageView(QRectF(0, 0, 320, kPaperHeight), "letter_animation.png"));
    // The card shown once the letter has turned over.
    auto card = std::make_shared<kit::View>(QRectF(0, 0, 320, kPaperHeight));
    card->addSubview(new kit::ImageView(QRectF(0, 0, 320, kPaperHeight), "letter_animation.png"));
    card->addSubview(new kit::ImageView(QRectF(44, 65, 53, 54), "photo_bg.png"));
    mIconView = new kit::ImageView(QRectF(52, 73, 37, 37));
    // A tilt of 6 degrees (180 / 30) for the icon, which sits inside the photo frame with a margin
    // of 8 points at the left and top.
    mIconView->setRotation(-M_PI / 30);
    card->addSubview(mIconView);
    mDeviceNameLabel = new kit::Label(QRectF(106, 74, 100, 25));
    mDeviceNameLabel->setFont(kit::Fonts::system(16));
    // Cutting in the middle keeps the start of a long name and the suffix at its end readable.
    mDeviceNameLabel->setLineBreakMode(kit::LineBreak::TruncateMiddle);
    mDeviceNameLabel->setTextColor(grey);
    card->addSubview(mDeviceNameLabel);
    mDeviceTypeLabel = new kit::Label(QRectF(206, 74, 74, 25));
    mDeviceTypeLabel->setFont(kit::Fonts::system(16));
    mDeviceTypeLabel->setTextColor(QColor(154, 153, 153));
    card->addSubview(mDeviceTypeLabel);
    mFileCountLabel = new kit::Label(QRectF(106, 94, 108, 25));
    mFileCountLabel->setFont(kit::Fonts::system(14));
    mFileCountLabel->setTextColor(grey);
    card->addSubview(mFileCountLabel);

    // The manager takes over the panel backs and the card, whose local pointers end with this
    // method. The raw item pointers stay valid only while the card lives.
    mLetterAnimation = std::make_shared<FoldAnimManager>();
    mLetterAnimation->delegate = this;
    mLetterAnimation->topBgView = top;
    mLetterAnimation->bottomBgView = bottom;
    mLetterAnimation->middleBgView = card;
}

int SendLetterAnimationsViewController::updateAnimationView() {
    // All checks come before the first change. The type label stands for makeUI having run, and
    // the content view is a QPointer, so a view destroyed in the meantime reads as null here.
    if (mDeviceType.empty() || mFileCount < 1 || !mAnimationContentView || !mDeviceTypeLabel) {
        return -1;
    }
    // One set of metrics measures both texts because both labels use the system font at 16.
    QFontMetricsF metrics(mDeviceTypeLabel->font());
    QString type = kit::shownName(mDeviceType);
    QString name = kit::shownName(mDeviceName);
    double typeWidth = std::min(metrics.horizontalAdvance(type), kTypeWidthMost);
    mDeviceTypeLabel->setText(type);
    // The type is measured first and the name gets the rest. With a type 50 wide and a name 150
    // wide, the name is cut to 174 - 50 = 124 and the type starts at 106 + 124 + 3 = 233.
    double nameWidth = std::min(metrics.horizontalAdvance(name), kLineWidthMost - typeWidth);
    mDeviceNameLabel->setText(name);
    QRectF nameFrame = mDeviceNameLabel->frame();
    nameFrame.setWidth(nameWidth);
    mDeviceNameLabel->setFrame(nameFrame);
    QRectF typeFrame = mDeviceTypeLabel->frame();
    mDeviceTypeLabel->setFrame(
        QRectF(nameFrame.x() + nameWidth + 3, typeFrame.y(), typeWidth, typeFrame.height()));

    QImage icon;
    if (!mIconPath.empty()) {
        QImageReader reader(QString::fromStdString(mIconPath));
        icon = reader.read();
    }
    // A null image covers both an empty path and a file that cannot be read; either way the
    // default picture is shown.
    if (icon.isNull()) {
        mIconView->setImageName("takepic_tosend.png");
    } else {
        mIconView->setImage(icon);
    }
    mFileCountLabel->setText(QString("%1个文件").arg(mFileCount));
    // Set on every update, so a content view changed through updateAnimationInfoWithIconPath is
    // the one that folds.
    mLetterAnimation->setFoldView(mAnimationContentView);
    return 0;
}

void SendLetterAnimationsViewController::starAnimation() {
    if (updateAnimationView() == 0) {
        mLetterAnimation->startFoldAnim();
    }
}

void SendLetterAnimationsViewController::foldViewAnimDidStop(FoldAnimManager*) {
    if (mDelegate) {
        mDelegate->foldAnimationsDidStop();
    }
}

void SendLetterAnimationsViewController::sendViewAnimDidStop(FoldAnimManager*) {
    if (mDelegate) {
        mDelegate->sendAnimationsDidStop();
    }
}
