/*
 * Builds the concrete screens of the album, device, transfer, drive, viewer, account, timeline and
 * share areas behind the ScreenOpener interface, so callers see only kit types and plain data. A
 * method that returns a screen leaves it to the caller to show, while one that takes a navigation
 * stack pushes the screen itself. Sending follows one order: the list is made, its toSendFileList
 * is marked, it is pushed, and then startPushView hands it the files. A separate setup step
 * installs the opener for the process and fills the factory slots that the drive browser and the
 * timeline keep for themselves.
 */
#include "app/AppScreenOpener.h"

#include "ui/account/NetBoxLoginViewController.h"
#include "ui/account/NetBoxRegisterViewController.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/LocalPhotoListSelectedViewController.h"
#include "ui/album/SelectPhotoToSendController2.h"
#include "ui/device/KsMoveAndMergePicViewController.h"
#include "ui/inbox/LocalFileViewExplorer.h"
#include "ui/transfer/DeviceHistoryRecordViewController.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"
#include "ui/viewer/FileConsumer.h"
#include "ui/viewer/PhotoFileViewer.h"
#include "ui/viewer/PhotoViewer.h"
// The upload pages and the camera upload.
#include "ui/album/NetBoxUploadViewController.h"
#include "ui/drive/NetBoxShowListViewController.h"
#include "ui/drive/TakePhotoUpload.h"
#include "ui/drive/UploadTaskView.h"
#include "ui/timeline/TimeLineViewController.h"
// The conversation's send-action bar and the three-tab transfer page.
#include "ui/device/TransferVideoSelectViewCtroller.h"
// The Weibo share pages.
#include "ui/share/QQVerifyViewController.h"
#include "ui/share/SinaVerifyViewController.h"
#include "ui/share/WeiboWriteController.h"

std::shared_ptr<kit::ViewController> AppScreenOpener::conversation(
    std::shared_ptr<TpDevice> device, std::shared_ptr<TpRerave> rerave) {
    return std::make_shared<TransferDevInteractionViewController>(std::move(device),
                                                                  std::move(rerave));
}

// The paths are written twice, to toSendFileList and to a SendDictionary. An empty list of paths
// is not turned away: the page is still pushed, and started with an empty dictionary.
void AppScreenOpener::openSendList(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                                   const std::vector<std::string>& paths) {
    auto list = std::make_shared<TransferSendListDevViewPlugController>(std::move(rerave));
    list->toSendFileList.mFileType = 0;
    list->toSendFileList.mSendFileList = paths;
    // The pointer is passed and not moved, because startPushView is still called on the list after
    // the push.
    nav.pushViewController(list, true);
    // The list sends what its send dictionary holds, never its
    // toSendFileList: without one it would send nothing.
    SendDictionary files;
    // Local paths belong in localFileList. Cloud files use boxFileList instead, as in
    // openSendListWithCloudFiles.
    files.localFileList = paths;
    list->startPushView(files);
}

