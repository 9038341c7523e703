/*
 * Edits the device's business card, its name and avatar, and announces changes to other devices.
 * The card lives in two ways: with a root it is a page of the side menu and leaves by toggling
 * that menu; without one it was pushed and leaves by popping itself. Typing runs through
 * nameEdited, which keeps mAcceptedName as the last text allowed, and finishbtnPress alone stores
 * the name. The avatar is changed on another screen, which connectbtnPress pushes.
 */
#include "ui/device/KsTransferEditPhotoVIewController.h"

#include <QLineEdit>

#include <algorithm>

#include "cloud/scheduler/BpThread.h"
#include "common/ks_common.h"
#include "peer/TpRerave.h"
#include "peer/ssdp/QzSsdpInterface.h"
#include "platform/NotificationCenter.h"
#include "ui/device/DeviceAvatar.h"
#include "ui/device/DeviceRowText.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/KSViewController.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ShellNotifications.h"

using namespace kit;

KsTransferEditPhotoVIewController::KsTransferEditPhotoVIewController(
    KSViewController* root, std::shared_ptr<TpRerave> rerave)
    : mRoot(root), mRerave(std::move(rerave)) {
    // Both are plain function members, so they can be replaced after construction; finishbtnPress
    // skips either one if it is empty.
    runOnWorker = [](std::function<void()> work) { BpThread::instance().post(std::move(work)); };
    sendUpdatePacket = [] { QzSsdpInterface::instance()->sendUpdatePacket(); };
}

void KsTransferEditPhotoVIewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("名片"));
    mMenuButton = new Button(QRectF(12, 3, 38, 38));
    mMenuButton->setBackgroundImage("main_menu_normal.png");
    mMenuButton->setBackgroundImage("main_menu_hover.png", ControlState::Highlighted);
    mMenuButton->addTarget([this](Button&) { backbtnPress(); });
    titleLayerView->addSubview(mMenuButton);
    mSaveButton = new Button(QRectF(270, 3, 38, 38));
    mSaveButton->setBackgroundImage("save_normal.png");
    mSaveButton->setBackgroundImage("save_hover.png", ControlState::Highlighted);
    mSaveButton->addTarget([this](Button&) { finishbtnPress(); });
    titleLayerView->addSubview(mSaveButton);

    contentLayerView->addSubview(new ImageView(QRectF(97, 14, 126, 126), "tr_photo_edit_bg.png"));
    // A clear layer that ends the editing when the empty ground is tapped. It is added before the
    // avatar button and the name field, so these lie above it and get their own taps.
    mBackgroundButton = new View(contentLayerView->bounds());
    mBackgroundButton->setBackgroundColor(Qt::transparent);
    mBackgroundButton->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    mBackgroundButton->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(
        [this](auto&) { mNameTextField->resignFirstResponder(); }));
    contentLayerView->addSubview(mBackgroundButton);
    mAvatarButton = new View(QRectF(97, 14, 126, 126));
    mAvatarButton->setBackgroundColor(Qt::transparent);
    mAvatarButton->addGestureRecognizer(
        std::make_shared<TapGestureRecognizer>([this](auto&) { connectbtnPress(); }));
    contentLayerView->addSubview(mAvatarButton);

    // Drawn above the avatar button but deaf to touches, so that a tap on the picture reaches the
    // button. The tag is how connectbtnPress finds this view again.
    imgview = new ImageView(QRectF(117, 34, 86, 86));
    imgview->setTag(kAvatarTag);
    imgview->setUserInteractionEnabled(false);
    // This device's own peer id, read as the menu reads it (asking the
    // engine for its own record would start its transport).
    QImage own = DeviceAvatar::forPeer(ks_common::getPeerId());
    if (!own.isNull()) {
        imgview->setImage(own);
    } else {
        imgview->setImageName("head_default.png");
    }
    contentLayerView->addSubview(imgview);

    auto* nameBackground = new ImageView(QRectF(25, 168, 275, 45), "tr_photo_edit_username.png");
    nameBackground->setUserInteractionEnabled(false);
    contentLayerView->addSubview(nameBackground);
    auto* caption = new Label(QRectF(25, 168, 100, 45), QString::fromUtf8(" 设备名"));
    caption->setFont(Fonts::system(20));
    caption->setTextColor(QColor(85, 85, 85));
    caption->setBackgroundColor(Qt::transparent);
    contentLayerView->addSubview(caption);
    mNameTextField = new TextField(QRectF(125, 168, 160, 45));
    mNameTextField->setBackgroundColor(Qt::transparent);
    mNameTextField->setPlaceholder({});
    mNameTextField->setText({});
    mNameTextField->onEditingBegan = [this] { textFieldDidBeginEditing(); };
    mNameTextField->onEditingEnded = [this] { textFieldShouldEndEditing(); };
    mNameTextField->onReturn = [this] { textFieldShouldReturn(); };
    // textEdited is sent for the person's edits only, not for setText, so nameEdited can correct
    // the field without calling itself again. With the line edit as context, the connection ends
    // with it.
    QObject::connect(mNameTextField->lineEdit(), &QLineEdit::textEdited, mNameTextField->lineEdit(),
                     [this](const QString& text) { nameEdited(text); });
    contentLayerView->addSubview(mNameTextField);

    view()->addGestureRecognizer(std::make_shared<SwipeGestureRecognizer>(
        SwipeDirection::Right, [this](auto&) { handleSwipeFrom(); }));
    showName();
}

