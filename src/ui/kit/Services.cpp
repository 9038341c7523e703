/*
 * Backs the platform layer's service interfaces with Qt and draws the screens some of them need.
 * installPlatformServices() registers the file opener, the sound input and, depending on the
 * settings, the speaker, and routes purchase confirmations from the payment queue to a sheet over
 * the window. The movie player, the message composer and the sheet share one pattern: buttons or
 * player signals lead to a single closing method, which tests a state member first, so that an
 * outcome is reported once and later triggers do nothing. The sheet on screen is held in a
 * file-wide pointer, so at most one exists there at a time.
 */
#include "ui/kit/Services.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDesktopServices>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QUrl>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/Speaker.h"
#include "platform/TextUtil.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/MoviePicture.h"
#include "ui/kit/QtSpeaker.h"

namespace kit {

namespace {

// Height of the strip along the top of the movie screen and of the composer; what follows is
// placed below it.
constexpr double kBarHeight = 44;

// The label is handed to its parent here; callers keep the returned pointer only to adjust or
// expose it and don't delete it.
Label* makeLabel(View* parent, const QRectF& frame, const QString& text, double size) {
    auto* label = new Label(frame, text);
    label->setFont(Fonts::system(size));
    parent->addSubview(label);
    return label;
}

Button* makeButton(View* parent, const QRectF& frame, const QString& title) {
    auto* button = new Button(frame);
    button->setTitle(title);
    button->setTitleColor(QColor(0, 122, 255));
    button->setTitleFont(Fonts::system(16));
    parent->addSubview(button);
    return button;
}

// Falls back to 320 by 568 when there is no window, so views can still be built with a usable
// size.
QSizeF windowSize() {
    Window* w = ViewController::window();
    return w ? w->size() : QSizeF(320, 568);
}

// Owns the sheet on screen and is null when there is none. StoreSheet::answer() empties it later
// through the run loop, and a new purchase request replaces it at once.
std::unique_ptr<StoreSheet> gSheet;

}  // namespace

// ---- Other applications

std::vector<std::string> DesktopOtherApplications::mimeTypesOf(const std::string& path) {
    // The result starts with the file's own type and goes on to more general ones, for example
    // text/x-csrc, then text/plain, so a caller that stops at the first match gets the most
    // specific. An invalid type gives an empty list.
    QMimeDatabase db;
    QMimeType type = db.mimeTypeForFile(QString::fromStdString(path));
    std::vector<std::string> names;
    if (!type.isValid()) {
        return names;
    }
    names.push_back(type.name().toStdString());
    for (const QString& parent : type.allAncestors()) {
        names.push_back(parent.toStdString());
    }
    return names;
}

// Walks the file's types from specific to general and hands the file over at the first one with a
// default application. The application found only decides whether to go on and what is logged; the
// opener gets just the path and picks the application itself. The result is the opener's own
// answer.
bool DesktopOtherApplications::open(const std::string& path) {
    std::error_code ec;
    // The error code overload doesn't throw, so a missing or unreadable path ends here as false,
    // like a directory.
    if (!std::filesystem::is_regular_file(path, ec)) {
        platform::logf("open in another application: %s is not a file",
                       platform::lineEscaped(path).c_str());
        return false;
    }
    for (const auto& type : mimeTypesOf(path)) {
        // An unrecognised file has this as its first type, so the loop ends at once and the file
        // is refused.
        if (type == "application/octet-stream") {
            break;  // every file is bytes; that says nothing of who reads it
        }
        std::string entry = defaultApplicationFor(type);
        if (!entry.empty()) {
            platform::logf("open in another application: %s (%s) with %s",
                           platform::lineEscaped(path).c_str(), type.c_str(), entry.c_str());
            return launch ? launch(path)
                          : QDesktopServices::openUrl(
                                QUrl::fromLocalFile(QString::fromStdString(path)));
        }
    }
    platform::logf("open in another application: no application takes %s",
                   platform::lineEscaped(path).c_str());
    return false;
}

// ---- Microphone

QtMicrophone::QtMicrophone() = default;

QtMicrophone::~QtMicrophone() {
    stop();
}

bool QtMicrophone::start(const platform::AudioFormat& format) {
    // A running capture ends before the new format is looked at, so a start that fails leaves
    // nothing recording.
    stop();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        platform::logf("microphone: no sound input");
        return false;
    }
    QAudioFormat wanted;
    wanted.setSampleRate(format.sampleRate);
    wanted.setChannelCount(format.channels);
    // Samples are signed 16-bit, so one frame takes two bytes per channel: 4 bytes for stereo.
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(wanted)) {
        platform::logf("microphone: %d Hz, %d channel(s) not supported", format.sampleRate,
                       format.channels);
        return false;
    }
    mSource = std::make_unique<QAudioSource>(device, wanted);
    // In this mode the source returns a device to read from, which the source owns; null means
    // that it could not start.
    mDevice = mSource->start();
    if (!mDevice) {
        mSource.reset();
        return false;
    }
    // With the device itself as context, the connection goes away when the device is destroyed
    // along with its source.
    QObject::connect(mDevice, &QIODevice::readyRead, mDevice, [this] {
        // The data is read even when nobody listens, so it doesn't pile up in the device. The view
        // given to onSamples points into this local array and is valid only during the call; a
        // listener that keeps the samples must copy them.
        QByteArray bytes = mDevice->readAll();
        if (onSamples && !bytes.isEmpty()) {
            onSamples(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
    });
    return true;
}

void QtMicrophone::stop() {
    if (mSource) {
        mSource->stop();
        mSource.reset();
        // The device belonged to the source just destroyed, so the pointer must not outlive it.
        mDevice = nullptr;
    }
}

bool QtMicrophone::isRecording() const {
    // Only the active state counts: a source that exists but is idle, suspended or stopped reports
    // false.
    return mSource && mSource->state() == QAudio::ActiveState;
}

// ---- Movie player

MoviePlayerViewController::MoviePlayerViewController() = default;

// Looks for the playback plugin's file in the folders named by the GStreamer variables, then in
// the usual system folders. It only tests that the file exists and loads nothing; one hit in any
// folder is enough.
bool MoviePlayerViewController::playbackBackendPresent() {
    std::vector<std::string> folders;
    for (const char* name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
                             "GST_PLUGIN_SYSTEM_PATH"}) {
        if (const char* value = std::getenv(name)) {
            QString list = QString::fromLocal8Bit(value);
            // The variables hold colon-separated lists; empty parts, as in "/a::/b", are skipped.
            for (const QString& folder : list.split(':', Qt::SkipEmptyParts)) {
                folders.push_back(folder.toStdString());
            }
        }
    }
    folders.push_back("/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
    folders.push_back("/usr/lib/aarch64-linux-gnu/gstreamer-1.0");
    folders.push_back("/usr/lib/gstreamer-1.0");
    folders.push_back("/usr/lib64/gstreamer-1.0");
    std::error_code ec;
    for (const auto& folder : folders) {
        if (std::filesystem::exists(std::filesystem::path(folder) / "libgstplayback.so", ec)) {
            return true;
        }
    }
    return false;
}

MoviePlayerViewController::~MoviePlayerViewController() {
    // Drops the failure report play() may have posted, which captures this object.
    platform::RunLoop::main().cancelOwner(this);
    if (mPlayer) {
        // Signals are cut before the stop, so that stopping can't call finish() on an object being
        // destroyed.
        QObject::disconnect(mPlayer.get(), nullptr, nullptr, nullptr);
        mPlayer->stop();
        // The picture belongs to the view tree and may already be gone; the guarded pointer is
        // then null.
        if (mPicture) {
            mPicture->detach();
        }
    }
}

void MoviePlayerViewController::loadView() {
    QSizeF size = windowSize();
    auto* root = new View(QRectF(QPointF(0, 0), size));
    root->setBackgroundColor(Qt::black);
    mPicture = new MoviePicture(QRectF(0, kBarHeight, size.width(), size.height() - kBarHeight));
    mPicture->setUserInteractionEnabled(false);
    root->addSubview(mPicture);
    mDone = makeButton(root, QRectF(6, 4, 60, 36), QString::fromUtf8("完成"));
    mDone->setTitleColor(Qt::white);
    mDone->addTarget([this](Button&) { stop(); });
    setView(root);
}

void MoviePlayerViewController::play(const std::string& path) {
    // Makes sure that loadView() has created the picture before the player is attached to it
    // below.
    view();
    mPath = path;
    // Set before anything can fail, since finish() reports nothing while this is false.
    mPlaying = true;
    if (!mPlayer && !playbackBackendPresent()) {
        // Qt's GStreamer backend fails hard without its playback elements.
        platform::logf("movie player: no playback plugin (GStreamer playbin) installed");
        // Posted instead of called, so the caller hears of the failure after play() has returned.
        // If stop() comes first, it reports the exit and this call finds nothing to do.
        platform::RunLoop::main().post([this] { finish(kPlaybackError); }, this);
        return;
    }
    // The player is made once and kept for later movies, so its signals are connected a single
    // time and each ending is not handled twice.
    if (!mPlayer) {
        mPlayer = std::make_unique<QMediaPlayer>();
        mPicture->attach(*mPlayer);
        QObject::connect(mPlayer.get(), &QMediaPlayer::mediaStatusChanged, mPlayer.get(),
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia) {
                                 finish(kPlaybackEnded);
                             } else if (status == QMediaPlayer::InvalidMedia) {
                                 finish(kPlaybackError);
                             }
                         });
        // A bad file can raise both this signal and the InvalidMedia status; whichever comes first
        // is reported and the other meets the guard in finish().
        QObject::connect(mPlayer.get(), &QMediaPlayer::errorOccurred, mPlayer.get(),
                         [this](QMediaPlayer::Error error, const QString& text) {
                             if (error != QMediaPlayer::NoError) {
                                 platform::logf("movie player: %s", text.toUtf8().constData());
                                 finish(kPlaybackError);
                             }
                         });
    }
    mPlayer->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    mPlayer->play();
}

