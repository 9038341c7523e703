#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Controls.h"
#include "ui/viewer/BFImageAlbum.h"
#include "ui/viewer/ConsumerFileInfo.h"
#include "ui/viewer/FileConsumer.h"

class TpRerave;

// The photo viewer: a list of pictures full screen, one page each, with
// the page number in the title bar and a bottom bar that sends the picture
// to a device or deletes it. Cloud pictures are fetched into the download
// cache one page at a time as their page comes into view.
class PhotoConsumer : public FileConsumer, public BFImageAlbumDelegate {
public:
    static constexpr int kFileMissingAlertTag = 100;
    static constexpr int kDownloadFailedAlertTag = 101;
    static constexpr int kDeleteAlertTag = 102;

    // Local pictures (GIFs and files that are not pictures are left out).
    PhotoConsumer(const std::vector<std::string>& pathList, const std::string& currentPath);
    // The picture entries of a drive listing, or of a timeline batch.
    PhotoConsumer(const std::vector<std::shared_ptr<BpFile>>& fileList,
                  const std::shared_ptr<BpFile>& currentFile);
    PhotoConsumer(const std::vector<std::shared_ptr<FileRecord>>& fileList,
                  const std::shared_ptr<FileRecord>& currentFile);
    // One cloud picture.
    PhotoConsumer(const std::string& downloadUrl, const std::string& cloudPath);
    ~PhotoConsumer() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void launchFile() override;
    void fileConsumerWillExit() override;
    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation) override { return true; }
    void willAnimateRotationToInterfaceOrientation(kit::InterfaceOrientation o,
                                                   double duration) override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    // Album source and events.
    AlbumPath imageLocalPathAtIndex(int index) override;
    int imageTotalCount() override { return imageCount; }
    void tapImageAlbum(BFImageAlbum& album) override;
    void imageWillSlide(BFImageAlbum* album, const AlbumPath& path, unsigned index) override;
    void imageDidSlide(BFImageAlbum& album, const AlbumPath& path, unsigned index) override;

    virtual void launchPhotoFile();
    // The paths the thumbnail grid shows: a cloud page not yet downloaded
    // is "download_later".
    std::vector<std::string> getLocalPathList() const;
    bool downloadFileAtIndex(int index, bool canRepect);
    void updateAlbumImageAtIndex(int index);
    bool deleteFileAtIndex(int index);
    // Takes the entry out of the list without touching its file (the
    // deletion's steps after the removal).
    void removeEntryAtIndex(int index);
    void stopDownloadTask();
    void rotateOrientation(kit::InterfaceOrientation orientation);
    void onSendButton();
    void onDeleteButton();

    // Where a deleted received file is looked up; the engine's own when
    // not set.
    std::shared_ptr<TpRerave> mRerave;

    std::shared_ptr<BFImageAlbum> mImageAlbum;
    kit::ImageView* mBottomView = nullptr;
    std::unique_ptr<ConsumerFileInfo> mConsumerFileInfo;
    int imageCount = 0;
    int currentIndex = 0;
    kit::ActivityIndicator* _activity = nullptr;
    kit::Label* _progressLabel = nullptr;
    int _downloadIndex = -1;
    int _loadedIndex = -1;
    kit::Button* _transferBtn = nullptr;
    kit::Button* _delBtn = nullptr;
    bool _shouldRefreshTimeLine = false;

protected:
    PhotoConsumer() = default;
    void beginWaiting();
    void stopWaiting();
    bool isLocalList() const;
    void showFileMissing(const QString& message, int tag);
    virtual void layoutForSize(const QSizeF& size);
    void showDownloadProgress(const QString& text) override;
    QString downloadZeroText() const override { return QStringLiteral("0%"); }
    void downloadFinished(int errCode) override;
    void buildAlbum();
    std::vector<AlbumPath> mLocalPaths;

private:
    // The spinner and its text, watched: they stand in the view tree only
    // while waiting, and the tree may go before the screen.
    QPointer<kit::View> mActivityGuard;
    QPointer<kit::View> mLabelGuard;
};