void KsTransferEditPhotoVIewController::viewWillAppear(bool animated) {
    TwoLayerViewController::viewWillAppear(animated);
    // Runs on each appearance, so text typed but not saved gives way to the name held in strName
    // or the label.
    showName();
}

// strName, once set, wins over the label's text. Only the label's text is cut to the limit, so a
// longer strName is shown whole.
void KsTransferEditPhotoVIewController::showName() {
    if (!mNameTextField) {
        return;
    }
    QString text;
    if (lable) {
        text = lable->text().left(kMaxNameLength);
    }
    if (strName) {
        text = *strName;
    }
    mNameTextField->setText(text);
    // Has to follow the field, since a refused edit puts this text back.
    mAcceptedName = text;
}

// A name already over the limit may still be shortened: with a limit of 12, going from 15 to 14 is
// accepted, and from 14 to 15 refused.
bool KsTransferEditPhotoVIewController::textFieldShouldChange(const QString& before,
                                                              const QString& after) {
    // QString counts UTF-16 code units, as the limit does.
    return after.size() <= kMaxNameLength || after.size() <= before.size();
}

void KsTransferEditPhotoVIewController::nameEdited(const QString& edited) {
    auto* edit = mNameTextField->lineEdit();
    // The name is one line other devices show: a pasted tab, line break or
    // other control, and U+FFFE or U+FFFF, is left out, as the nickname
    // takes none of them.
    QString text = edited;
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xFFFE || u == 0xFFFF;
    });
    if (text.size() != edited.size()) {
        // setText moves the cursor to the end, so its place is worked out first. The removed
        // characters are counted as standing before it, as after a paste: "a, tab, b" pasted
        // behind "xy" leaves the cursor at 5, and with one character gone it goes to 4.
        const qsizetype left = edited.size() - text.size();
        const int cursor = static_cast<int>(std::max<qsizetype>(0, edit->cursorPosition() - left));
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
    if (textFieldShouldChange(mAcceptedName, text)) {
        mAcceptedName = text;
        return;
    }
    // Refused as a whole: the field goes back to the text before the edit,
    // and the person is told why.
    say(QString::fromUtf8("设备名最多12个字"));
    // The cursor still belongs to the refused text and can lie past the restored one: at 15 with
    // 12 characters accepted, it is set to 12.
    const int cursor = std::min<int>(edit->cursorPosition(), mAcceptedName.size());
    edit->setText(mAcceptedName);
    edit->setCursorPosition(cursor);
}

