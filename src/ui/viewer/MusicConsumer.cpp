/*
 * Builds the sound player's screen and ties its controls to one AudioPlayer. launchFile lays out
 * the widgets and ends in launchAudioFile, which plays a file found on disk or else asks for the
 * cloud one; showLocalFile leads into the same playAudioWithLocalPath. From there isPlaying, the
 * play button's picture, the disc timer and the progress timer change together, whether through a
 * press or the sound's end. The widget pointers are null until launchFile has run, so the control
 * handlers depend on it. fileConsumerWillExit stops the timers and drops the player, and the
 * destructor runs it too.
 */
#include "ui/viewer/MusicConsumer.h"

#include "ui/viewer/ViewerLayout.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/Log.h"
#include "services/BPSystem.h"
#include "ui/kit/Art.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Gesture.h"

using namespace kit;

namespace {

// A button that acts as soon as it is touched.
class TouchDownButton : public Button {
public:
    using Button::Button;
    // The enabled test has to stand here, because this override takes the place of the base
    // class's own touch handling.
    void touchesBegan(const QPointF&) override {
        if (isEnabled()) {
            sendActions();
        }
    }
    // Moves and lifts do nothing: an action sent again on the lift would run clickPlayBtn twice
    // and undo the press.
    void touchesMoved(const QPointF&) override {}
    void touchesEnded(const QPointF&) override {}
};

// The time labels show whole seconds, so one refresh a second keeps up with them.
constexpr auto kProgressPeriod = std::chrono::milliseconds(1000);
// Two pictures of the disc in 0.1 s.
constexpr auto kDiscFramePeriod = std::chrono::milliseconds(50);

// The phone toolkit draws a slider at its own height, 23 points from the
// frame's top, whatever height the frame asks: the track pictures under
// the sliders were placed for that.
constexpr double kSliderHeight = 23;

// The colour the background picture ends in at its foot: on the tall
// screen it fills the window below the picture, drawn for the short one.
QColor footColourOf(const std::string& art) {
    // Samples the middle of the bottom row: in a picture of 320 by 480 pixels that is the pixel
    // (160, 479). A picture that can't be loaded has no pixel to read, hence the fixed dark grey.
    const QImage picture = Art::image(art, 1);
    return picture.isNull() ? QColor(36, 36, 36)
                            : picture.pixelColor(picture.width() / 2, picture.height() - 1);
}

void styleSlider(Slider* slider) {
    slider->setThumbImage("click_btn.png", ControlState::Normal);
    slider->setMinimumTrackImage("play_pass.png", ControlState::Normal);
    slider->setMaximumTrackImage("play_clear.png", ControlState::Normal);
}

}  // namespace

// The constructors just note where the file lies; nothing is opened before launchFile.
// launchAudioFile looks at this path first and turns to the download pair when it is empty or not
// on disk.
MusicConsumer::MusicConsumer(const std::string& localPath) {
    m_fileLocalPath = localPath;
}

MusicConsumer::MusicConsumer(const std::string& downloadUrl, const std::string& cloudPath) {
    m_fileUrl = downloadUrl;
    m_fileCloudPath = cloudPath;
}

MusicConsumer::~MusicConsumer() {
    // mExited turns this into a no-op if the screen has already been left the usual way.
    fileConsumerWillExit();
    // The volume observer's callback holds a bare this, so it must be gone before the object is.
    platform::NotificationCenter::defaultCenter().removeObserversOf(this);
    cancelDelayed(this);
}

