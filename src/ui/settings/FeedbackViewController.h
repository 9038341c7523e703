#pragma once

#include <QString>

#include <any>
#include <cstdint>
#include <memory>

#include "cloud/feedback/UserFeedbackListener.h"
#include "ui/kit/ScrollView.h"
#include "ui/kit/TextView.h"
#include "ui/shell/TextFields.h"
#include "ui/shell/TwoLayerViewController.h"

// "意见反馈": the feedback text with an optional QQ number and e-mail
// address, sent to the feedback service.
class FeedbackViewController : public TwoLayerViewController, public UserFeedbackListener {
public:
    void viewDidLoad() override;
    void configTitleLayer();
    void configContentLayer();
    // Checks the entries (each refusal an alert) and sends the report.
    void onSendBtnClick();
    void CloseKeyboard();
    // True when every character of the QQ entry is a digit 0 to 9.
    bool isQQTextIllegal() const;
    // True when the e-mail entry holds both ".com" and "@".
    bool isMailTextIllegal() const;
    void clearTextField();
    void onBackBtnClick();
    // Beginning to edit any entry brings the form back to its top.
    void textViewShouldBeginEditing();
    void textFieldShouldBeginEditing();
    void textFieldShouldReturn(kit::TextField& field);
    void commitFeedbackRet(int result, const std::any& userData, std::uint32_t taskId) override;

    // The checks of the send button as texts: the alert's message, or an
    // empty text when the entries may go.
    static QString refusalFor(const QString& text, const QString& qq, const QString& mail);

    kit::ScrollView* mScrollView = nullptr;
    kit::TextView* mTextView = nullptr;
    KSTextField* mQQField = nullptr;
    KSTextField* mMailField = nullptr;
    kit::Button* mBackGround = nullptr;
    kit::Button* sendBtn = nullptr;
    kit::Button* mBackButton = nullptr;
};