void KsTransferEditPhotoVIewController::say(const QString& message) {
    // One at a time: every refused key of a run of typing has the same reason.
    for (const auto& shown : KSAlertView::showing()) {
        // Alerts are told apart by their text alone, so a different message is still shown.
        if (shown->mMsg == message) {
            return;
        }
    }
    auto alert = std::make_shared<KSAlertView>("", message, nullptr, QString::fromUtf8("确定"), "");
    alert->show();
}

void KsTransferEditPhotoVIewController::textFieldDidBeginEditing() {
    // The content slides up by the title's height and would cover the title bar if that were not
    // in front.
    view()->bringSubviewToFront(titleLayerView);
    const QSizeF size = contentLayerView->frame().size();
    View* content = contentLayerView;
    View::animate(0.3, [content, size] { content->setFrame(QRectF(QPointF(0, 0), size)); });
}

bool KsTransferEditPhotoVIewController::textFieldShouldEndEditing() {
    if (contentLayerView) {
        // Undoes the shift made when editing began, at once and without animation; the size is
        // left alone.
        contentLayerView->setFrame(
            QRectF(QPointF(0, titleLayerViewSize.height()), contentLayerView->frame().size()));
    }
    return true;
}

bool KsTransferEditPhotoVIewController::textFieldShouldReturn() {
    mNameTextField->resignFirstResponder();
    return true;
}

void KsTransferEditPhotoVIewController::backbtnPress() {
    if (mRoot) {
        // As a page of the menu the card stays where it is; nothing is popped.
        mRoot->menuAction(true);
        return;
    }
    leavePushedCard();
}

void KsTransferEditPhotoVIewController::leavePushedCard() {
    // Pushed from the device grid, the card is no page of the menu: toggling
    // the menu under it would leave the person on the card for good.
    if (auto* nav = navigationController(); nav && nav->topViewController() == this) {
        nav->popViewController(true);
    }
}

void KsTransferEditPhotoVIewController::handleSwipeFrom() {
    backbtnPress();
}

void KsTransferEditPhotoVIewController::finishbtnPress() {
    const QString text = mNameTextField ? mNameTextField->text() : QString();
    if (!text.isEmpty()) {
        // Stored before the notification and the sends below, so that whoever reads the nickname
        // in answer to them finds the new one.
        ks_common::setNickName(text.toStdString());
        // Shown again with the page, as it was saved.
        strName = text;
        // The device grid that opened the card shows the new name.
        if (lable && !mRoot) {
            lable->setText(DeviceRowText::shownName(text.toStdString()));
        }
    } else {
        // An empty name changes nothing stored, yet the steps below still run and the card is left
        // as after a save.
        say(QString::fromUtf8("设备名不能为空，名字未更改"));
    }
    if (mNameTextField) {
        mNameTextField->resignFirstResponder();
    }
    if (mRoot) {
        mRoot->menuAction(true);
    }
    platform::NotificationCenter::defaultCenter().post(kEditAuthorFinishNotification);
    auto rerave = mRerave ? mRerave : TpRerave::defaultRerave();
    if (runOnWorker) {
        // The work holds its own reference to the engine object and none to the page, so the page
        // may go away while it runs.
        runOnWorker([rerave] { rerave->sendChangeMyDeviceInfo(); });
    }
    if (sendUpdatePacket) {
        sendUpdatePacket();
    }
    // Popping comes last, when nothing more of the page is needed.
    if (!mRoot) {
        leavePushedCard();
    }
}

void KsTransferEditPhotoVIewController::connectbtnPress() {
    auto* opener = ScreenOpener::current();
    // As a menu page the card uses the root's navigation controller, otherwise the one it was
    // pushed on.
    NavigationController* nav = mRoot ? mRoot->navigationController() : navigationController();
    if (!opener || !nav) {
        return;
    }
    auto* avatar = dynamic_cast<ImageView*>(contentLayerView->viewWithTag(kAvatarTag));
    // The chooser is handed the card's own avatar view; if none is returned, the tap has no
    // effect.
    if (auto chooser = opener->avatarChooser(avatar)) {
        nav->pushViewController(chooser, true);
    }
}