void MusicConsumer::launchFile() {
    fillNavigationArea(*this);
    View* root = view();
    root->setBackgroundColor(footColourOf("music_bg.png"));
    root->addSubview(new ImageView(QRectF(0, 0, 320, 480), "music_bg.png"));

    // Both areas go in before the disc and the controls, which therefore lie above them and get
    // their own touches first.
    for (QRectF area : {QRectF(0, 0, 320, 460), QRectF(0, 100, 320, 250)}) {
        auto* tapView = new View(area);
        tapView->setBackgroundColor(Qt::transparent);
        auto tap =
            std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { backgroundTap(); });
        tap->setCancelsTouchesInView(false);
        tapView->addGestureRecognizer(tap);
        root->addSubview(tapView);
    }

    mCDBoxImageView = new ImageView(QRectF(52, 100, 205, 192), "CDbox.png");
    // The box covers part of the tap areas. With interaction off here and on its pictures, a tap
    // on the disc still reaches backgroundTap.
    mCDBoxImageView->setUserInteractionEnabled(false);
    // The spinning disc always shows a picture of the disc, so the still one
    // that would lie under it is left out.
    mCDImageView = new ImageView(QRectF(19, 3, 180, 180), "CD1.png");
    mCDImageView->setUserInteractionEnabled(false);
    mCDBoxImageView->addSubview(mCDImageView);
    // Shares the disc's top left corner but is 73 wide against 180, and is added after it, so it
    // lies over the disc's left part.
    mLeftImageView = new ImageView(QRectF(19, 3, 73, 180), "CDLeftLight.png");
    mLeftImageView->setUserInteractionEnabled(false);
    mCDBoxImageView->addSubview(mLeftImageView);
    root->addSubview(mCDBoxImageView);

    progressView = new View(QRectF(0, 0, 320, 114));
    progressView->setBackgroundColor(QColor(255, 255, 255, int(0.7 * 255)));
    // The panel starts hidden, yet updateProgress goes on filling it, so it is current when a tap
    // brings it up.
    progressView->setHidden(true);
    positionLabel = new Label(QRectF(16, 75, 80, 25));
    positionLabel->setTextColor(Qt::black);
    positionLabel->setTextAlignment(TextAlignment::Left);
    durationLabel = new Label(QRectF(224, 75, 80, 25));
    durationLabel->setTextColor(Qt::gray);
    durationLabel->setTextAlignment(TextAlignment::Right);
    for (Label* label : {positionLabel, durationLabel}) {
        label->setBackgroundColor(Qt::transparent);
        label->setFont(Fonts::font("DBLCDTempBlack", 14));
        progressView->addSubview(label);
    }
    progressView->addSubview(new ImageView(QRectF(17, 60, 287, 10), "play_bg.png"));
    // The 3 points are a placeholder width: the bar stays hidden until updateProgress has worked
    // out its real one. It lies between the groove and the slider, which is added last to stay on
    // top.
    m_playAbleDuration = new ImageView(QRectF(18, 61, 3, 8), "play_able.png");
    m_playAbleDuration->setHidden(true);
    progressView->addSubview(m_playAbleDuration);
    progressSlider = new Slider(QRectF(16, 53, 288, kSliderHeight));
    styleSlider(progressSlider);
    progressSlider->setContinuous(true);
    // Both ways of lifting the finger must be bound. Dragging stops the progress timer, and a lift
    // outside the slider without a handler would leave it stopped.
    progressSlider->addTarget(ControlEvent::TouchUpInside, [this](Control&) { OnsliderMoved(); });
    progressSlider->addTarget(ControlEvent::TouchUpOutside, [this](Control&) { OnsliderMoved(); });
    progressSlider->addTarget(ControlEvent::ValueChanged,
                              [this](Control&) { OnProSliderValueChanged(); });
    progressView->addSubview(progressSlider);
    root->addSubview(progressView);

    auto* back = new Button(QRectF(0, 0, 48, 48));
    back->setAutoresizingMask(FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin);
    back->setImage("music_back_normal.png", ControlState::Normal);
    back->setImage("music_back_hover.png", ControlState::Highlighted);
    back->addTarget([this](Button&) { onExitBtnClicked(); });
    root->addSubview(back);

    namespace fs = std::filesystem;
    // Takes the first name that isn't empty: the given one, the last part of the local path, that
    // of the cloud path, then a fixed word. "music/a.mp3" gives "a.mp3", while a path ending in a
    // slash gives nothing and falls through to the next source.
    std::string name = m_fileName;
    if (name.empty() && !m_fileLocalPath.empty()) {
        name = fs::path(m_fileLocalPath).filename().string();
    }
    if (name.empty() && !m_fileCloudPath.empty()) {
        name = fs::path(m_fileCloudPath).filename().string();
    }
    mMusicNameLabel = new BoxScrollLabel(QRectF(80, 12, 160, 25));
    mMusicNameLabel->setAlpha(0.5);
    mMusicNameLabel->mLabel()->setTextAlignment(TextAlignment::Center);
    mMusicNameLabel->mLabel()->setFont(Fonts::system(17));
    mMusicNameLabel->mLabel()->setText(name.empty() ? QStringLiteral("AudioFile")
                                                    : QString::fromStdString(name));
    root->addSubview(mMusicNameLabel);
    mMusicNameLabel->labelDidScroll();

    lrcErrLabel = new Label(QRectF(0, 300, 320, 25));
    lrcErrLabel->setFont(Fonts::system(14));
    errLabel = new Label(QRectF(0, 390, 320, 25));
    errLabel->setFont(Fonts::system(12));
    for (Label* label : {lrcErrLabel, errLabel}) {
        label->setBackgroundColor(Qt::transparent);
        label->setTextColor(QColor(255, 255, 255, 128));
        label->setTextAlignment(TextAlignment::Center);
        root->addSubview(label);
    }

    // The 48 point buttons at 44, 136 and 228 have their centres at 68, 160 and 252, evenly spread
    // about the middle of a 320 point screen. The picture names follow the pattern showPlaying
    // uses when it swaps play for pause.
    auto makeButton = [root](double x, const char* stem) {
        auto* button = new TouchDownButton(QRectF(x, 346, 48, 48));
        const std::string s = stem;
        button->setImage(s + "_normal.png", ControlState::Normal);
        button->setImage(s + "_hover.png", ControlState::Highlighted);
        button->setImage(s + "_disable.png", ControlState::Disabled);
        root->addSubview(button);
        return button;
    };
    prevBtn = makeButton(44, "prev");
    prevBtn->setEnabled(false);
    playBtn = makeButton(136, "play");
    playBtn->addTarget([this](Button&) { clickPlayBtn(); });
    nextBtn = makeButton(228, "next");
    nextBtn->setEnabled(false);

    m_btnVolume = new Button(QRectF(16, 412, 26, 24));
    m_btnVolume->setImage("volumn_1.png", ControlState::Normal);
    m_btnVolume->addTarget([this](Button&) { OnBtnVolumClicked(); });
    root->addSubview(m_btnVolume);
    root->addSubview(new ImageView(QRectF(49, 419, 255, 10), "play_bg.png"));
    m_sVolume = new Slider(QRectF(48, 412, 255, kSliderHeight));
    styleSlider(m_sVolume);
    m_sVolume->setThumbImage("click_btn.png", ControlState::Highlighted);
    m_sVolume->setMinimumValue(0);
    m_sVolume->setMaximumValue(1);
    // 0.3 lies below 0.33, where volumeImageFor gives volumn_1.png, the picture already put on the
    // button above.
    m_sVolume->setValue(0.3);
    m_sVolume->addTarget(ControlEvent::ValueChanged, [this](Control&) { OnVolumeValueChanged(); });
    m_sVolume->addTarget(ControlEvent::TouchUpInside, [this](Control&) { volumeSliderMoved(); });
    root->addSubview(m_sVolume);
    // Brings volume changes made outside this screen to the slider. Passing this as the owner is
    // what lets the destructor remove the observer.
    mVolumeObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kSystemVolumeDidChangeNotification, nullptr, [this](const auto&) { updateCurrentVolume(); },
        this);

    // Has to come last, since playing or waiting for a download touches the buttons, labels and
    // slider made above.
    launchAudioFile();
}

