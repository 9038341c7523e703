/*
 * Shows a picture row and an invitation row in a two-section table, and holds two routes to Weibo
 * sharing. Tapping the second row opens a message sheet with a fixed text, or an alert when the
 * device cannot send texts; the sheet reports back through a callback that dismisses it. The Weibo
 * methods stand apart from the table: each picks a compose or an authorisation page from the
 * stored tokens, pushes it, and returns whether a page was pushed.
 */
#include "ui/settings/ShareViewController.h"

#include "platform/Log.h"
#include "platform/Settings.h"
#include "services/weibo/QOAEncoding.h"
#include "services/weibo/QWeiboApi.h"
#include "services/weibo/WeiboManager.h"
#include "ui/kit/Fonts.h"
#include "ui/settings/SettingsLook.h"
#include "ui/shell/ScreenOpener.h"

void ShareViewController::viewDidLoad() {
    // The base class goes first, since the steps below work on its title and content layers.
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("邀请好友使用"));
    settings_look::styleTitle(*this);
    // Centres the button, which is 37 high: a title layer 45 high would give y = 4.
    mBackButton = settings_look::addBackButton(*this, (titleLayerViewSize.height() - 37) / 2,
                                               [this] { onBackBtnClick(); });
    mTableView = settings_look::makeGroupedTable(*this, this, this);
    mTableView->reloadData();
}

double ShareViewController::heightForRow(kit::TableView&, const kit::IndexPath& path) {
    // These heights must match the 200 and 40 that cellForRow passes to freshCell, which sizes the
    // panel, covers and separator from them.
    return path.section == 0 ? 200 : 40;
}

double ShareViewController::heightForHeader(kit::TableView&, int) {
    return settings_look::kGroupGap;
}

kit::TableViewCell* ShareViewController::cellForRow(kit::TableView& table,
                                                    const kit::IndexPath& path) {
    if (path.section != 0) {
        auto* cell = settings_look::freshCell(table, path, 40, QString::fromUtf8("发送短信邀请"));
        settings_look::addDisclosure(*cell, 40);
        return cell;
    }
    // The empty text leaves out the usual left-hand label; the picture and the caption below fill
    // the row instead.
    auto* cell = settings_look::freshCell(table, path, 200, QString());
    auto* code = new kit::ImageView(QRectF(settings_look::kGroupInset, 0, 300, 200),
                                    "setting_Two_dimensional_code");
    code->setUserInteractionEnabled(false);
    cell->contentView()->addSubview(code);
    // Added after the picture so that it is drawn over its lower part: y 170 to 198 in a row of
    // 200. At x 60 to 260 it is centred on the panel, which runs from 10 to 310.
    auto* caption = new kit::Label(QRectF(settings_look::kGroupInset + 50, 170, 200, 28),
                                   QString::fromUtf8("拍下二维码与好友分享"));
    caption->setTextAlignment(kit::TextAlignment::Center);
    caption->setFont(kit::Fonts::system(14));
    caption->setTextColor(settings_look::rowGrey());
    caption->setUserInteractionEnabled(false);
    cell->contentView()->addSubview(caption);
    return cell;
}

void ShareViewController::didSelectRow(kit::TableView& table, const kit::IndexPath& path) {
    table.deselectRow(path, false);
    // A tap on the picture row in section 0 is only deselected.
    if (path.section == 1) {
        sendInvitation();
    }
}

QString ShareViewController::invitationBody() {
    // The two parts are joined with no separator, so any space wanted between them has to be in
    // one of the constants.
    return QString::fromUtf8(kInvitationText) + QString::fromUtf8(kDownloadPage);
}

void ShareViewController::sendInvitation() {
    // Asked before the sheet is created, so a device without text messaging gets the alert and no
    // sheet is presented.
    if (!kit::MessageComposeViewController::canSendText()) {
        auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("提示"),
                                                   QString::fromUtf8("该设备不支持短信功能"),
                                                   nullptr, QString::fromUtf8("确定"), QString());
        alert->show();
        return;
    }
    auto sheet = std::make_shared<kit::MessageComposeViewController>();
    sheet->body = invitationBody();
    // The callback must be set before the sheet is presented, because it is what dismisses the
    // sheet. It captures this page by plain pointer.
    sheet->onFinish = [this](kit::MessageComposeViewController& s,
                             kit::MessageComposeViewController::Result result) {
        messageComposeViewControllerDidFinish(s, result);
    };
    presentViewController(sheet, true);
}

void ShareViewController::messageComposeViewControllerDidFinish(
    kit::MessageComposeViewController&, kit::MessageComposeViewController::Result) {
    // Whatever the result, the sheet goes without animation.
    dismissViewController(false);
}

void ShareViewController::onBackBtnClick() {
    if (auto* nav = navigationController()) {
        nav->popViewController(true);
    }
}

namespace {

bool shareStored(const std::optional<std::string>& value) {
    // A value that is absent and one stored as an empty string both count as not stored.
    return value && !value->empty();
}

}  // namespace

bool ShareViewController::goToQQShare() {
    auto* nav = navigationController();
    auto* opener = ScreenOpener::current();
    // Both are needed to make and push a page, so they are checked before any token is read or
    // requested.
    if (nav == nullptr || opener == nullptr) {
        return false;
    }
    std::shared_ptr<kit::ViewController> page;
    // The token and its secret are needed together; if either is missing, authorisation starts
    // again.
    if (shareStored(WeiboManager::getQQWeiboAccessToken()) &&
        shareStored(WeiboManager::getQQWeiboAccessTokenSecret())) {
        page = opener->weiboCompose(0);
    } else {
        // The call blocks until the request is over. A failed request becomes an empty string, so
        // the check below catches it in the same way as a reply lacking the two fields.
        auto reply = QAdditions::parseURLQueryString(
            QWeiboSyncApi::getRequestToken(WeiboManager::getQQWeiboAppKey(),
                                           WeiboManager::getQQWeiboAppSecret())
                .value_or(""));
        // An authorisation page without a request token could authorise
        // nothing.
        if (reply["oauth_token"].empty() || reply["oauth_token_secret"].empty()) {
            platform::logLine("ShareViewController: no request token, no authorisation page");
            return false;
        }
        page = opener->tencentAuthorisation(platform::settings()->tencentWeibo.authorizeBase,
                                            reply["oauth_token"], reply["oauth_token_secret"]);
    }
    // The opener may give no page, and then nothing is pushed and the caller gets false.
    if (!page) {
        return false;
    }
    nav->pushViewController(page, true);
    return true;
}

bool ShareViewController::goToSinaShare() {
    auto* nav = navigationController();
    auto* opener = ScreenOpener::current();
    if (nav == nullptr || opener == nullptr) {
        return false;
    }
    // Passes 1 where the Tencent path passes 0, which tells the compose page which service is
    // meant. Unlike that path, no request token is fetched before authorisation.
    auto page = WeiboManager::getSinaWeiboAccessToken() ? opener->weiboCompose(1)
                                                        : opener->sinaAuthorisation();
    if (!page) {
        return false;
    }
    nav->pushViewController(page, true);
    return true;
}
