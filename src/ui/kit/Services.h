#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "platform/Store.h"
#include "ui/kit/Controller.h"
#include "ui/kit/Controls.h"

class QAudioSource;
class QIODevice;
class QMediaPlayer;

namespace kit {

class MoviePicture;

// The window's side of the platform services: the desktop's opener, the
// sound input, the movie player, and the sheets that stand for the message
// composer and the store.

// Opens a file with the desktop's default application for its type; a type
// no application takes is refused before anything is started.
class DesktopOtherApplications : public platform::OtherApplications {
public:
    bool open(const std::string& path) override;
    // The MIME type and its ancestors, most specific first.
    static std::vector<std::string> mimeTypesOf(const std::string& path);
    // Where it hands the file once an application takes it (QDesktopServices
    // unless replaced).
    std::function<bool(const std::string& path)> launch;
};

// The default sound input, through Qt Multimedia.
class QtMicrophone : public platform::Microphone {
public:
    QtMicrophone();
    ~QtMicrophone() override;
    bool start(const platform::AudioFormat& format) override;
    void stop() override;
    bool isRecording() const override;

private:
    std::unique_ptr<QAudioSource> mSource;
    QIODevice* mDevice = nullptr;
};

// A full-window movie screen: the picture, and a "完成" button that leaves
// it (user exited). It reports the end of playback, a failure, or the exit.
class MoviePlayerViewController : public ViewController, public platform::MoviePlayer {
public:
    MoviePlayerViewController();
    ~MoviePlayerViewController() override;
    void loadView() override;
    void play(const std::string& path) override;
    void stop() override;
    bool isPlaying() const override { return mPlaying; }
    Button* doneButton() const { return mDone; }
    QMediaPlayer* mediaPlayer() const { return mPlayer.get(); }
    const std::string& path() const { return mPath; }
    // Whether the multimedia backend can play movies here.
    static bool playbackBackendPresent();

private:
    void finish(int reason);
    std::unique_ptr<QMediaPlayer> mPlayer;
    QPointer<MoviePicture> mPicture;
    Button* mDone = nullptr;
    std::string mPath;
    bool mPlaying = false;
};

// The message composer: shows the recipients and the text; "发送" records
// the message in the outbox ("messages.jsonl") instead of sending it.
class MessageComposeViewController : public ViewController {
public:
    enum Result { Cancelled = 0, Sent = 1, Failed = 2 };
    static bool canSendText();

    std::vector<std::string> recipients;
    QString body;
    // The delegate's answer; the sheet stays until its presenter dismisses it.
    std::function<void(MessageComposeViewController&, Result)> onFinish;

    void loadView() override;
    Label* bodyLabel() const { return mBody; }
    Label* recipientsLabel() const { return mRecipients; }
    Button* sendButton() const { return mSend; }
    Button* cancelButton() const { return mCancel; }

private:
    void finish(Result result);
    Label* mRecipients = nullptr;
    Label* mBody = nullptr;
    Button* mSend = nullptr;
    Button* mCancel = nullptr;
    bool mFinished = false;
};

// The store's confirmation sheet over the window: the product and two
// buttons, "取消" and "购买".
class StoreSheet {
public:
    StoreSheet(const platform::PaymentTransaction& transaction,
               std::function<void(bool buy)> answer);
    ~StoreSheet();
    View* view() const { return mView; }
    Label* productLabel() const { return mProduct; }
    Button* buyButton() const { return mBuy; }
    Button* cancelButton() const { return mCancel; }
    // The sheet on screen, if any.
    static StoreSheet* showing();

private:
    void answer(bool buy);
    QPointer<View> mView;
    Label* mProduct = nullptr;
    Button* mBuy = nullptr;
    Button* mCancel = nullptr;
    std::function<void(bool)> mAnswer;
    unsigned mId = 0;
};

// The application's idle-timer-disabled flag: while it is set the display
// is not to lock by itself.
class IdleTimer {
public:
    static bool isDisabled();
    static void setDisabled(bool disabled);
};

// Installs the window's services: the desktop opener, the sound input and
// the store's confirmation sheet.
void installPlatformServices();

}  // namespace kit