// A local path that is set but no longer exists on disk also falls through to the fetch.
void MusicConsumer::launchAudioFile() {
    if (!m_fileLocalPath.empty() && BPSystem::isFileExist(m_fileLocalPath)) {
        playAudioWithLocalPath(m_fileLocalPath);
        return;
    }
    fetchCloudFile(m_fileUrl, m_fileCloudPath);
}

void MusicConsumer::showLocalFile(const std::string& path) {
    playAudioWithLocalPath(path);
}

// The wait view is made once and stands in the play button's row; a further call just hides the
// button again. The label runs from 40 to 136 inside a view 48 wide, so the text shows only as
// long as that view doesn't clip.
void MusicConsumer::showDownloadWait() {
    if (mLoadingView == nullptr) {
        mLoadingView = new View(QRectF(118, 346, 48, 48));
        mLoadingView->setBackgroundColor(Qt::transparent);
        auto* spinner = new ActivityIndicator(ActivityIndicator::Style::Gray);
        spinner->setFrame(QRectF(12, 12, 25, 25));
        spinner->startAnimating();
        mLoadingView->addSubview(spinner);
        mTipLabel = new Label(QRectF(40, 12, 96, 25));
        mTipLabel->setBackgroundColor(Qt::transparent);
        mTipLabel->setFont(Fonts::system(16));
        mLoadingView->addSubview(mTipLabel);
        view()->addSubview(mLoadingView);
    }
    playBtn->setHidden(true);
}

