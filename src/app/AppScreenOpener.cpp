#include "app/AppScreenOpener.h"

#include "ui/account/NetBoxLoginViewController.h"
#include "ui/account/NetBoxRegisterViewController.h"
#include "ui/album/LocalAlbumManager.h"
#include "ui/album/SelectPhotoToSendController2.h"
#include "ui/transfer/TransferDevInteractionViewController.h"
#include "ui/transfer/TransferSendDevListViewPlugController.h"
#include "ui/transfer/TransferSendListDevViewPlugController.h"
#include "ui/viewer/FileConsumer.h"
// The upload pages and the camera upload.
#include "ui/album/NetBoxUploadViewController.h"
#include "ui/drive/TakePhotoUpload.h"

std::shared_ptr<kit::ViewController> AppScreenOpener::conversation(
    std::shared_ptr<TpDevice> device, std::shared_ptr<TpRerave> rerave) {
    return std::make_shared<TransferDevInteractionViewController>(std::move(device),
                                                                  std::move(rerave));
}

void AppScreenOpener::openSendList(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                                   const std::vector<std::string>& paths) {
    auto list = std::make_shared<TransferSendListDevViewPlugController>(std::move(rerave));
    list->toSendFileList.mFileType = 0;
    list->toSendFileList.mSendFileList = paths;
    nav.pushViewController(list, true);
    // The list sends what its send dictionary holds, never its
    // toSendFileList: without one it would send nothing.
    SendDictionary files;
    files.localFileList = paths;
    list->startPushView(files);
}

void AppScreenOpener::openDevicePanel(kit::NavigationController& nav,
                                      std::shared_ptr<TpRerave> rerave,
                                      const std::vector<std::string>& paths) {
    auto panel = std::make_shared<TransferSendDevListViewPlugController>(std::move(rerave));
    panel->toSendFileList.mFileType = 0;
    panel->toSendFileList.mSendFileList = paths;
    auto* stack = &nav;
    panel->mainNavigation = [stack] { return stack; };
    nav.pushViewController(panel, true);
}

std::shared_ptr<kit::ViewController> AppScreenOpener::sendPicker(
    std::shared_ptr<TpRerave> rerave, std::shared_ptr<TpDevice> device, int pageType,
    std::shared_ptr<BpSupLiveUserPeer> peer, bool fromDevicePanel) {
    std::shared_ptr<SelectPhotoToSendController> picker;
    if (fromDevicePanel) {
        picker = std::make_shared<SelectPhotoToSendController2>(std::move(rerave));
    } else {
        picker = std::make_shared<SelectPhotoToSendController>(std::move(rerave));
    }
    picker->setCurdev(std::move(device));
    if (peer) {
        picker->setBpeer(std::move(peer));
    }
    picker->setNPageType(pageType);
    return picker;
}

void AppScreenOpener::signedOut() {
    LocalAlbumManager::instance()->resetAllItemToNormalStatus();
}

void AppScreenOpener::openSignIn(kit::NavigationController& nav, int viewTag) {
    auto page = std::make_shared<NetBoxLoginViewController>();
    nav.pushViewController(page, true);
    if (viewTag != 0) {
        page->view()->setTag(viewTag);
    }
}

void AppScreenOpener::openRegistration(kit::NavigationController& nav) {
    nav.pushViewController(std::make_shared<NetBoxRegisterViewController>(), true);
}

void AppScreenOpener::installShared() {
    ScreenOpener::install(std::make_shared<AppScreenOpener>());
}

std::shared_ptr<kit::ViewController> AppScreenOpener::fileViewer(
    const std::string& fileName, const std::string& localPath,
    const std::vector<std::string>& pathList) {
    return FileConsumer::fileConsumerWithFileName(fileName, localPath, pathList);
}

// The upload pages and the camera upload.
std::shared_ptr<kit::ViewController> AppScreenOpener::uploadPage(const std::string& folderPath) {
    return std::make_shared<NetBoxUploadViewController>(folderPath);
}

void AppScreenOpener::openTakePhotoUpload(kit::NavigationController& nav) {
    nav.pushViewController(std::make_shared<TakePhotoUpload>(), true);
}
