#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/UrlConnection.h"
#include "services/weibo/WBRequest.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/TextView.h"
#include "ui/shell/TwoLayerViewController.h"

// "分享到微博": the share text in a field and the send button, posting to
// Tencent Weibo (type 0) with the member's stored token, or to Sina Weibo
// (type 1). The outcome is shown in an alert; the page stays.
class WeiboWriteController : public TwoLayerViewController, public WBRequestDelegate {
public:
    static constexpr int kTypeQQ = 0;
    static constexpr int kTypeSina = 1;

    explicit WeiboWriteController(int type);
    ~WeiboWriteController() override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override;

    void onBackBtnClick();
    // An empty text is refused with an alert; otherwise it goes to the
    // page's service and the keyboard closes.
    void onSendBtnClick();
    void sendToQQWeibo();
    void sendToSinaWeibo();
    void onDoneBtnClick();

    // The Tencent connection's events.
    void connectionDidReceiveResponse();
    void connectionDidReceiveData(std::string_view data);
    void connectionDidFinishLoading();
    void connectionDidFailWithError(int error);

    // The Sina request's outcome: any result is a success.
    void requestDidFinishLoadingWithResult(WBRequest& request,
                                           const WBRequestResult& result) override;
    void requestDidFailWithError(WBRequest& request, const WBError& error) override;

    // Whether a Tencent reply says the post went: a JSON object whose "ret"
    // is 0.
    static bool isQQPostSuccess(const std::string& reply);
    // The text the page starts with.
    static QString shareText();

    int mType;
    kit::ScrollView* mScrollView = nullptr;
    kit::TextView* mTextView = nullptr;
    kit::Button* mSendButton = nullptr;
    kit::Button* mBackButton = nullptr;
    std::string responseData;
    std::shared_ptr<platform::UrlConnection> mConnection;
    std::shared_ptr<WBRequest> request;

private:
    void showOutcome(bool success);
};
