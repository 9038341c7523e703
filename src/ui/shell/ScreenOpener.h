#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"

struct BpFile;
class BpSupLiveUserPeer;
class KsMoveAndMergePicViewControllerDelegate;
class TpDevice;
class TpRerave;
class TpShakeFile;
class NetdiskBatchRecord;

// What a picker hands over for sending: local paths, cloud files to share
// and local paths already queued for the cloud relay. Missing lists are
// empty.
struct SendDictionary {
    std::vector<std::string> localFileList;                 // "local_file_list"
    std::vector<std::shared_ptr<TpShakeFile>> boxFileList;  // "box_flie_list"
    std::vector<std::string> localBoxList;                  // "local_box_list"
};

// The conversation with one device as the screens of other areas see it:
// they find it in a navigation stack, point it at a device and hand it
// files to send.
class ConversationScreen {
public:
    virtual ~ConversationScreen() = default;
    virtual void updataViewByDevice(std::shared_ptr<TpDevice> device) = 0;
    virtual void sendFileWithPaths(const std::vector<std::string>& paths) = 0;
    virtual void sendFileWithDictionary(const SendDictionary* dictionary) = 0;

    // The controller as a conversation, or null when it is another screen.
    static ConversationScreen* of(kit::ViewController* controller) {
        return dynamic_cast<ConversationScreen*>(controller);
    }
};

// The device panel beside the timeline home page, as the home page sees
// it: a view it places, told when it slides into view and out of it.
class HomeDevicePanel {
public:
    virtual ~HomeDevicePanel() = default;
    virtual kit::View* panelView() = 0;
    virtual void OutsideviewWillAppear() = 0;
    virtual void OutsideviewWillDisappear() = 0;
};

// The screens that one area opens in another. An area never includes
// another area's headers: it asks the opener, which the application
// installs at start-up. Without an opener nothing is opened (and a line is
// logged).
class ScreenOpener {
public:
    virtual ~ScreenOpener() = default;

    // The conversation with the device (a ConversationScreen), not pushed.
    virtual std::shared_ptr<kit::ViewController> conversation(std::shared_ptr<TpDevice> device,
                                                              std::shared_ptr<TpRerave> rerave) = 0;
    // Pushes the send-to-device list animated and starts it with the files.
    virtual void openSendList(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                              const std::vector<std::string>& paths) = 0;
    // Pushes the device panel animated, holding the files, on that stack.
    virtual void openDevicePanel(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                                 const std::vector<std::string>& paths) = 0;
    // The picker of local files to send to the device, not pushed: the
    // album's (from a conversation) or, with fromDevicePanel, the one that
    // also lists the system albums. The page type is the picker's nPageType
    // (1 nearby device, 2 a device of the account through the relay, which
    // then names its peer).
    virtual std::shared_ptr<kit::ViewController> sendPicker(std::shared_ptr<TpRerave> rerave,
                                                            std::shared_ptr<TpDevice> device,
                                                            int pageType,
                                                            std::shared_ptr<BpSupLiveUserPeer> peer,
                                                            bool fromDevicePanel) = 0;
    // The member signed out: the album's chosen items are chosen no more.
    virtual void signedOut() = 0;
    // Pushes a new sign-in page animated; a view tag other than 0 is the
    // page's view's (kSessionExpireSignInTag: the page was opened after the
    // session expired, waits for the person to sign in and says so when it
    // succeeds).
    virtual void openSignIn(kit::NavigationController& nav, int viewTag) = 0;
    // Pushes a new registration page animated.
    virtual void openRegistration(kit::NavigationController& nav) = 0;
    static constexpr int kSessionExpireSignInTag = 24;
    // The viewer of a local file, chosen by its path's type (video, picture
    // paging through the list, or sound), not pushed; null when no viewer
    // shows that kind of file and it goes to another application instead.
    virtual std::shared_ptr<kit::ViewController> fileViewer(
        const std::string& fileName, const std::string& localPath,
        const std::vector<std::string>& pathList) = 0;

