/*
 * Lays out the about page at fixed coordinates: logo, version line, divider and support group, one
 * below the other. The version line is put together from the product name and the bundle's version
 * while the page loads. Web addresses open through one replaceable function shared by the whole
 * process, which hands them to the desktop unless another has been set.
 */
#include "ui/settings/ReleaseNoteViewController.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/SystemInfo.h"
#include "ui/kit/Fonts.h"
#include "ui/settings/SettingsLook.h"

void ReleaseNoteViewController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("关于"));
    settings_look::styleTitle(*this);
    mBackButton = settings_look::addBackButton(*this, 4, [this] { backbtnPress(); });
    mLogo = new kit::ImageView(QRectF(90, 80, 140, 140), "logo.png");
    contentLayerView->addSubview(mLogo);
    mVersionLabel = new kit::Label(QRectF(80, 230, 160, 40), versionLine());
    mVersionLabel->setFont(kit::Fonts::system(20));
    mVersionLabel->setTextColor(QColor(64, 64, 64));
    contentLayerView->addSubview(mVersionLabel);
    contentLayerView->addSubview(
        new kit::ImageView(QRectF(20, 270, 280, 3), "tr_middle_split.png"));
    mSupportLabel = new kit::Label(QRectF(20, 280, 280, 30),
                                   QString::fromUtf8("QQ群: ") + QString::fromUtf8(kSupportGroup));
    mSupportLabel->setFont(kit::Fonts::system(14));
    mSupportLabel->setTextColor(QColor(87, 88, 88));
    mSupportLabel->setTextAlignment(kit::TextAlignment::Center);
    contentLayerView->addSubview(mSupportLabel);
}

QString ReleaseNoteViewController::versionLine() {
    return QString::fromUtf8(kProductName) + QString::fromStdString(platform::bundleVersion());
}

std::function<void(const std::string&)>& ReleaseNoteViewController::browser() {
    // Returned by reference, so an assignment to browser() replaces the function for all later
    // calls in the process, not for one page.
    static std::function<void(const std::string&)> open = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
    return open;
}

void ReleaseNoteViewController::backbtnPress() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

void ReleaseNoteViewController::titleLabelbtnPress() {
    // The first brackets fetch the current function, the second call it with the address.
    browser()(kMobileSite);
}

void ReleaseNoteViewController::seviceForumbtnPress() {
    browser()(kHelpForum);
}
