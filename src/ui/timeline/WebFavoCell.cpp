/*
 * Fills a timeline card for a kept web page and opens its address on a tap. resetUI builds the
 * views on its first run and empties them on later ones, so it has to run before
 * launchWithBatchRecord, which places those views and fills in the record's title, address and
 * picture. The record stays in mBatchRecord, where onThumbCompleted and openEntry read it later. A
 * tap goes through openableUrl and systemBrowser, and ends in an alert when either gives up.
 */
#include "ui/timeline/WebFavoCell.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

#include "ui/kit/Fonts.h"
#include "ui/shell/KSAlertView.h"

namespace {

// The host test is needed besides the scheme: "http:example.com" has the scheme http but only a
// path after it, and is turned down.
bool webFavoCellIsWebUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

std::function<bool(const std::string& url)>& WebFavoCell::systemBrowser() {
    // Made on the first call and handed out by reference, so a function assigned to it is the one
    // openEntry calls from then on.
    static std::function<bool(const std::string&)> browser = [](const std::string& url) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    return browser;
}

std::optional<std::string> WebFavoCell::openableUrl(const std::string& text) {
    QString address = QString::fromStdString(text).trimmed();
    if (address.isEmpty()) {
        return std::nullopt;
    }
    if (webFavoCellIsWebUrl(address)) {
        return address.toStdString();
    }
    // A text that names a scheme of its own ("file:", "javascript:",
    // "mailto:") is not made a web address by putting "http://" in front;
    // a host with a port ("example.com:8080/a") is.
    static const QRegularExpression otherScheme("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])");
    if (otherScheme.match(address).hasMatch()) {
        return std::nullopt;
    }
    QString withScheme = "http://" + address;
    if (webFavoCellIsWebUrl(withScheme)) {
        return withScheme.toStdString();
    }
    return std::nullopt;
}

void WebFavoCell::resetUI() {
    mThumbHeight = -1;
    if (mBackgroudView == nullptr) {
        auto* card = makePictureCard(pictureCardCaps(), 234);
        mTypeLabel = new kit::Label(QRectF(6, 194, 282, 25));
        mTypeLabel->setFont(kit::Fonts::system(14));
        mTypeLabel->setTextColor(QColor(88, 87, 87));
        card->addSubview(mTypeLabel);
        mUrlLabel = new kit::Label(QRectF(6, 219, 282, 25));
        mUrlLabel->setFont(kit::Fonts::system(14));
        mUrlLabel->setTextColor(QColor(158, 157, 157));
        card->addSubview(mUrlLabel);
        makeSelectedTag(mFileImageView);
        return;
    }
    mTypeLabel->setText("");
    mUrlLabel->setText("");
    clearImage(mPhotoView);
    mPhotoView->setImageName("");
    clearImage(mFileImageView);
}

void WebFavoCell::launchWithBatchRecord(const std::shared_ptr<BatchRecord>& record) {
    mBatchRecord = record;
    auto favo = std::dynamic_pointer_cast<WebfavoBatchRecord>(record);
    mBackgroudView->setFrame(QRectF(13, 12, 294, 234));
    mFileImageView->setFrame(QRectF(10, 0, 274, 187));
    mTypeLabel->setFrame(QRectF(10, 187, 274, 25));
    mUrlLabel->setFrame(QRectF(10, 212, 274, 25));
    mFooter->setFrame(QRectF(0, 234, 294, 19));
    centreSelectedTag(mFileImageView);
    // The glyph goes up first, so a record without a picture address still shows something.
    showPlaceholderGlyph(kLinkGlyph);
    if (favo && favo->mThumbUrl && !favo->mThumbUrl->empty()) {
        showCloudThumbnail(mFileImageView, *favo->mThumbUrl);
    }
    showPortraitOfSignedInUser();
    mTypeLabel->setText(QString::fromStdString(favo ? favo->mTitle.value_or("") : ""));
    mUrlLabel->setText(QString::fromStdString(favo ? favo->mUrl.value_or("") : ""));
    mSelectedTagView->setHidden(true);
}

void WebFavoCell::onThumbCompleted(const std::shared_ptr<BpToken>& token, std::int32_t errCode) {
    if (errCode != 0 || !token) {
        return;
    }
    auto favo = std::dynamic_pointer_cast<WebfavoBatchRecord>(mBatchRecord);
    // The pointer form of any_cast gives null for user data of another type instead of throwing.
    // The address must match the current record's, since the cell may have been given another
    // record while the picture was on its way; what does not match goes to the base class.
    auto* data = std::any_cast<std::string>(&token->getUserData());
    if (data != nullptr && favo && favo->mThumbUrl && *data == *favo->mThumbUrl &&
        token->getPath() && showImageFile(mFileImageView, *token->getPath())) {
        return;
    }
    TimeLineViewCell::onThumbCompleted(token, errCode);
}

void WebFavoCell::openEntry() {
    auto favo = std::dynamic_pointer_cast<WebfavoBatchRecord>(mBatchRecord);
    std::optional<std::string> url;
    if (favo && favo->mUrl) {
        url = openableUrl(*favo->mUrl);
    }
    if (url && systemBrowser() && systemBrowser()(*url)) {
        return;
    }
    mAlert = std::make_shared<KSAlertView>("", QString::fromUtf8("网址无效!"), nullptr,
                                           QString::fromUtf8("确定"), "");
    mAlert->show();
}
