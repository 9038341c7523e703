#pragma once

#include <string>

#include "ui/kit/Controls.h"

// The first-upload tip with a do-not-show-again box, remembered per member
// under "k_<user id>_upload_should_hint". Shown over the screen on top of
// the main navigation stack. Made with new: the view it stands in owns it
// while shown, and it deletes itself when it goes.
class UploadHintView : public kit::View {
public:
    static constexpr double kTipHeight = 222;
    static constexpr double kGrowDuration = 0.2;
    static constexpr double kGrowDelay = 0.5;

    UploadHintView();
    explicit UploadHintView(const QRectF& frame);

    void loadHintView();
    // Shows the tip unless the member asked never to see it again.
    void judgeWhetherToShowDlg();
    void showDlg();
    void disappearDlg();
    void cancel();
    void onNeverHintAgain();

    // The member's key ("k_%@_upload_should_hint").
    static std::string hintKey(const std::string& userId);

    kit::ImageView* mHintImgView = nullptr;
    kit::Button* mBtnNoHint = nullptr;
};
