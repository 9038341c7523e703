/*
 * Builds the page where a share text is edited, posts the text to one of two services and reports
 * the outcome in an alert. A send goes out as a Tencent connection, whose events come back through
 * a small adapter holding the page weakly, or as a Sina request, which holds the page as a plain
 * delegate pointer. The send under way is kept in mConnection or request: a new send first drops
 * the earlier one of its kind, and a send that ends is released before its outcome is shown.
 * Tencent reply bytes gather in responseData and are judged once the connection completes.
 */
#include "ui/share/WeiboWriteController.h"

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/TextUtil.h"
#include "services/weibo/QWeiboApi.h"
#include "services/weibo/WeiboManager.h"
#include "ui/kit/Fonts.h"
#include "ui/shell/KSAlertView.h"

namespace {

// The application's download page on the maker's mobile web site.
constexpr const char* kWeiboWriteDownloadPage = "http://m.kestrova.example/download";

// Hands the Tencent connection's events to the page while it lives.
class WeiboWriteConnectionDelegate : public platform::UrlConnectionDelegate {
public:
    explicit WeiboWriteConnectionDelegate(std::weak_ptr<kit::ViewController> page)
        : mPage(std::move(page)) {}
    // Only the fact of a response is passed on, as the signal to start a fresh body; whether the
    // post went is read from that body.
    void connectionDidReceiveResponse(platform::UrlConnection&, int,
                                      const platform::HeaderFields&) override {
        if (auto page = writer()) {
            page->connectionDidReceiveResponse();
        }
    }
    void connectionDidReceiveData(platform::UrlConnection&, std::string_view data) override {
        if (auto page = writer()) {
            page->connectionDidReceiveData(data);
        }
    }
    // Zero means just that the transfer completed: the service may still have refused the post,
    // which connectionDidFinishLoading finds out. Any other value counts as a failed send.
    void connectionDidComplete(platform::UrlConnection&, int error) override {
        if (auto page = writer()) {
            if (error == 0) {
                page->connectionDidFinishLoading();
            } else {
                page->connectionDidFailWithError(error);
            }
        }
    }

private:
    // Locks the page for the length of one event, so it can't be destroyed while its handler drops
    // the connection or shows an alert. Null once the page is gone, and the event is then ignored.
    std::shared_ptr<WeiboWriteController> writer() const {
        return std::dynamic_pointer_cast<WeiboWriteController>(mPage.lock());
    }
    std::weak_ptr<kit::ViewController> mPage;
};

void weiboWriteAlert(const char* message) {
    auto alert = std::make_shared<KSAlertView>(QString(), QString::fromUtf8(message), nullptr,
                                               QString::fromUtf8("确定"), QString());
    alert->show();
}

}  // namespace

WeiboWriteController::WeiboWriteController(int type) : mType(type) {}

// The request has a bare pointer to this page, so its delegate is cleared before disconnecting; a
// later event would otherwise reach a destroyed object. The connection's adapter holds a weak
// pointer and needs no such step.
WeiboWriteController::~WeiboWriteController() {
    if (mConnection) {
        mConnection->cancel();
    }
    if (request) {
        request->delegate = nullptr;
        request->disconnect();
    }
}

QString WeiboWriteController::shareText() {
    return QString::fromUtf8("TavrelZandrovek真棒，可以好友之间互传文件，你们赶紧下载试试！") +
           QString::fromUtf8(kWeiboWriteDownloadPage);
}

