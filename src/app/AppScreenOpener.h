/*
 * Declares the concrete ScreenOpener that the process shares, including nothing but the interface,
 * so that a user of this header does not pull in the screens' own headers. The return type tells
 * who shows a screen: a returned pointer is not yet on any stack, while a void method with a
 * navigation stack has already pushed its page. The class adds no fields, so no call here leaves
 * state in the opener for a later one.
 */
#pragma once

#include "ui/shell/ScreenOpener.h"

// The application's screen opener: the one place that knows every area, so
// that an area reaches another's screens without including it.
class AppScreenOpener : public ScreenOpener {
public:
    std::shared_ptr<kit::ViewController> conversation(std::shared_ptr<TpDevice> device,
                                                      std::shared_ptr<TpRerave> rerave) override;
    // For local files. The list is both pushed and started, so the caller has nothing left to
    // call.
    void openSendList(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                      const std::vector<std::string>& paths) override;
    // The panel keeps the address of nav, so nav must live as long as the panel can ask for its
    // stack.
    void openDevicePanel(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                         const std::vector<std::string>& paths) override;
    // A null peer is allowed and is skipped. fromDevicePanel chooses between two picker classes;
    // the other arguments are applied to both alike.
    std::shared_ptr<kit::ViewController> sendPicker(std::shared_ptr<TpRerave> rerave,
                                                    std::shared_ptr<TpDevice> device, int pageType,
                                                    std::shared_ptr<BpSupLiveUserPeer> peer,
                                                    bool fromDevicePanel) override;
    // Resets the album's items only if the album reader already exists, so it may be called before
    // any album was opened.
    void signedOut() override;
    void openSignIn(kit::NavigationController& nav, int viewTag) override;
    void openRegistration(kit::NavigationController& nav) override;
    std::shared_ptr<kit::ViewController> fileViewer(
        const std::string& fileName, const std::string& localPath,
        const std::vector<std::string>& pathList) override;
    // The inbox.
    std::shared_ptr<kit::ViewController> inbox(std::shared_ptr<TpRerave> rerave) override;

    // The cloud drive's screens.
    std::shared_ptr<kit::ViewController> cloudFileViewer(
        const std::shared_ptr<BpFile>& item,
        const std::vector<std::shared_ptr<BpFile>>& itemList) override;
    // Takes no TpRerave, unlike the other send openings: its list is built with the default
    // constructor.
    void openSendListWithCloudFiles(
        kit::NavigationController& nav,
        const std::vector<std::shared_ptr<TpShakeFile>>& files) override;

    // The timeline home page's openings.
    std::shared_ptr<kit::ViewController> cloudFileViewer(const std::string& cloudPath,
                                                         const std::string& url) override;
    std::shared_ptr<kit::ViewController> batchPhotoViewer(
        std::shared_ptr<NetdiskBatchRecord> batch) override;
    // The dictionary goes to the list entire, but only its local paths are mirrored in the list's
    // own file record.
    void openSendListWithDictionary(kit::NavigationController& nav,
                                    std::shared_ptr<TpRerave> rerave,
                                    const SendDictionary& files) override;
    // onPop may be empty, and then a pop does nothing here. The caller must hold the returned
    // object while it shows the panel, because its destruction cuts the link that reports the pop.
    std::shared_ptr<HomeDevicePanel> homeDevicePanel(
        std::shared_ptr<TpRerave> rerave, std::function<void()> onPop,
        std::function<kit::NavigationController*()> mainNavigation) override;
    std::shared_ptr<kit::ViewController> localPhotoViewer(const std::vector<std::string>& pathList,
                                                          const std::string& currentPath) override;
    // The avatar chooser and editor, the transfer history.
    std::shared_ptr<kit::ViewController> avatarChooser(kit::ImageView* cardAvatar) override;
    // The editor gets cardAvatar and delegate as plain pointers, so the caller keeps both alive
    // while the editor can use them.
    std::shared_ptr<kit::ViewController> avatarEditor(
        const std::string& picturePath, kit::ImageView* cardAvatar,
        KsMoveAndMergePicViewControllerDelegate* delegate) override;
    std::shared_ptr<kit::ViewController> transferHistory(std::shared_ptr<TpRerave> rerave) override;

    // The upload pages and the camera upload.
    std::shared_ptr<kit::ViewController> uploadPage(const std::string& folderPath) override;
    void openTakePhotoUpload(kit::NavigationController& nav) override;

    // The conversation's send-action bar and the three-tab transfer page.
    std::shared_ptr<kit::ViewController> conversationPhotoPicker(
        std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) override;
    // The page gets conversation as a plain pointer, so the conversation must outlast its use
    // there.
    std::shared_ptr<kit::ViewController> conversationVideoPicker(
        std::shared_ptr<TpRerave> rerave, ConversationScreen* conversation) override;
    // mainNavigation is stored as a callback, so the stack may be decided after the inbox is made.
    std::shared_ptr<kit::ViewController> inboxAboveBar(
        std::shared_ptr<TpRerave> rerave, double bottomHeight,
        std::function<kit::NavigationController*()> mainNavigation) override;

    // The Weibo share pages.
    std::shared_ptr<kit::ViewController> weiboCompose(int type) override;
    // Needs a request token obtained beforehand, where sinaAuthorisation takes no arguments.
    std::shared_ptr<kit::ViewController> tencentAuthorisation(
        const std::string& url, const std::string& requestTokenKey,
        const std::string& requestTokenSecret) override;
    std::shared_ptr<kit::ViewController> sinaAuthorisation() override;

    // Installs one as the process's opener.
    static void installShared();
};
