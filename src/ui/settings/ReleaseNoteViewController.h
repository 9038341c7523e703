#pragma once

#include <QString>

#include <functional>
#include <string>

#include "ui/shell/TwoLayerViewController.h"

// "关于": the logo, the product's name and version, and the support group.
class ReleaseNoteViewController : public TwoLayerViewController {
public:
    static constexpr const char* kProductName = "TavrelZandrovek";
    static constexpr const char* kSupportGroup = "187340562";
    static constexpr const char* kMobileSite = "http://m.tavrelzandrovek.com/phone";
    static constexpr const char* kHelpForum = "http://bbs.tavrelzandrovek.com/thread.php?fid=242";

    void viewDidLoad() override;
    void backbtnPress();
    // Open the maker's mobile site and its help forum in the browser; no
    // control of the page calls them.
    void titleLabelbtnPress();
    void seviceForumbtnPress();
    void helpVideoPlayBtnClick() {}

    // The name and version line: the two joined without a blank.
    static QString versionLine();
    // How an address is opened in the browser (the desktop's unless set).
    static std::function<void(const std::string& url)>& browser();

    // Set by the settings page; the page does not read it.
    std::string contentFilePath;
    kit::Button* mBackButton = nullptr;
    kit::ImageView* mLogo = nullptr;
    kit::Label* mVersionLabel = nullptr;
    kit::Label* mSupportLabel = nullptr;
};