void MusicConsumer::showDownloadProgress(const QString& text) {
    // Text that comes before the wait view is made or after it is removed is dropped.
    if (mTipLabel != nullptr) {
        mTipLabel->setText(text);
    }
}

// The play button comes back after a failure as well as a success. The task id is reset once the
// base has run, and fileConsumerWillExit then has no download to stop.
void MusicConsumer::downloadFinished(int errCode) {
    FileConsumer::downloadFinished(errCode);
    removeWaitView();
    playBtn->setHidden(false);
    m_downloadTaskId = -1;
}

void MusicConsumer::downloadFailed(int errCode) {
    platform::logf("MusicConsumer download failed: %d", errCode);
    // The system's reason, when the file could not be written here, stands
    // below the words.
    auto alert = std::make_shared<KSAlertView>(QString::fromUtf8("下载失败"),
                                               downloadFailureReason(), nullptr,
                                               QString::fromUtf8("确定"), "");
    alert->setTag(0);
    alert->show();
}

// mTipLabel sits inside mLoadingView and has to be cleared with it, because showDownloadProgress
// goes by that pointer alone.
void MusicConsumer::removeWaitView() {
    if (mLoadingView != nullptr) {
        mLoadingView->removeFromSuperview();
        delete mLoadingView;
        mLoadingView = nullptr;
        mTipLabel = nullptr;
    }
}

// A file that can't be opened leaves the screen and any earlier player as they were, since mAudio
// is replaced only after create has succeeded.
void MusicConsumer::playAudioWithLocalPath(const std::string& path) {
    std::string error;
    auto player = AudioPlayer::create(path, &error);
    if (!player) {
        platform::logf("player init fail--%s", error.c_str());
        return;
    }
    mAudio = std::move(player);
    // The callback holds a bare this; fileConsumerWillExit clears it before letting the player go.
    mAudio->onFinishedPlaying = [this](bool) { audioPlayerDidFinishPlaying(); };
    mAudio->prepareToPlay();
    isPlaying = true;
    mAudio->play();
    showPlaying(true);
    startTimer();
}

// Hours appear only when there are some: 125 gives "02:05" and 3725 gives "01:02:05", from 1 hour,
// 125 / 60 = 2 minutes and 5 seconds.
QString MusicConsumer::IntFormartToTimeString(int n) {
    const int hours = n / 3600;
    const int minutes = (n % 3600) / 60;
    const int seconds = n % 60;
    QString text;
    if (hours > 0) {
        text += QString::asprintf(hours < 10 ? "0%d:" : "%d:", hours);
    }
    text += QString::asprintf(minutes < 10 ? "0%d:" : "%d:", minutes);
    text += QString::asprintf(seconds < 10 ? "0%d" : "%d", seconds);
    return text;
}