// Unlike openSendList, this makes no SendDictionary and never calls startPushView: the panel is
// given the paths through toSendFileList alone, so that must be filled here.
void AppScreenOpener::openDevicePanel(kit::NavigationController& nav,
                                      std::shared_ptr<TpRerave> rerave,
                                      const std::vector<std::string>& paths) {
    auto panel = std::make_shared<TransferSendDevListViewPlugController>(std::move(rerave));
    panel->toSendFileList.mFileType = 0;
    panel->toSendFileList.mSendFileList = paths;
    auto* stack = &nav;
    // The panel finds its stack through a callback. This one carries a bare address and owns
    // nothing, so the stack has to exist whenever the panel calls it.
    panel->mainNavigation = [stack] { return stack; };
    nav.pushViewController(panel, true);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::sendPicker(
    std::shared_ptr<TpRerave> rerave, std::shared_ptr<TpDevice> device, int pageType,
    std::shared_ptr<BpSupLiveUserPeer> peer, bool fromDevicePanel) {
    // Held by the base type, so that the setters below serve both kinds of picker. Only one branch
    // runs, which is why each may move rerave away.
    std::shared_ptr<SelectPhotoToSendController> picker;
    if (fromDevicePanel) {
        picker = std::make_shared<SelectPhotoToSendController2>(std::move(rerave));
    } else {
        picker = std::make_shared<SelectPhotoToSendController>(std::move(rerave));
    }
    picker->setCurdev(std::move(device));
    // Without a peer the setter is not called at all, and the picker keeps the peer state it was
    // built with. For example, a device, page type 0, no peer and fromDevicePanel false give a
    // plain picker with only its device and page type set.
    if (peer) {
        picker->setBpeer(std::move(peer));
    }
    picker->setNPageType(pageType);
    return picker;
}

void AppScreenOpener::signedOut() {
    // Only a reader that exists holds photos to reset: none is made for it
    // (it would read whatever library is shared at that moment, and keep it).
    if (auto reader = LocalAlbumManager::existing()) {
        reader->resetAllItemToNormalStatus();
    }
}

void AppScreenOpener::openSignIn(kit::NavigationController& nav, int viewTag) {
    nav.pushViewController(std::make_shared<NetBoxLoginViewController>(viewTag), true);
}

void AppScreenOpener::openRegistration(kit::NavigationController& nav) {
    nav.pushViewController(std::make_shared<NetBoxRegisterViewController>(), true);
}

// The factories are static slots of their classes, so they are set for the whole process, and a
// second call replaces the opener and all three of them.
void AppScreenOpener::installShared() {
    ScreenOpener::install(std::make_shared<AppScreenOpener>());
    // The upload pages and the camera upload, for the drive browser's
    // buttons and the timeline's camera button.
    NetBoxShowListViewController::uploadPageFactory = [](const std::string& folder) {
        return std::make_shared<NetBoxUploadViewController>(folder);
    };
    NetBoxShowListViewController::uploadListFactory = [] {
        // The page is started before it is handed back, so whoever calls this factory must not
        // expect an idle page.
        auto page = std::make_shared<UploadTaskView>();
        page->startPresentation();
        return page;
    };
    // Here the slot is reached through a function call, unlike the two static members above, so
    // the parentheses on the left are needed for the assignment.
    TimeLineViewController::takePhotoFactory() = [] { return std::make_shared<TakePhotoUpload>(); };
}

// FileConsumer has three entries, told apart by what is known of the file: a local path here, a
// cloud item with its list, or a cloud path with its URL. Its result is passed on unchanged.
std::shared_ptr<kit::ViewController> AppScreenOpener::fileViewer(
    const std::string& fileName, const std::string& localPath,
    const std::vector<std::string>& pathList) {
    return FileConsumer::fileConsumerWithFileName(fileName, localPath, pathList);
}

// The inbox.
std::shared_ptr<kit::ViewController> AppScreenOpener::inbox(std::shared_ptr<TpRerave> rerave) {
    return std::make_shared<LocalFileViewExplorer>(std::move(rerave));
}

// The cloud drive's screens.
std::shared_ptr<kit::ViewController> AppScreenOpener::cloudFileViewer(
    const std::shared_ptr<BpFile>& item, const std::vector<std::shared_ptr<BpFile>>& itemList) {
    return FileConsumer::fileConsumerWithFileItem(item, itemList);
}

// Cloud files differ from local ones in two places that must agree: mFileType is 1 instead of 0,
// and the files go into boxFileList. Two files give a dictionary with two entries in boxFileList
// and nothing added to localFileList.
void AppScreenOpener::openSendListWithCloudFiles(
    kit::NavigationController& nav, const std::vector<std::shared_ptr<TpShakeFile>>& files) {
    auto list = std::make_shared<TransferSendListDevViewPlugController>();
    list->toSendFileList.mFileType = 1;
    // mSendFileList is left unfilled, since it takes path strings and these files are objects;
    // they reach the list only through the dictionary.
    nav.pushViewController(list, true);
    SendDictionary dictionary;
    // Copying the vector copies shared pointers, so the dictionary and the caller refer to the
    // same TpShakeFile objects.
    dictionary.boxFileList = files;
    list->startPushView(dictionary);
}

// The timeline home page's openings.
std::shared_ptr<kit::ViewController> AppScreenOpener::cloudFileViewer(const std::string& cloudPath,
                                                                      const std::string& url) {
    return FileConsumer::fileConsumerWithCloudPath(cloudPath, url);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::batchPhotoViewer(
    std::shared_ptr<NetdiskBatchRecord> batch) {
    return photoViewerWithBatchRecord(batch);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::localPhotoViewer(
    const std::vector<std::string>& pathList, const std::string& currentPath) {
    return PhotoViewer::photoViewerWithLocalPathList(pathList, currentPath);
}

// The caller brings a ready dictionary, which may hold both kinds of file. With one local path and
// two cloud files, toSendFileList gets the one path, while startPushView gets all three entries.
void AppScreenOpener::openSendListWithDictionary(kit::NavigationController& nav,
                                                 std::shared_ptr<TpRerave> rerave,
                                                 const SendDictionary& files) {
    auto list = std::make_shared<TransferSendListDevViewPlugController>(std::move(rerave));
    list->toSendFileList.mFileType = 0;
    list->toSendFileList.mSendFileList = files.localFileList;
    nav.pushViewController(list, true);
    list->startPushView(files);
}

namespace {

// The transfer area's device panel as the home page's panel.
class AppHomeDevicePanel : public HomeDevicePanel, public TransferSendDevListViewPlugDelegate {
public:
    // Joins two interfaces: the home page sees a HomeDevicePanel, and the controller sees its
    // delegate. A pop therefore travels from the controller to this object and on to onPop.
    AppHomeDevicePanel(std::shared_ptr<TpRerave> rerave, std::function<void()> onPop,
                       std::function<kit::NavigationController*()> mainNavigation)
        : mPanel(std::make_shared<TransferSendDevListViewPlugController>(std::move(rerave))),
          mOnPop(std::move(onPop)) {
        mPanel->toSendFileList.mFileType = 0;
        // The delegate is a plain pointer to this object, so it has to be taken back before the
        // object goes; the destructor does that.
        mPanel->setDelegate(this);
        // The callback is handed on whole, so the stack is looked up when the panel asks and not
        // fixed at construction, as it is in openDevicePanel.
        mPanel->mainNavigation = std::move(mainNavigation);
    }
    // The controller is shared and could outlive this object if something else holds it. Clearing
    // the delegate keeps a later pop from reaching a destroyed object.
    ~AppHomeDevicePanel() override { mPanel->setDelegate(nullptr); }
    kit::View* panelView() override { return mPanel->view(); }
    // No visibility state is kept here: the controller gets these two calls in the number and
    // order in which the home page makes them.
    void OutsideviewWillAppear() override { mPanel->OutsideviewWillAppear(); }
    void OutsideviewWillDisappear() override { mPanel->OutsideviewWillDisappear(); }
    void TransferSendDevListViewPlugPop() override {
        // An empty onPop is allowed. Calling an empty std::function would throw
        // std::bad_function_call.
        if (mOnPop) {
            mOnPop();
        }
    }

private:
    std::shared_ptr<TransferSendDevListViewPlugController> mPanel;
    std::function<void()> mOnPop;
};

}  // namespace

std::shared_ptr<HomeDevicePanel> AppScreenOpener::homeDevicePanel(
    std::shared_ptr<TpRerave> rerave, std::function<void()> onPop,
    std::function<kit::NavigationController*()> mainNavigation) {
    return std::make_shared<AppHomeDevicePanel>(std::move(rerave), std::move(onPop),
                                                std::move(mainNavigation));
}

// The business card's avatar chooser and editor, and the transfer history.
std::shared_ptr<kit::ViewController> AppScreenOpener::avatarChooser(kit::ImageView* cardAvatar) {
    // The chooser is given the card's own image view, not a copy of its picture, so that view must
    // last as long as the chooser uses it.
    auto chooser = std::make_shared<LocalPhotoListSelectedViewController>();
    chooser->setImgview(cardAvatar);
    return chooser;
}

std::shared_ptr<kit::ViewController> AppScreenOpener::avatarEditor(
    const std::string& picturePath, kit::ImageView* cardAvatar,
    KsMoveAndMergePicViewControllerDelegate* delegate) {
    auto editor = std::make_shared<KsMoveAndMergePicViewController>();
    editor->delegate = delegate;
    editor->imagefilePath = picturePath;
    editor->imgview = cardAvatar;
    return editor;
}

std::shared_ptr<kit::ViewController> AppScreenOpener::transferHistory(
    std::shared_ptr<TpRerave> rerave) {
    return std::make_shared<DeviceHistoryRecordViewController>(std::move(rerave));
}

// The upload pages and the camera upload.
std::shared_ptr<kit::ViewController> AppScreenOpener::uploadPage(const std::string& folderPath) {
    return std::make_shared<NetBoxUploadViewController>(folderPath);
}

// The same page as the timeline's factory makes, but pushed here instead of returned.
void AppScreenOpener::openTakePhotoUpload(kit::NavigationController& nav) {
    nav.pushViewController(std::make_shared<TakePhotoUpload>(), true);
}

// The conversation's send-action bar and the three-tab transfer page.
std::shared_ptr<kit::ViewController> AppScreenOpener::conversationPhotoPicker(
    std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) {
    // The same class as the plain picker of sendPicker, but tied to the open conversation through
    // setInteractionView, with no setCurdev call. The page type is fixed at 0.
    auto picker = std::make_shared<SelectPhotoToSendController>(std::move(rerave));
    picker->setNPageType(0);
    picker->setInteractionView(conversation);
    return picker;
}

std::shared_ptr<kit::ViewController> AppScreenOpener::conversationVideoPicker(
    std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) {
    auto picker = std::make_shared<TransferVideoSelectViewCtroller>(std::move(rerave));
    picker->interactionView = conversation;
    return picker;
}

std::shared_ptr<kit::ViewController> AppScreenOpener::inboxAboveBar(
    std::shared_ptr<TpRerave> rerave, double bottomHeight,
    std::function<kit::NavigationController*()> mainNavigation) {
    // Unlike inbox(), this passes a bottom height to the constructor and then sets the callback
    // for the stack; inbox() leaves both at the class's defaults.
    auto inbox = std::make_shared<LocalFileViewExplorer>(std::move(rerave), bottomHeight);
    inbox->mainNavigation = std::move(mainNavigation);
    return inbox;
}

std::shared_ptr<kit::ViewController> AppScreenOpener::weiboCompose(int type) {
    return std::make_shared<WeiboWriteController>(type);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::tencentAuthorisation(
    const std::string& url, const std::string& requestTokenKey,
    const std::string& requestTokenSecret) {
    // All three arguments are strings, so a swapped pair would still compile: the order is the
    // URL, the token's key, then its secret.
    return std::make_shared<QQVerifyViewController>(url, requestTokenKey, requestTokenSecret);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::sinaAuthorisation() {
    return std::make_shared<SinaVerifyViewController>();
}
