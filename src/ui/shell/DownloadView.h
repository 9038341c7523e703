#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/DrawingHelpers.h"
#include "ui/shell/KSAlertView.h"

class DownloadViewDelegate {
public:
    virtual ~DownloadViewDelegate() = default;
    virtual void DownloadCallBackWithStatus(bool ok, const std::string& localPath) = 0;
    // Asked when the download failed with a code (the HTTP status, or the
    // cloud client's own) and not for want of room or rights here: true
    // when the opener says the failure itself, as one that knows what the
    // file has become can. The panel then leaves without its alert and
    // without the call above.
    virtual bool DownloadFailureSaidByOpener(int /*errCode*/) { return false; }
};

// The modal panel that fetches one cloud file into the download cache,
// shows its progress and hands the local file to its opener.
class DownloadView : public kit::View, public KSAlertViewDelegate {
public:
    // How the panel reaches the cloud client's download queue; tests
    // replace the operations to script progress.
    struct Progress {
        int percent = 0;
        std::string localPath;
        // Why the download failed on this machine (an errno), 0 otherwise.
        int systemError = 0;
    };
    struct Tasks {
        std::function<std::uint32_t(const std::string& url, const std::string& cloudPath,
                                    const std::string& userId, DownloadView* panel)>
            start;
        std::function<std::optional<Progress>(std::uint32_t id)> info;
        std::function<void(std::uint32_t id)> stop;
    };
    static Tasks& tasks();
    static Tasks cloudTasks();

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

    class Listener;
    std::shared_ptr<Listener> mListener;

private:
    void downloadFile();
    void getDownloadInfo();
};
