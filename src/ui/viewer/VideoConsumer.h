/*
 * Declares the video viewer as overrides of the file consumer's launch, download and exit hooks,
 * plus private handlers for the player's events. The constructor fixes the source, local or cloud,
 * and the loading panel and the player then take turns on the screen.
 */
#pragma once

#include <memory>
#include <string>

#include "ui/kit/Controls.h"
#include "ui/kit/MoviePlayerController.h"
#include "ui/viewer/FileConsumer.h"

// Plays one video, in landscape, with the window's movie player. A cloud
// video plays from the signed-in user's download cache, downloaded first
// behind a loading panel that shows the percentage.
class VideoConsumer : public FileConsumer {
public:
    explicit VideoConsumer(const std::string& localPath);
    VideoConsumer(const std::string& downloadUrl, const std::string& cloudPath);
    ~VideoConsumer() override;

    bool shouldAutorotateToInterfaceOrientation(kit::InterfaceOrientation orientation) override;
    void viewDidDisappear(bool animated) override;
    void launchFile() override;
    void fileConsumerWillExit() override;
    void KSAlertViewClickedButtonAtIndex(KSAlertView& alert, int index) override;

    void launchVideoFile();
    // Leaves the current player untouched if none can be created for the path.
    void playVideoWithLocalPath(const std::string& path);

    // Null until a player has been created; ownership stays with this class.
    kit::MoviePlayerController* mMoviePlayerControler() const { return mPlayer.get(); }
    kit::View* mLoadingView() const { return mLoading; }
    kit::ActivityIndicator* m_activityView() const { return mSpinner; }
    kit::Label* mTipLabel() const { return mTip; }
    // Becomes -1 once a download has finished or failed.
    std::int64_t mDownTaskId() const { return m_downloadTaskId; }
    bool shouldUpdateInfo() const { return m_downloading; }

protected:
    void showLocalFile(const std::string& path) override;
    void showDownloadProgress(const QString& text) override;
    void downloadFinished(int errCode) override;
    void downloadFailed(int errCode) override;

private:
    void addLoadingView();
    void removeLoadingView();
    void moviePlayerLoadStateChanged();
    void moviePlayBackDidFinish(int reason);
    void movieDidExitFullscreen();
    void leave(bool animated);

    // Its callbacks point back at this object, so the destructor unhooks them before the player is
    // released.
    std::unique_ptr<kit::MoviePlayerController> mPlayer;
    // These three are set and cleared together, and null means that no panel is up. The spinner
    // and label are subviews of the panel.
    kit::View* mLoading = nullptr;
    kit::ActivityIndicator* mSpinner = nullptr;
    kit::Label* mTip = nullptr;
};
