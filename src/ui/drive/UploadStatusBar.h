#pragma once

#include <QPointer>

#include "services/UploadInfo.h"
#include "ui/kit/Controls.h"

// The 20-point band laid over the status strip while the upload queue
// works: " 传输中请勿退出" with the overall percentage in upload mode, or
// the Wi-Fi hint, which goes by itself (upload.statusBarHintMs), when the
// queue was refused a start. It steps aside while an image picker is up.
// Whoever makes it owns it; it lives in the main window while shown.
class UploadStatusBar : public kit::View, public UploadTotalProgressDelegate {
public:
    static constexpr double kHeight = 20;

    UploadStatusBar();
    ~UploadStatusBar() override;

    // The status strip of the window that the bar hides while it shows
    // (the phone's own status bar); none: nothing is hidden.
    void setSystemStatusBar(kit::View* strip) { mSystemStatusBar = strip; }

    void setIsUploadType(bool upload);
    void appear();
    void disappear();
    void beginTakePhoto();
    void endTakePhoto();
    void uploadProgressWithTotalProgress(float percent) override;

    kit::Label* hintLabel() const { return _hintLabel; }
    kit::Label* progressLabel() const { return _progressLabel; }
    bool isUploadingShow() const { return _uploadingShow; }
    bool isTakeingPhoto() const { return _takeingPhoto; }
    bool isUploadType() const { return _isUploadType; }

private:
    void initializeUI();
    void setStatusBarHidden(bool hidden);
    // Into the main window, and in hint mode the timed disappearance.
    void showInWindow();
    void removeFromWindow();

    kit::Label* _hintLabel = nullptr;
    kit::Label* _progressLabel = nullptr;
    bool _uploadingShow = false;
    bool _takeingPhoto = false;
    bool _isUploadType = false;
    QPointer<kit::View> mSystemStatusBar;
};
