#pragma once

#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KSAlertView.h"

class DownloadViewDelegate {
public:
    virtual ~DownloadViewDelegate() = default;
    virtual void DownloadCallBackWithStatus(bool ok, const std::string& localPath) = 0;
};

// The modal panel that fetches one cloud file into the download cache,
// shows its progress and hands the local file to its opener.
class DownloadView : public kit::View, public KSAlertViewDelegate {
public:
    DownloadView(const std::string& url, const std::string& path);
    ~DownloadView() override;

    void setMDelegate(DownloadViewDelegate* delegate) { mDelegate = delegate; }
    void setProgress(double fraction);
    void cancel();
    void exit();
    // The download listener's end call.
    void onDownloadCompleted(int errCode);
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    std::string mDownloadUrl;
    std::string mDownloadPath;
    unsigned mRequestId = 0;
    DownloadViewDelegate* mDelegate = nullptr;
    ResizableImageView* mProgressView = nullptr;
    kit::Button* cancelButton = nullptr;

private:
    void downloadFile();
    void getDownloadInfo();
};
