/*
 * Takes a name, asks BpFeedBox to create the folder and leaves the page once the answer allows it.
 * Typing runs folderNameDidChange, which enables the save button; commit checks the input and
 * calls makeDir; Listener brings the answer to makeDirRet, which tells the delegate and calls
 * exit. mRequestId is -1 when there is no request to cancel, and exit and the destructor both go
 * by it. The target folder has to be set before commit, which otherwise does nothing.
 */
#include "ui/drive/NetBoxMakeDirViewController.h"

#include <QLineEdit>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/FileListener.h"
#include "platform/Log.h"
#include "services/BPSystem.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/NavigationTransition.h"
#include "ui/shell/ScreenOpener.h"
#include "ui/shell/ServiceReason.h"

using namespace kit;

// Hears the folder's creation while the page lives.
class NetBoxMakeDirViewController::Listener : public FileListener {
public:
    explicit Listener(NetBoxMakeDirViewController* page) : mPage(page) {}
    void makeDirRet(const std::optional<std::string>& path, int retCode, const std::any&,
                    std::uint32_t taskId) override {
        if (mPage != nullptr) {
            mPage->makeDirRet(path, retCode, taskId);
        }
    }
    NetBoxMakeDirViewController* mPage;
};

NetBoxMakeDirViewController::NetBoxMakeDirViewController()
    : mListener(std::make_shared<Listener>(this)) {}

NetBoxMakeDirViewController::~NetBoxMakeDirViewController() {
    // The request shares the listener and may hold it longer than the page lives. Clearing the
    // pointer before the cancel turns a late answer into a no-op.
    mListener->mPage = nullptr;
    if (mRequestId >= 0) {
        BpFeedBox::instance().cancel(static_cast<std::uint32_t>(mRequestId));
    }
}

void NetBoxMakeDirViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8(kTitle));
    double titleHeight = titleLayerViewSize.height();
    mBackBtn = new Button(QRectF(6, (titleHeight - 37) / 2, 50, 37));
    mBackBtn->setBackgroundImage("setting_back_normal.png", ControlState::Normal);
    mBackBtn->setBackgroundImage("setting_back_hover.png", ControlState::Highlighted);
    mBackBtn->setTitleFont(Fonts::system(14));
    mBackBtn->addTarget([this](Button&) { exit(); });
    titleLayerView->addSubview(mBackBtn);
    mCommitBtn = new Button(QRectF(276, (titleHeight - 38) / 2, 38, 38));
    mCommitBtn->setBackgroundImage("save_normal.png", ControlState::Normal);
    mCommitBtn->setBackgroundImage("save_hover.png", ControlState::Highlighted);
    mCommitBtn->setTitleFont(Fonts::system(14));
    mCommitBtn->addTarget([this](Button&) { commit(); });
    // Stays off until folderNameDidChange sees a name with more than spaces and tabs.
    mCommitBtn->setEnabled(false);
    titleLayerView->addSubview(mCommitBtn);

    auto* caption = new Label(QRectF(16, 10, 288, 30),
                              QString::fromUtf8("文件夹名称(限制%1字)").arg(kMaxNameLength));
    caption->setFont(Fonts::system(14));
    caption->setTextColor(QColor(0, 0, 0, 128));
    caption->setBackgroundColor(Qt::transparent);
    contentLayerView->addSubview(caption);
    mFolderNameField = new TextField(QRectF(16, 40, 288, 34));
    mFolderNameField->setFont(Fonts::system(14));
    QColor fieldColor;
    fieldColor.setRgbF(0.2f, 0.5f, 0.8f, 0.3f);
    mFolderNameField->setBackgroundColor(fieldColor);
    QObject::connect(mFolderNameField->lineEdit(), &QLineEdit::textChanged,
                     [this](const QString&) { folderNameDidChange(); });
    contentLayerView->addSubview(mFolderNameField);
    auto tap = std::make_shared<TapGestureRecognizer>([this](auto&) { backgroundTap(); });
    // The tap ends the editing without taking the touch away from the views in the content layer.
    tap->setCancelsTouchesInView(false);
    contentLayerView->addGestureRecognizer(tap);
    mFolderNameSize = 0;
    mRequestId = -1;
}

// The pointers are cleared because the page can outlive its views; commit, makeDirRet and
// backgroundTap test them for null.
void NetBoxMakeDirViewController::viewDidUnload() {
    mFolderNameField = nullptr;
    mCommitBtn = nullptr;
    mBackBtn = nullptr;
    TwoLayerViewController::viewDidUnload();
}