void MoviePlayerViewController::stop() {
    finish(kUserExited);
}

void MoviePlayerViewController::finish(int reason) {
    if (!mPlaying) {
        return;
    }
    // Cleared before the player stops, so signals raised by stopping return at the guard. It also
    // lets onFinished start another movie, since nothing here runs after the callback.
    mPlaying = false;
    if (mPlayer) {
        mPlayer->stop();
    }
    if (onFinished) {
        onFinished(reason);
    }
}

// ---- Message composer

bool MessageComposeViewController::canSendText() {
    return platform::settings()->services.canSendText;
}

void MessageComposeViewController::loadView() {
    QSizeF size = windowSize();
    auto* root = new View(QRectF(QPointF(0, 0), size));
    root->setBackgroundColor(Qt::white);
    auto* bar = new View(QRectF(0, 0, size.width(), kBarHeight));
    bar->setBackgroundColor(QColor(247, 247, 247));
    root->addSubview(bar);
    auto* title = makeLabel(bar, QRectF(80, 0, size.width() - 160, kBarHeight),
                            QString::fromUtf8("新信息"), 17);
    title->setTextAlignment(TextAlignment::Center);
    mCancel = makeButton(bar, QRectF(4, 4, 60, 36), QString::fromUtf8("取消"));
    mCancel->addTarget([this](Button&) { finish(Cancelled); });
    mSend = makeButton(bar, QRectF(size.width() - 64, 4, 60, 36), QString::fromUtf8("发送"));
    mSend->addTarget([this](Button&) {
        // Checked before the record is written, not only in finish(), or a second press would
        // append the message again.
        if (mFinished) {
            return;
        }
        // Recipients and body are read at the moment of the press, while the labels show what was
        // set when the view was loaded. The time is in whole seconds since the epoch.
        nlohmann::json record = {{"recipients", recipients},
                                 {"body", body.toStdString()},
                                 {"time", static_cast<long long>(std::time(nullptr))}};
        // The result depends on the outbox write: a record that can't be appended ends the
        // composer as Failed.
        finish(platform::Outbox::append("messages.jsonl", record) ? Sent : Failed);
    });
    QStringList names;
    for (const auto& r : recipients) {
        names << QString::fromStdString(r);
    }
    mRecipients = makeLabel(root, QRectF(10, kBarHeight + 6, size.width() - 20, 30),
                            QString::fromUtf8("收件人：") + names.join(", "), 15);
    mBody = makeLabel(root, QRectF(10, kBarHeight + 46, size.width() - 20, 200), body, 15);
    mBody->setNumberOfLines(0);
    mBody->setLineBreakMode(LineBreak::CharWrap);
    setView(root);
}

