/*
 * Parses an address strictly and passes an accepted one to a replaceable opener, or to the desktop
 * when none is set.
 */
#include "ui/drive/LinkOpener.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/Log.h"

bool LinkOpener::isWebAddress(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) {
        return false;
    }
    QString scheme = parsed.scheme().toLower();
    // The host is required as well, so a web scheme with nothing but a path is refused.
    return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

bool LinkOpener::open(const std::string& url) {
    if (!isWebAddress(url)) {
        platform::logf("%s: refused a link that is not a web address", __func__);
        return false;
    }
    if (auto& fn = browser()) {
        return fn(url);
    }
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// Returned by reference, so an opener assigned here serves later open calls.
std::function<bool(const std::string&)>& LinkOpener::browser() {
    static std::function<bool(const std::string&)> fn;
    return fn;
}
