#pragma once

#include <string>

#include "ui/kit/Controls.h"
#include "ui/viewer/FileConsumer.h"

// The viewer of a file that no viewer shows: it hands the file to the
// desktop's application for it, downloading a cloud file into the user's
// download cache first, with a progress bar and a cancel button.
class UnKnownFileConsumer : public FileConsumer {
public:
    static constexpr int kRetryAlertTag = 999;

    explicit UnKnownFileConsumer(const std::string& localPath);
    UnKnownFileConsumer(const std::string& downloadUrl, const std::string& cloudPath);
    ~UnKnownFileConsumer() override;

    void launchFile() override;
    void launchUnKnownFile();
    // Offers the local file, or the cached copy of the cloud file, to other
    // applications (or says that none takes it); false when there is no
    // file to offer yet.
    bool openWithOtherApp();
    void startDownload();
    // Stops the download under way and leaves.
    void cancelAndExit();
    void hintToDownloadFile();
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    kit::ProgressView* progressView() const { return _progressView; }
    kit::Button* cancelButton() const { return mCancel; }
    std::int64_t downTaskId() const { return m_downloadTaskId; }
    bool canUpdateDownloadInfo() const { return m_downloading; }

protected:
    void showDownloadProgress(const QString& text) override;
    void downloadFinished(int errCode) override;
    void downloadFailed(int errCode) override;

private:
    kit::ProgressView* _progressView = nullptr;
    kit::Button* mCancel = nullptr;
};
