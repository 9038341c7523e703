#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>

#include <memory>
#include <string>

#include "ui/device/KsMoveScaleImageView.h"
#include "ui/shell/AvatarEditing.h"
#include "ui/shell/TwoLayerViewController.h"

class TpRerave;

// The avatar editor: the picture under a 200 x 200 window, moved with one
// finger and scaled with two; saving draws what lies in the window into the
// 100 x 100 avatar, writes it over the device's own avatar file, shows it
// on the business card and goes back to the root screen.
class KsMoveAndMergePicViewController : public TwoLayerViewController {
public:
    static constexpr int kPictureTag = 233;
    static constexpr double kWindowSide = 200;
    static constexpr double kAvatarSide = 100;
    // The window's corner in the content layer.
    static constexpr double kWindowOrigin = 60;
    // Largest picture decoded for editing: one beyond it (or not a
    // picture at all) shows nothing.
    static constexpr std::uint64_t kMaxPicturePixels = 48ull * 1000 * 1000;
    // Longest side of the bitmap kept for the screen; the picture keeps its
    // own size in points.
    static constexpr int kShownSide = 2048;
    // The dark ground the picture lies on.
    static inline const QColor kGround{43, 47, 54};

    explicit KsMoveAndMergePicViewController(std::shared_ptr<TpRerave> rerave = nullptr);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void backbtnPress();
    void editPress();
    // The avatar: the window's part of the picture, 200 x 200, drawn into
    // 100 x 100. The frame picture is only measured.
    QImage addTwoImageToOne(const QSizeF& framePicture, const QImage& picture) const;

    QImage img;
    // The picture's own size in points (the bitmap may be smaller).
    QSizeF imgSize;
    QPointer<kit::ImageView> imgview;
    KsMoveScaleImageView* realpic = nullptr;
    KsMoveAndMergePicViewControllerDelegate* delegate = nullptr;
    std::string imagefilePath;
    kit::Button* mBackButton = nullptr;
    kit::Button* mSaveButton = nullptr;

private:
    std::shared_ptr<TpRerave> mRerave;
};
