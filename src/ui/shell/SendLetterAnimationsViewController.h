#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/shell/FoldAnimManager.h"

// Told by the letter how far it has got. Both operations are optional.
class SendLetterAnimationsDelegate {
public:
    virtual ~SendLetterAnimationsDelegate() = default;
    // The screen has folded up into a letter.
    virtual void foldAnimationsDidStop() {}
    // The letter has flown off and the screen is visible again.
    virtual void sendAnimationsDidStop() {}
};

// The short animation played before every send the user chooses: the
// screen folds up like a letter, turns over to show a card with the target
// device's icon, name, kind and number of files, shrinks and flies off to
// the top right. A plain object: its card views are never shown themselves,
// the fold animation draws them into pictures.
//
// Use: make it, set the delegate, makeUI(), starAnimation(); keep it alive
// until sendAnimationsDidStop (about 2.8 s on the animation clock). With an
// empty device type, a file count below 1 or no content view nothing plays
// and the delegate is never called.
class SendLetterAnimationsViewController : public FoldAnimationDelegate {
public:
    // iconPath: a picture file for the card, empty for the default icon;
    // devName: the device's name ("的" is appended); devType: "iPhone",
    // "Android", "PC", "Unknown" or an own device's computer name;
    // contentView: the view to fold (normally the owner's whole view), not
    // owned.
    SendLetterAnimationsViewController(const std::string& iconPath, const std::string& devName,
                                       const std::string& devType, int fileCount,
                                       kit::View* contentView);
    ~SendLetterAnimationsViewController() override;
    SendLetterAnimationsViewController(const SendLetterAnimationsViewController&) = delete;
    SendLetterAnimationsViewController& operator=(const SendLetterAnimationsViewController&) =
        delete;

    // Stores the same five values on an existing letter.
    void updateAnimationInfoWithIconPath(const std::string& iconPath, const std::string& devName,
                                         const std::string& devType, int fileCount,
                                         kit::View* contentView);
    // Builds the card views and the fold manager; once, after the delegate.
    void makeUI();
    // Fills the card and starts the fold.
    void starAnimation();
    // -1 (and nothing changed) without a type text, files or content view.
    int updateAnimationView();

    void setMDelegate(SendLetterAnimationsDelegate* delegate) { mDelegate = delegate; }
    SendLetterAnimationsDelegate* getMDelegate() const { return mDelegate; }

    // From the fold manager.
    void foldViewAnimDidStop(FoldAnimManager* manager) override;
    void sendViewAnimDidStop(FoldAnimManager* manager) override;

    std::shared_ptr<FoldAnimManager> mLetterAnimation;
    std::string mIconPath;
    std::string mDeviceName;
    std::string mDeviceType;
    int mFileCount = 0;
    // The card's items (owned by the card view, which the fold manager
    // keeps).
    kit::ImageView* mIconView = nullptr;
    kit::Label* mDeviceNameLabel = nullptr;
    kit::Label* mDeviceTypeLabel = nullptr;
    kit::Label* mFileCountLabel = nullptr;

private:
    SendLetterAnimationsDelegate* mDelegate = nullptr;
    QPointer<kit::View> mAnimationContentView;
};
