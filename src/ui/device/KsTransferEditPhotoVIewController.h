#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/shell/TwoLayerViewController.h"

class KSViewController;
class TpRerave;

// The device's own business card, the first page of the side menu: the
// nickname other devices show for this one, and its avatar. Saving stores
// the nickname, toggles the side menu, tells the menu to show the card
// again and announces the device's host information to the devices nearby.
class KsTransferEditPhotoVIewController : public TwoLayerViewController {
public:
    static constexpr int kAvatarTag = 671;
    // Longest nickname, in UTF-16 code units (an emoji counts two).
    static constexpr int kMaxNameLength = 12;

    // The menu's root controller (none on a pushed card) and the engine
    // (none: the process's own).
    explicit KsTransferEditPhotoVIewController(KSViewController* root = nullptr,
                                               std::shared_ptr<TpRerave> rerave = nullptr);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void setLable(kit::Label* label) { lable = label; }
    void setStrName(const std::optional<QString>& name) { strName = name; }

    void backbtnPress();
    void finishbtnPress();
    void connectbtnPress();
    void handleSwipeFrom();
    // Step 1 of showing the page: the name the field starts with.
    void showName();

    // The text-field delegate.
    void textFieldDidBeginEditing();
    bool textFieldShouldEndEditing();
    // Whether an edit that turns `before` into `after` is taken: at most
    // the longest nickname, or not longer than before (deleting always is).
    static bool textFieldShouldChange(const QString& before, const QString& after);
    bool textFieldShouldReturn();

    QPointer<kit::Label> lable;
    kit::ImageView* imgview = nullptr;
    std::optional<QString> strName;
    kit::TextField* mNameTextField = nullptr;
    kit::Button* mMenuButton = nullptr;
    kit::Button* mSaveButton = nullptr;
    // Clear tap areas: the avatar, and the background that ends editing.
    kit::View* mAvatarButton = nullptr;
    kit::View* mBackgroundButton = nullptr;

    // How the save reaches the devices nearby: the engine's announcement on
    // the cloud client's worker thread, and the discovery update packets.
    // Tests replace them.
    std::function<void(std::function<void()>)> runOnWorker;
    std::function<void()> sendUpdatePacket;

private:
    void nameEdited(const QString& text);
    // A notice of why the name was not taken, in the page's alert.
    void say(const QString& message);
    // A card pushed from the device grid goes back to it.
    void leavePushedCard();
    KSViewController* mRoot;
    std::shared_ptr<TpRerave> mRerave;
    // The field's text after the last edit that was taken.
    QString mAcceptedName;
};