// The title and content layers filled here belong to the base class, so its own set-up runs first.
void WeiboWriteController::viewDidLoad() {
    TwoLayerViewController::viewDidLoad();
    setTitleLayerTitle(QString::fromUtf8("分享到微博"));
    if (titleLayerTitleLabel != nullptr) {
        titleLayerTitleLabel->setFont(kit::Fonts::system(16));
        titleLayerTitleLabel->setTextColor(QColor(92, 92, 92));
    }
    // Centres the 37-point button in the title bar: a bar 44 points high gives y = (44 - 37) / 2 =
    // 3.5.
    mBackButton = new kit::Button(QRectF(6, (titleLayerViewSize.height() - 37) / 2, 50, 37));
    mBackButton->setBackgroundImage("setting_back_normal", kit::ControlState::Normal);
    mBackButton->setBackgroundImage("setting_back_hover", kit::ControlState::Highlighted);
    mBackButton->addTarget([this](kit::Button&) { onBackBtnClick(); });
    titleLayerView->addSubview(mBackButton);

    mScrollView = new kit::ScrollView(QRectF(0, 0, 320, 416));
    // Content of 500 points in a 416-point frame leaves 84 points to scroll.
    mScrollView->setContentSize(QSizeF(320, 500));
    contentLayerView->addSubview(mScrollView);
    // The field's picture is added before the text view, so it lies behind the transparent text,
    // and it takes no touches.
    auto* field = new kit::ImageView(QRectF(7, 7, 306, 155), "setting_share_field");
    field->setUserInteractionEnabled(false);
    mScrollView->addSubview(field);
    mTextView = new kit::TextView(QRectF(7, 14, 306, 115));
    mTextView->setBackgroundColor(Qt::transparent);
    mTextView->setFont(kit::Fonts::bold(16));
    mTextView->setText(shareText());
    mScrollView->addSubview(mTextView);
    mSendButton = new kit::Button(QRectF(8, 170, 303, 46));
    mSendButton->setBackgroundImage("setting_send_weibo_normal", kit::ControlState::Normal);
    mSendButton->setBackgroundImage("setting_send_weibo_hover", kit::ControlState::Highlighted);
    mSendButton->setTitle(QString::fromUtf8("发布微博"));
    mSendButton->setTitleColor(QColor(228, 228, 228));
    mSendButton->setTitleFont(kit::Fonts::system(14));
    mSendButton->addTarget([this](kit::Button&) { onSendBtnClick(); });
    mScrollView->addSubview(mSendButton);
}

bool WeiboWriteController::shouldAutorotateToInterfaceOrientation(
    kit::InterfaceOrientation orientation) {
    return orientation == kit::InterfaceOrientation::Portrait;
}

// Pops only while this page is on top, so a tap arriving when another page covers it removes
// nothing.
void WeiboWriteController::onBackBtnClick() {
    auto* nav = navigationController();
    if (nav != nullptr && nav->topViewController() == this) {
        // The pop may release the last other reference to the page while its own button handler is
        // still running; this one keeps it alive until the return.
        auto self = shared_from_this();
        nav->popViewController(true);
    }
}

void WeiboWriteController::onDoneBtnClick() {
    if (mTextView != nullptr) {
        mTextView->resignFirstResponder();
    }
}

void WeiboWriteController::onSendBtnClick() {
    if (mTextView == nullptr || mTextView->text().isEmpty()) {
        weiboWriteAlert("请填写内容再发送");
        return;
    }
    // Any type other than kTypeSina goes to Tencent.
    if (mType == kTypeSina) {
        sendToSinaWeibo();
    } else {
        sendToQQWeibo();
    }
    // An empty text has returned earlier, so there the keyboard stays up for typing.
    mTextView->resignFirstResponder();
}

// Needs the view loaded, as the text is read without a null check; onSendBtnClick makes that check
// first. A missing token or secret goes out as an empty string, leaving the refusal to the
// service.
void WeiboWriteController::sendToQQWeibo() {
    auto token = WeiboManager::getQQWeiboAccessToken();
    auto secret = WeiboManager::getQQWeiboAccessTokenSecret();
    if (mConnection) {
        mConnection->cancel();
        mConnection.reset();
    }
    mConnection = QWeiboAsyncApi::publishMsg(
        WeiboManager::getQQWeiboAppKey(), WeiboManager::getQQWeiboAppSecret(), token.value_or(""),
        secret.value_or(""), mTextView->text().toStdString(), std::nullopt, 1,
        std::make_shared<WeiboWriteConnectionDelegate>(weak_from_this()));
    if (!mConnection) {
        // No address to post to: nothing went.
        showOutcome(false);
    }
}

