#pragma once

#include <QImage>
#include <QPointer>

#include <memory>

#include "ui/kit/Layer.h"
#include "ui/kit/View.h"

class FoldAnimManager;

// Told by the fold manager how far a run has got. Both operations are
// optional.
class FoldAnimationDelegate {
public:
    virtual ~FoldAnimationDelegate() = default;
    // Both panels are folded.
    virtual void foldViewAnimDidStop(FoldAnimManager* manager) { (void)manager; }
    // The run has ended and every layer is gone.
    virtual void sendViewAnimDidStop(FoldAnimManager* manager) { (void)manager; }
};

// Animates a view as a sheet of paper: its picture is cut into three
// panels, the bottom one folds up and the top one down so that their backs
// show the letter paper, the letter turns over to show its card, shrinks
// and flies off to the top right; then everything goes, the view shows
// again and the delegate is told. It can also fly a single view off.
//
// Made with std::make_shared: its animations keep it alive while they run.
class FoldAnimManager : public kit::AnimationDelegate,
                        public std::enable_shared_from_this<FoldAnimManager> {
public:
    // The depth of every transform the manager builds.
    static constexpr double kPerspective = 0.0005;

    FoldAnimManager() = default;
    ~FoldAnimManager() override;
    FoldAnimManager(const FoldAnimManager&) = delete;
    FoldAnimManager& operator=(const FoldAnimManager&) = delete;

    // Prepares a fold of the view: false when it has no superview.
    bool setFoldView(kit::View* view);
    // Starts the prepared fold: false when nothing is prepared or a run is
    // in progress.
    bool startFoldAnim();
    // The single fly-off of a view to the top right.
    void flyView2TopRight(kit::View* view);
    // A fly-off that lets the view's picture fade where it is.
    void flyView2TopLeft(kit::View* view);
    // Shows the view again and drops every layer of the run.
    void reset();
    void hideView(kit::View* view);
    void sendPaperAnim();

    void animationDidStop(kit::Animation* animation, bool finished) override;

    bool isAnimating() const { return mAnimating; }
    int animCount() const { return mAnimCount; }

    int animationType = 0;
    bool autoSend = true;
    bool autoHide = true;
    // Views whose pictures become the backs of the panels and the card;
    // kept by the manager.
    std::shared_ptr<kit::View> middleBgView;
    std::shared_ptr<kit::View> topBgView;
    std::shared_ptr<kit::View> bottomBgView;
    FoldAnimationDelegate* delegate = nullptr;
    double foldDuation = 0.4;
    double rotaeDuation = 0.5;
    double scaleDuation = 1.0;
    double sendDuation = 0.5;
    QPointer<kit::View> contentView;
    QPointer<kit::View> foldViewParentView;
    std::shared_ptr<kit::TransformLayer> foldFrontLayer;
    std::shared_ptr<kit::TransformLayer> foldBackLayer;
    std::shared_ptr<kit::Layer> topLayer;
    std::shared_ptr<kit::Layer> middleLayer;
    std::shared_ptr<kit::Layer> bottomLayer;
    QImage topBgImg;
    QImage bottomBgImg;
    std::shared_ptr<kit::Layer> middleBgLayer;

private:
    void setViewShot();
    void foldPanel(const std::shared_ptr<kit::Layer>& panel, double frontTurn, QVector3D frontAxis,
                   const char* frontKey, double backTurn, QVector3D backAxis, const char* backKey);
    void addTurn(kit::Layer* layer, double radians, QVector3D axis, double duration,
                 const std::string& key, bool removed);
    std::shared_ptr<kit::AnimationDelegate> self();
    void hideLater(kit::View* view);

    bool mAnimating = false;
    int mAnimCount = 0;
    QImage mTopImage;
    QImage mMiddleImage;
    QImage mBottomImage;
};
