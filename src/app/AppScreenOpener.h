#pragma once

#include "ui/shell/ScreenOpener.h"

// The application's screen opener: the one place that knows every area, so
// that an area reaches another's screens without including it.
class AppScreenOpener : public ScreenOpener {
public:
    std::shared_ptr<kit::ViewController> conversation(std::shared_ptr<TpDevice> device,
                                                      std::shared_ptr<TpRerave> rerave) override;
    void openSendList(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                      const std::vector<std::string>& paths) override;
    void openDevicePanel(kit::NavigationController& nav, std::shared_ptr<TpRerave> rerave,
                         const std::vector<std::string>& paths) override;
    std::shared_ptr<kit::ViewController> sendPicker(std::shared_ptr<TpRerave> rerave,
                                                    std::shared_ptr<TpDevice> device, int pageType,
                                                    std::shared_ptr<BpSupLiveUserPeer> peer,
                                                    bool fromDevicePanel) override;
    void signedOut() override;
    void openSignIn(kit::NavigationController& nav, int viewTag) override;
    void openRegistration(kit::NavigationController& nav) override;
    std::shared_ptr<kit::ViewController> fileViewer(
        const std::string& fileName, const std::string& localPath,
        const std::vector<std::string>& pathList) override;

    // The upload pages and the camera upload.
    std::shared_ptr<kit::ViewController> uploadPage(const std::string& folderPath) override;
    void openTakePhotoUpload(kit::NavigationController& nav) override;

    // Installs one as the process's opener.
    static void installShared();
};
