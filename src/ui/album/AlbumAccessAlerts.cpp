/*
 * Logs why a photo library listing failed and picks the alert to show for it. The error text is
 * looked at first, then the error code; a code other than the two known ones is only logged.
 */
#include "ui/album/AlbumAccessAlerts.h"

#include <chrono>

#include "platform/Log.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KSAlertView.h"

AlbumAccessAlerts::~AlbumAccessAlerts() {
    // A delayed alert captures this, so it must not outlive the object.
    kit::cancelDelayed(this);
}

void AlbumAccessAlerts::report(const platform::PhotoListing& listing) {
    const auto& description = listing.errorDescription;
    platform::logf("相册访问失败 =%s", description ? description->c_str() : "(null)");
    // A missing description counts as denied access and is shown at once. This return also keeps
    // the null description from being read below.
    if (!description || description->find("Global denied access") != std::string::npos) {
        show(QString::fromUtf8("请从设置中开启定位服务"), false);
        platform::logf("无法访问相册.请在'设置->定位服务'设置为打开状态.");
        return;
    }
    platform::logf("Group enumeration Error = %s", description->c_str());
    if (listing.errorCode == kAccessBusy) {
        show(QString::fromUtf8("请先重启照片应用程序再查看本地相册"), true);
    } else if (listing.errorCode == kAccessDenied) {
        show(QString::fromUtf8("请从设置中开启定位服务"), true);
    }
}

void AlbumAccessAlerts::show(const QString& message, bool delayed) {
    auto present = [this, message] {
        auto alert =
            std::make_shared<KSAlertView>("", message, nullptr, QString::fromUtf8("确定"), "");
        alert->show();
        mAlerts.push_back(alert);
    };
    if (delayed) {
        kit::performAfter(std::chrono::milliseconds(1000), present, this);
    } else {
        present();
    }
}