    // The inbox of received and downloaded files (the device panel's),
    // not pushed.
    virtual std::shared_ptr<kit::ViewController> inbox(std::shared_ptr<TpRerave> rerave) = 0;
    // The cloud drive's screens.
    // The viewer of a cloud entry (video, sound, or a picture paging
    // through its folder's entries), not pushed; null when none fits.
    virtual std::shared_ptr<kit::ViewController> cloudFileViewer(
        const std::shared_ptr<BpFile>& item,
        const std::vector<std::shared_ptr<BpFile>>& itemList) = 0;
    // Pushes the send-to-device list animated and starts it with cloud
    // files to share.
    virtual void openSendListWithCloudFiles(
        kit::NavigationController& nav, const std::vector<std::shared_ptr<TpShakeFile>>& files) = 0;
    // The timeline home page's openings (rows and file lists). Not pushed;
    // null when there is none.
    // The viewer of a cloud file by its name's type (picture first), which
    // fetches it; null when no viewer shows that kind of file.
    virtual std::shared_ptr<kit::ViewController> cloudFileViewer(const std::string& cloudPath,
                                                                 const std::string& url) {
        (void)cloudPath;
        (void)url;
        return nullptr;
    }
    // The photo viewer paging through a timeline batch's pictures.
    virtual std::shared_ptr<kit::ViewController> batchPhotoViewer(
        std::shared_ptr<NetdiskBatchRecord> batch) {
        (void)batch;
        return nullptr;
    }
    // Pushes the send-to-device list animated and starts it with the send
    // dictionary (local files and cloud files shared by link).
    virtual void openSendListWithDictionary(kit::NavigationController& nav,
                                            std::shared_ptr<TpRerave> rerave,
                                            const SendDictionary& files) {
        (void)nav;
        (void)rerave;
        (void)files;
    }
    // The device panel of the home page, not placed: onPop runs when it asks
    // to be closed, and it pushes its screens on the stack mainNavigation
    // names. Null when there is none.
    virtual std::shared_ptr<HomeDevicePanel> homeDevicePanel(
        std::shared_ptr<TpRerave> rerave, std::function<void()> onPop,
        std::function<kit::NavigationController*()> mainNavigation) {
        (void)rerave;
        (void)onPop;
        (void)mainNavigation;
        return nullptr;
    }
    // The photo viewer paging through local pictures, opened at one of them.
    virtual std::shared_ptr<kit::ViewController> localPhotoViewer(
        const std::vector<std::string>& pathList, const std::string& currentPath) {
        (void)pathList;
        (void)currentPath;
        return nullptr;
    }
    // The business card's avatar (the device area) and the album: the
    // avatar chooser over the album, not pushed, which shows a saved avatar
    // in the card's view; the editor of one picture file, not pushed.
    virtual std::shared_ptr<kit::ViewController> avatarChooser(kit::ImageView* cardAvatar) = 0;
    virtual std::shared_ptr<kit::ViewController> avatarEditor(
        const std::string& picturePath, kit::ImageView* cardAvatar,
        KsMoveAndMergePicViewControllerDelegate* delegate) = 0;
    // The transfer history page, not pushed.
    virtual std::shared_ptr<kit::ViewController> transferHistory(
        std::shared_ptr<TpRerave> rerave) = 0;
    // The upload pages and the camera upload:
    // the cloud drive's upload page for album photos into that folder, not
    // pushed (the opener pushes it with its transition).
    virtual std::shared_ptr<kit::ViewController> uploadPage(const std::string& folderPath) = 0;
    // Pushes the camera page that uploads what it takes into the drive's
    // photo and movie folders.
    virtual void openTakePhotoUpload(kit::NavigationController& nav) = 0;

    // The conversation's send-action bar and the three-tab transfer page
    // (TransferSendActionView, TransferController):
    // the album picker and the video picker that hand what is chosen to that
    // conversation (still below them on the stack), not pushed;
    virtual std::shared_ptr<kit::ViewController> conversationPhotoPicker(
        std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) {
        (void)rerave;
        (void)conversation;
        return nullptr;
    }
    virtual std::shared_ptr<kit::ViewController> conversationVideoPicker(
        std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) {
        (void)rerave;
        (void)conversation;
        return nullptr;
    }
    // the inbox leaving room for a bar of that height under its lists and
    // pushing its screens on the stack mainNavigation names, not placed.
    virtual std::shared_ptr<kit::ViewController> inboxAboveBar(
        std::shared_ptr<TpRerave> rerave, double bottomHeight,
        std::function<kit::NavigationController*()> mainNavigation) {
        (void)rerave;
        (void)bottomHeight;
        (void)mainNavigation;
        return nullptr;
    }

    // The Weibo share pages that the invitation page's two Weibo operations
    // open, not pushed; null when there are none: the compose page of the
    // service (0 Tencent Weibo, 1 Sina Weibo), the Tencent Weibo
    // authorisation page of the request token (the address the token is
    // joined to, the token and its secret), the Sina Weibo authorisation
    // page.
    virtual std::shared_ptr<kit::ViewController> weiboCompose(int type) {
        (void)type;
        return nullptr;
    }
    virtual std::shared_ptr<kit::ViewController> tencentAuthorisation(
        const std::string& url, const std::string& requestTokenKey,
        const std::string& requestTokenSecret) {
        (void)url;
        (void)requestTokenKey;
        (void)requestTokenSecret;
        return nullptr;
    }
    virtual std::shared_ptr<kit::ViewController> sinaAuthorisation() { return nullptr; }

    static ScreenOpener* current();
    static void install(std::shared_ptr<ScreenOpener> opener);
};