void WeiboWriteController::sendToSinaWeibo() {
    WBParams params{{"status", mTextView->text().toStdString()}};
    // The earlier request is detached before the token check, so it ends unreported even when the
    // new send can't go out.
    if (request) {
        request->delegate = nullptr;
        request->disconnect();
        request.reset();
    }
    auto token = WeiboManager::getSinaWeiboAccessToken();
    auto endpoint = platform::settings()->sinaWeibo.apiEndpoint;
    if (!token || endpoint.empty()) {
        // The token lapsed while the page was open, or there is no service
        // to post to: nothing goes out.
        platform::logf("%s: %s, nothing sent", __func__,
                       token ? "no Sina Weibo endpoint" : "no valid token");
        showOutcome(false);
        return;
    }
    // The path is appended as it is, so an endpoint ending in a slash would give a double one. The
    // request is stored before connect(), because the callbacks recognise the current send by
    // comparing its address with this member.
    request = WBRequest::requestWithAccessToken(*token, endpoint + "/2/" + "statuses/update.json",
                                                "POST", std::move(params),
                                                WBRequest::kWBRequestPostDataTypeNormal, {}, this);
    request->connect();
}

void WeiboWriteController::requestDidFinishLoadingWithResult(WBRequest& finished,
                                                             const WBRequestResult&) {
    // An answer from a request already replaced by a newer send is ignored; it must neither clear
    // the new request nor raise an alert.
    if (&finished != request.get()) {
        return;
    }
    auto self = shared_from_this();
    // This can free the finished request, so the parameter must not be touched afterwards.
    request.reset();
    showOutcome(true);
}

void WeiboWriteController::requestDidFailWithError(WBRequest& failed, const WBError& error) {
    if (&failed != request.get()) {
        return;
    }
    auto self = shared_from_this();
    request.reset();
    platform::logf("%s %d %s", error.domain.c_str(), error.code,
                   std::string(platform::cutUtf8(error.userInfo.dump(), 1024)).c_str());
    showOutcome(false);
}

// Each response starts an empty body, so bytes left from an earlier send never mix into this
// reply.
void WeiboWriteController::connectionDidReceiveResponse() {
    responseData.clear();
}

void WeiboWriteController::connectionDidReceiveData(std::string_view data) {
    responseData.append(data);
}

// The body arrived in pieces and is whole only now, so this is the first point where it can be
// parsed.
void WeiboWriteController::connectionDidFinishLoading() {
    mConnection.reset();
    platform::logf("retdata:%s", std::string(platform::cutUtf8(responseData, 1024)).c_str());
    showOutcome(isQQPostSuccess(responseData));
}

void WeiboWriteController::connectionDidFailWithError(int error) {
    mConnection.reset();
    platform::logf("%s: %d", __func__, error);
    showOutcome(false);
}

// Accepts "ret" as a number or as text: {"ret":0} and {"ret":"0"} succeed, while {"ret":1},
// {"ret":0.0} and {"msg":"ok"} fail. Parsing runs with exceptions off, so an empty or broken reply
// comes back as a discarded value and counts as a failure.
bool WeiboWriteController::isQQPostSuccess(const std::string& reply) {
    auto dict = nlohmann::json::parse(reply, nullptr, false);
    if (dict.is_discarded() || !dict.is_object()) {
        return false;
    }
    platform::logf("dict:%s", std::string(platform::cutUtf8(dict.dump(), 1024)).c_str());
    auto ret = dict.find("ret");
    if (ret == dict.end()) {
        return false;
    }
    if (ret->is_number_integer() || ret->is_number_unsigned()) {
        return ret->get<std::int64_t>() == 0;
    }
    return ret->is_string() && ret->get<std::string>() == "0";
}

void WeiboWriteController::showOutcome(bool success) {
    weiboWriteAlert(success ? "分享成功" : "分享失败");
}