// The upper bounds are exclusive: 0.33 already gives volumn_2.png and 0.67 volumn_3.png. Anything
// under 0.01 counts as silence, so a slider resting just above zero shows the mute picture.
std::string MusicConsumer::volumeImageFor(double volume) {
    if (volume < 0.01) {
        return "noSound.png";
    }
    if (volume < 0.33) {
        return "volumn_1.png";
    }
    if (volume < 0.67) {
        return "volumn_2.png";
    }
    return "volumn_3.png";
}

// The picture names what a press will do, so pause is shown while playing. isPlaying, the player
// and the progress timer are left to the caller.
void MusicConsumer::showPlaying(bool playing) {
    const std::string stem = playing ? "pause" : "play";
    playBtn->setImage(stem + "_normal.png", ControlState::Normal);
    playBtn->setImage(stem + "_hover.png", ControlState::Highlighted);
    playBtn->setImage(stem + "_disable.png", ControlState::Disabled);
    playBtn->setEnabled(true);
    if (playing) {
        startDisc();
    } else {
        stopDisc();
    }
}

// Does nothing while a cover stands in for the disc, or when the disc is spinning already.
// mDiscFrame outlives a stop, so the spin goes on from the picture it halted on.
void MusicConsumer::startDisc() {
    if (!mDiscAnimated || mDiscTimer.isValid()) {
        return;
    }
    mDiscTimer.start(kDiscFramePeriod, true, [this] {
        mDiscFrame = !mDiscFrame;
        mCDImageView->setImageName(mDiscFrame ? "CD2.png" : "CD1.png");
    });
}

void MusicConsumer::stopDisc() {
    mDiscTimer.invalidate();
}

// Stopping first leaves a single timer running and starts a full period afresh.
void MusicConsumer::startTimer() {
    stopTimer();
    mProgressTimer.start(kProgressPeriod, true, [this] { updateProgress(); });
}

void MusicConsumer::stopTimer() {
    mProgressTimer.invalidate();
}

void MusicConsumer::updateProgress() {
    if (!mAudio) {
        return;
    }
    const double t = mAudio->currentTime();
    const double d = mAudio->duration();
    // Rules out a zero duration before the division below.
    if (d <= 0 || t < 0) {
        return;
    }
    positionLabel->setText(IntFormartToTimeString(int(t)));
    durationLabel->setText(IntFormartToTimeString(int(d)));
    progressSlider->setEnabled(true);
    // The range is set before the value, which could otherwise lie beyond the slider's old
    // maximum.
    progressSlider->setMaximumValue(d);
    progressSlider->setValue(t);
    const double sliderWidth = progressSlider->frame().width();
    // The width depends on the duration alone, not on the position. With a 288 point slider, 1.5 s
    // gives 288 * 1 / 1.5 = 192; 200 s gives 288, which is cut to 285 so that the bar, starting 2
    // points inside the slider, ends before its right edge.
    double width = std::trunc(sliderWidth * std::trunc(d) / d);
    if (width >= sliderWidth - 2) {
        width = sliderWidth - 3;
    }
    QRectF bar = m_playAbleDuration->frame();
    bar.setWidth(width);
    m_playAbleDuration->setFrame(bar);
    m_playAbleDuration->setHidden(false);
}

// Without a player, as during a download, a press has no effect. After the sound has ended
// isPlaying is false, so the next press plays again.
void MusicConsumer::clickPlayBtn() {
    if (!mAudio) {
        return;
    }
    if (isPlaying) {
        isPlaying = false;
        stopTimer();
        mAudio->pause();
        showPlaying(false);
    } else {
        isPlaying = true;
        mAudio->play();
        showPlaying(true);
        startTimer();
    }
}

// Stops the ticks during a drag, or updateProgress would pull the thumb back to the playing
// position. The label follows the finger while the sound itself stays where it is until the lift.
void MusicConsumer::OnProSliderValueChanged() {
    stopTimer();
    positionLabel->setText(IntFormartToTimeString(int(progressSlider->value())));
}

