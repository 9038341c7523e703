#pragma once

#include <QString>

#include "ui/kit/ScrollView.h"
#include "ui/kit/Services.h"
#include "ui/shell/KSAlertView.h"
#include "ui/shell/TwoLayerViewController.h"

// "邀请好友使用": the QR code picture to share, and an invitation by SMS.
class ShareViewController : public TwoLayerViewController,
                            public kit::TableViewDataSource,
                            public kit::TableViewDelegate {
public:
    // The invitation's text, followed directly by the download page.
    static constexpr const char* kInvitationText = "TavrelZandrovek真棒，快来下载试试吧!";
    static constexpr const char* kDownloadPage = "http://www.tavrelzandrovek.com/download";

    void viewDidLoad() override;
    int numberOfSections(kit::TableView&) override { return 2; }
    int numberOfRows(kit::TableView&, int) override { return 1; }
    double heightForRow(kit::TableView&, const kit::IndexPath& path) override;
    double heightForHeader(kit::TableView&, int) override;
    kit::TableViewCell* cellForRow(kit::TableView& table, const kit::IndexPath& path) override;
    void didSelectRow(kit::TableView& table, const kit::IndexPath& path) override;
    // The message sheet, when the device can send text messages.
    void sendInvitation();
    void messageComposeViewControllerDidFinish(kit::MessageComposeViewController& sheet,
                                               kit::MessageComposeViewController::Result result);
    void onBackBtnClick();
    // The Weibo share pages, pushed: with the member's stored token the
    // compose page, otherwise the service's authorisation page (for Tencent
    // Weibo after a request token was fetched, synchronously). False when
    // nothing was pushed (no request token, no navigation). Nothing on this
    // page leads to them.
    bool goToQQShare();
    bool goToSinaShare();

    static QString invitationBody();

    kit::TableView* mTableView = nullptr;
    kit::Button* mBackButton = nullptr;
};