// The first result wins and the composer can't be reused afterwards, because mFinished is not
// cleared again. The view stays up, as onFinish only informs the owner.
void MessageComposeViewController::finish(Result result) {
    if (mFinished) {
        return;
    }
    mFinished = true;
    platform::logf("message composer: %s", result == Sent        ? "sent"
                                           : result == Cancelled ? "cancelled"
                                                                 : "failed");
    if (onFinish) {
        onFinish(*this, result);
    }
}

// ---- Store sheet

StoreSheet::StoreSheet(const platform::PaymentTransaction& transaction,
                       std::function<void(bool buy)> answer)
    : mAnswer(std::move(answer)) {
    static unsigned lastId = 0;
    // Ids start at 1 and differ from sheet to sheet, which lets a delayed removal tell its own
    // sheet from a later one.
    mId = ++lastId;
    QSizeF size = windowSize();
    mView = new View(QRectF(QPointF(0, 0), size));
    mView->setBackgroundColor(QColor(0, 0, 0, 102));
    // A panel 160 high, centred vertically with 20 at each side. In a window of 320 by 568 it sits
    // at (20, 204) and is 280 wide, so each button below gets 140.
    auto* panel = new View(QRectF(20, size.height() / 2 - 80, size.width() - 40, 160));
    panel->setBackgroundColor(Qt::white);
    mView->addSubview(panel);
    auto* title = makeLabel(panel, QRectF(10, 10, panel->frame().width() - 20, 24),
                            QString::fromUtf8("确认购买"), 17);
    title->setTextAlignment(TextAlignment::Center);
    mProduct = makeLabel(panel, QRectF(10, 40, panel->frame().width() - 20, 60),
                         QString::fromStdString(transaction.productIdentifier) +
                             QString::fromUtf8(" × ") + QString::number(transaction.quantity),
                         14);
    mProduct->setNumberOfLines(0);
    mProduct->setTextAlignment(TextAlignment::Center);
    double half = (panel->frame().width()) / 2;
    mCancel = makeButton(panel, QRectF(0, 116, half, 44), QString::fromUtf8("取消"));
    mBuy = makeButton(panel, QRectF(half, 116, half, 44), QString::fromUtf8("购买"));
    mCancel->addTarget([this](Button&) { this->answer(false); });
    mBuy->addTarget([this](Button&) { this->answer(true); });
    if (Window* w = ViewController::window()) {
        w->addSubview(mView);
    }
}