void NetBoxMakeDirViewController::folderNameDidChange() {
    QString name = mFolderNameField->text();
    // Counts UTF-16 units, so a character outside the basic plane, such as many emoji, counts as
    // two.
    int length = static_cast<int>(name.size());
    // Warns only while the text grows beyond the limit: going from 60 to 61 shows the alert, while
    // deleting from 62 to 61 does not, so the member can shorten a long name undisturbed.
    if (length > kMaxNameLength && length > mFolderNameSize) {
        auto alert = std::make_shared<KSAlertView>(
            QString(), QString::fromUtf8("文件名字数超过%1").arg(kMaxNameLength), nullptr,
            QString::fromUtf8("确定"), QString());
        alert->show();
    }
    mFolderNameSize = length;
    // Trimmed on a copy, only to learn whether anything but spaces and tabs is left. commit sends
    // the text as it stands in the field.
    QString trimmed = name;
    while (!trimmed.isEmpty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
        trimmed.remove(0, 1);
    }
    while (!trimmed.isEmpty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.chop(1);
    }
    if (length > 0 && !trimmed.isEmpty()) {
        mCommitBtn->setEnabled(true);
    }
}

void NetBoxMakeDirViewController::commit() {
    QString name = mFolderNameField != nullptr ? mFolderNameField->text() : QString();
    // isLoading keeps a second commit from starting while one is running. These tests also guard
    // makeDir, which dereferences mFilePath unchecked.
    if (name.isEmpty() || !mFilePath || isLoading) {
        return;
    }
    showActivity();
    mCommitBtn->setEnabled(false);
    makeDir(name);
}

// Puts exactly one slash in when the folder lacks it: "/a" and "/a/" with "b" both give "/a/b". An
// empty folder gives the name alone.
std::string NetBoxMakeDirViewController::joinPath(const std::string& folder,
                                                  const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

void NetBoxMakeDirViewController::makeDir(const QString& name) {
    std::string path = joinPath(*mFilePath, name.toStdString());
    // The id is kept so that leaving the page can cancel the request.
    mRequestId = BpFeedBox::instance().makeDir(BPSystem::getUserId(), path, {}, mListener);
}

void NetBoxMakeDirViewController::makeDirRet(const std::optional<std::string>&, int retCode,
                                             std::uint32_t) {
    if (mCommitBtn != nullptr) {
        mCommitBtn->setEnabled(true);
    }
    // Reset before any exit below, which would otherwise cancel a request that has already been
    // answered.
    mRequestId = -1;
    hideActivity();
    if (retCode == 0) {
        // The delegate is called before exit, because exit clears it.
        if (mDelegate != nullptr) {
            mDelegate->MakeDirSucceedCallBack();
        }
        exit();
        return;
    }
    // With the answer lost the outcome is unknown, so the page leaves as after a success but adds
    // an alert saying the folder may have been created.
    if (serviceAnswerLost(retCode)) {
        // The folder may be there: the list shows what the drive holds.
        if (mDelegate != nullptr) {
            mDelegate->MakeDirSucceedCallBack();
        }
        exit();
        std::make_shared<KSAlertView>(
            QString(), QString::fromUtf8("文件夹可能已新建\n") + serviceAnswerLostReason(), nullptr,
            QString::fromUtf8("确定"), QString())
            ->show();
        return;
    }
    // After any other error the page stays open with the name still in the field, ready for
    // another try.
    auto alert = std::make_shared<KSAlertView>(QString(), QString::fromUtf8(kFailedText), nullptr,
                                               QString::fromUtf8("确定"), QString());
    alert->show();
}

// Serves the back button as well as makeDirRet. Dropping the delegate and cancelling come first,
// so they happen even when the page is not on top and the pop is skipped.
void NetBoxMakeDirViewController::exit() {
    mDelegate = nullptr;
    if (mRequestId >= 0) {
        BpFeedBox::instance().cancel(static_cast<std::uint32_t>(mRequestId));
        mRequestId = -1;
    }
    if (isLoading) {
        hideActivity();
    }
    NavigationController* nav = navigationController();
    // popViewController removes the top page, so without this test a page lower in the stack would
    // take away another one.
    if (nav == nullptr || nav->topViewController() != this) {
        return;
    }
    // Keeps the page alive until the pop is done.
    auto self = shared_from_this();
    navigationPushTransition(*nav, 0.4, TransitionSide::FromBottom,
                             [nav, self] { nav->popViewController(false); });
    platform::logf("%s: left", __func__);
}

void NetBoxMakeDirViewController::backgroundTap() {
    if (mFolderNameField != nullptr) {
        mFolderNameField->resignFirstResponder();
    }
}
