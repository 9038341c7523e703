#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"
#include "ui/shell/KSAlertView.h"

struct BpFile;

// The base of every full-screen file viewer: a dark screen with its own
// title bar (title and back button), the fields that name the file, and the
// one road by which a viewer gets a cloud file: the cached copy when there
// is one, else a download whose progress is read every
// viewers.downloadPollMs. A viewer shows its file in launchFile and stops
// what it runs in fileConsumerWillExit.
class FileConsumer : public kit::ViewController, public KSAlertViewDelegate {
public:
    // Tag of the "not signed in" alert; answering it closes the viewer.
    static constexpr int kNotLoggedInAlertTag = 1023;

    // The viewer that suits a file, by its extension: video first, then
    // picture, then sound; null for any other kind (the caller offers the
    // file to another application). Not pushed.
    // A cloud entry, the viewer of pictures paging through its folder's.
    static std::shared_ptr<FileConsumer> fileConsumerWithFileItem(
        const std::shared_ptr<BpFile>& item, const std::vector<std::shared_ptr<BpFile>>& itemList);
    // A local file (the name is not used; a picture pages through the list,
    // or through the path alone when the list is empty).
    static std::shared_ptr<FileConsumer> fileConsumerWithFileName(
        const std::string& fileName, const std::string& localPath,
        const std::vector<std::string>& pathList);
    // A cloud path with its download address (none: null); picture first.
    static std::shared_ptr<FileConsumer> fileConsumerWithCloudPath(const std::string& cloudPath,
                                                                   const std::string& url);
    // mov, mp4, 3gp, mpv.
    static bool isSupportedVideoFormats(const std::string& name);
    // mp4, mp3, wav, aac, aif, aiff, caf, m4a.
    static bool isSupportedAudioFormats(const std::string& name);
    // png, jpg, bmp, jpeg, tif, tiff (not gif).
    static bool isSupportedImageFormats(const std::string& name);

    FileConsumer();
    ~FileConsumer() override;

    void loadView() override;
    void viewDidLoad() override;

    // Called once when the screen has loaded; the base does nothing.
    virtual void launchFile() {}
    // Called before the viewer leaves by its back button; the base does
    // nothing.
    virtual void fileConsumerWillExit() {}
    // The back button: the exit hook, then the viewer leaves its stack.
    void onExitBtnClicked();
    void setTitle(const QString& title);

    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    std::string m_fileName;
    std::string m_fileLocalPath;
    std::string m_fileCloudPath;
    std::string m_fileUrl;
    kit::Label* m_titleLabel = nullptr;
    kit::View* m_titleView = nullptr;
    kit::Button* m_backbtn = nullptr;

    // The cloud download a viewer waits for: its task id (-1 when none) and
    // whether its progress is still read.
    std::int64_t m_downloadTaskId = -1;
    bool m_downloading = false;

protected:
    // Fetches the cloud file named by the URL and the cloud path: a missing
    // URL or path, or nobody signed in, ends in their alerts; a cached copy
    // is shown at once; otherwise the download starts. Returns whether the
    // file was shown or its download started.
    bool fetchCloudFile(const std::string& url, const std::string& cloudPath);
    // The signed-in user's cached copy of the cloud path when it is there.
    static std::string cachedCopy(const std::string& cloudPath);
    // Where the signed-in user's copy of the cloud path lands, whether or
    // not it is there yet; empty when nobody is signed in.
    static std::string cachedCopyPath(const std::string& cloudPath);
    // Starts the download as the viewer's one running download; the task id.
    std::int64_t startDownload(const std::string& url, const std::string& cloudPath);
    // Reads the running download's progress and shows it, again after the
    // poll period while there is a record.
    void pollDownloadProgress();
    // Stops the running download (when there is one) and forgets it.
    void stopDownload();
    void showNotLoggedInAlert();

    // What each viewer does at the steps of the fetch.
    virtual void showLocalFile(const std::string& path) { (void)path; }
    virtual void showDownloadWait() {}
    virtual void showDownloadProgress(const QString& text) { (void)text; }
    virtual QString downloadZeroText() const { return QStringLiteral("0.0%"); }
    // The download ended; the base of a successful one shows the cached
    // copy, a failed one is the viewer's to report.
    virtual void downloadFinished(int errCode);
    virtual void downloadFailed(int errCode) { (void)errCode; }
    // The system's reason a download that ended failed on this machine
    // ("No space left on device"), empty when it failed elsewhere.
    QString downloadFailureReason() const;

private:
    class DownloadListener;
    std::shared_ptr<DownloadListener> mListener;
    std::string mFetchCloudPath;
    int mDownloadSystemError = 0;
};
