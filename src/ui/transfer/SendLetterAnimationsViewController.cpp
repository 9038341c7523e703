/*
 * Holds the details of a letter animation and reports its two stages to a delegate. The
 * constructor stores the details, makeUI creates the fold manager with this object as its
 * delegate, and starAnimation checks the details and reports both stages straight away.
 */
#include "ui/transfer/SendLetterAnimationsViewController.h"

SendLetterAnimationsViewController::SendLetterAnimationsViewController(const std::string& iconPath,
                                                                       const std::string& devName,
                                                                       const std::string& devType,
                                                                       int fileCount,
                                                                       kit::View* contentView) {
    updateAnimationInfoWithIconPath(iconPath, devName, devType, fileCount, contentView);
}

SendLetterAnimationsViewController::~SendLetterAnimationsViewController() = default;

void SendLetterAnimationsViewController::updateAnimationInfoWithIconPath(
    const std::string& iconPath, const std::string& devName, const std::string& devType,
    int fileCount, kit::View* contentView) {
    mIconPath = iconPath;
    // The suffix is added to the passed name, not the stored one, so repeated updates do not pile
    // it up.
    mDeviceName = devName + "的";
    mDeviceType = devType;
    mFileCount = fileCount;
    mAnimationContentView = contentView;
}

void SendLetterAnimationsViewController::makeUI() {
    mLetterAnimation = std::make_shared<FoldAnimManager>();
    mLetterAnimation->delegate = this;
}

// Returns 0 when there is a device type, at least one file and a content view, else -1. The icon
// path and device name are not checked.
int SendLetterAnimationsViewController::updateAnimationView() {
    if (mDeviceType.empty() || mFileCount < 1 || !mAnimationContentView) {
        return -1;
    }
    return 0;
}

void SendLetterAnimationsViewController::starAnimation() {
    // With a file count of 0, for example, the delegate hears neither callback, so a caller must
    // not wait for one.
    if (updateAnimationView() != 0) {
        return;
    }
    // Until the fold plays, the letter is done at once.
    foldViewAnimDidStop(mLetterAnimation.get());
    // Both callbacks run before starAnimation returns, folding first and sending second, and they
    // ignore the manager, which is null if makeUI has not run.
    sendViewAnimDidStop(mLetterAnimation.get());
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