// The lift does the actual seek, then restarts the ticks the drag had stopped.
void MusicConsumer::OnsliderMoved() {
    if (mAudio && mAudio->duration() >= 0) {
        mAudio->setCurrentTime(progressSlider->value());
    }
    startTimer();
}

void MusicConsumer::backgroundTap() {
    progressView->setHidden(!progressView->isHidden());
}

void MusicConsumer::OnVolumeValueChanged() {
    SystemVolume::setVolume(m_sVolume->value());
    m_btnVolume->setImage(volumeImageFor(m_sVolume->value()), ControlState::Normal);
}

// Nothing is left to apply at the lift, as ValueChanged has already set the volume.
void MusicConsumer::volumeSliderMoved() {
    platform::logf("volumeSliderMoved %f", m_sVolume->value());
}

void MusicConsumer::OnBtnVolumClicked() {
    if (!m_bIsMute) {
        m_btnVolume->setImage("noSound.png", ControlState::Normal);
        // Must be read before the system volume goes to 0: if that change comes back as a
        // notification, updateCurrentVolume moves the slider to 0. A slider at 0.5 is thus kept as
        // 0.5, and the next press restores it together with volumn_2.png.
        m_fMuteVolumeValue = m_sVolume->value();
        m_bIsMute = true;
        SystemVolume::setVolume(0);
    } else {
        m_bIsMute = false;
        m_sVolume->setValue(m_fMuteVolumeValue);
        OnVolumeValueChanged();
    }
}

void MusicConsumer::updateCurrentVolume() {
    // The method is public and may be called before launchFile has made the slider.
    if (m_sVolume == nullptr) {
        return;
    }
    m_sVolume->setValue(SystemVolume::volume());
    m_btnVolume->setImage(volumeImageFor(SystemVolume::volume()), ControlState::Normal);
}

void MusicConsumer::audioPlayerDidFinishPlaying() {
    isPlaying = false;
    stopTimer();
    if (mAudio) {
        mAudio->stop();
    }
    showPlaying(false);
    // Writes whatever time the stopped player reports, so the zero on the next line has to come
    // after it.
    updateProgress();
    positionLabel->setText(IntFormartToTimeString(0));
}

void MusicConsumer::addCoverImageWithPath(const std::string& path) {
    mCDImageView->removeFromSuperview();
    if (!path.empty()) {
        // Cleared before the disc is stopped, and it stays so: a later showPlaying(true) then
        // can't draw disc frames over the cover. An empty path keeps the current picture and the
        // spin.
        mDiscAnimated = false;
        stopDisc();
        QImage cover(QString::fromStdString(path));
        mCDImageView->setImage(cover);
    }
    mCDBoxImageView->addSubview(mCDImageView);
    // Adding the disc again puts it above the light picture, which has to be raised back over it.
    mCDBoxImageView->bringSubviewToFront(mLeftImageView);
}

void MusicConsumer::removeCoverImage() {
    mCDImageView->removeFromSuperview();
    mCDImageView->setImage(QImage());
    mCDImageView->setImageName("CD1.png");
    mCDImageView->setAlpha(1);
    // Must be set before startDisc, which returns at once while it is false.
    mDiscAnimated = true;
    mCDBoxImageView->addSubview(mCDImageView);
    mCDBoxImageView->bringSubviewToFront(mLeftImageView);
    startDisc();
}

// Runs once, however often it is called.
void MusicConsumer::fileConsumerWillExit() {
    if (mExited) {
        return;
    }
    mExited = true;
    // The buttons are made together in launchFile, so one test covers both; it fails if the screen
    // was never launched.
    if (prevBtn != nullptr) {
        prevBtn->setEnabled(false);
        nextBtn->setEnabled(false);
    }
    if (m_downloadTaskId > 0) {
        stopDownload();
    }
    stopTimer();
    stopDisc();
    if (mAudio) {
        mAudio->stop();
        // Cleared before the player is destroyed, so a late finish can't call back into this
        // screen.
        mAudio->onFinishedPlaying = nullptr;
        mAudio.reset();
    }
}