StoreSheet::~StoreSheet() {
    // The window may have destroyed the view already; the guarded pointer is then null and the
    // delete does nothing.
    delete mView.data();
}

StoreSheet* StoreSheet::showing() {
    return gSheet.get();
}

// Takes the first answer only: the callback is moved out before use, so another press finds it
// empty. The view is hidden at once, but the sheet itself must live on until the button's action,
// which is running inside it, has returned.
void StoreSheet::answer(bool buy) {
    if (!mAnswer) {
        return;
    }
    auto answer = std::move(mAnswer);
    mAnswer = nullptr;
    if (mView) {
        mView->setHidden(true);
    }
    // The sheet goes once its button has finished with it.
    platform::RunLoop::main().post([id = mId] {
        // The id is captured instead of the sheet's address, as the sheet may be gone by now. If
        // sheet 1 was replaced by sheet 2, the removal posted for 1 finds id 2 and leaves it
        // alone.
        if (gSheet && gSheet->mId == id) {
            gSheet.reset();
        }
    });
    answer(buy);
}

// ---- Installation

void installPlatformServices() {
    platform::OtherApplications::install(std::make_shared<DesktopOtherApplications>());
    platform::Microphone::install(std::make_shared<QtMicrophone>());
    // Where there is no sound output the speaker plays through the scripted
    // one, which keeps what would have been heard.
    if (!platform::settings()->audio.scriptedSpeaker) {
        platform::Speaker::install(std::make_shared<QtSpeaker>());
    }
    platform::PaymentQueue::defaultQueue().setConfirmation(
        [](const platform::PaymentTransaction& transaction, std::function<void(bool)> answer) {
            // Moving the older sheet out first empties gSheet. Pressing its cancel button in code
            // then takes the usual path, so its transaction gets a false answer before the new
            // sheet appears, and the older sheet is destroyed at the end of this block.
            if (gSheet) {
                // One sheet at a time: the older one is declined.
                auto older = std::move(gSheet);
                older->cancelButton()->sendActions();
            }
            gSheet = std::make_unique<StoreSheet>(transaction, std::move(answer));
        });
}

namespace {

// Returns a reference to one flag, initially false, so that the getter and the setter below work
// on the same value.
bool& idleTimerDisabled() {
    static bool disabled = false;
    return disabled;
}

}  // namespace

bool IdleTimer::isDisabled() {
    return idleTimerDisabled();
}

void IdleTimer::setDisabled(bool disabled) {
    idleTimerDisabled() = disabled;
}

}  // namespace kit
