#include "ui/kit/MoviePicture.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QThread>
#include <QVideoSink>

namespace kit {

MoviePicture::MoviePicture(const QRectF& frame) : View(frame) {}

MoviePicture::~MoviePicture() {
    detach();
    if (mThread) {
        // The pictures' connection ends here, on the thread that made its
        // call, rather than with the sink on the sink's thread. The sink
        // goes as its thread ends, and with it Qt's element that fed it,
        // whose renderer belongs to that thread.
        QObject::disconnect(mPictures);
        mSink->deleteLater();
        mThread->quit();
        mThread->wait();
    }
}

void MoviePicture::attach(QMediaPlayer& player) {
    if (mPlayer == &player) {
        return;
    }
    detach();
    if (!mThread) {
        mThread = std::make_unique<QThread>();
        mThread->setObjectName("movie picture");
        // Moved before a player asks it for its GStreamer element, the sink
        // has everything Qt makes for it answer GStreamer on that thread.
        mSink = new QVideoSink;
        mSink->moveToThread(mThread.get());
        mThread->start();
        // Each picture reaches the main thread as a call queued to this
        // view, which goes with the view.
        mPictures = QObject::connect(
            mSink, &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { show(frame); }, Qt::QueuedConnection);
    }
    mPlayer = &player;
    mFirstStamp.reset();
    QObject::connect(&player, &QMediaPlayer::sourceChanged, this, [this] { mFirstStamp.reset(); });
    player.setVideoSink(mSink);
}

void MoviePicture::detach() {
    if (mPlayer) {
        QObject::disconnect(mPlayer, nullptr, this, nullptr);
        mPlayer->setVideoSink(nullptr);
    }
    mPlayer = nullptr;
}

void MoviePicture::setAspectRatioMode(Qt::AspectRatioMode mode) {
    if (mode != mMode) {
        mMode = mode;
        update();
    }
}

std::optional<double> MoviePicture::pictureTime() const {
    if (!mFrame.isValid() || mFrame.startTime() < 0 || !mFirstStamp) {
        return std::nullopt;
    }
    return double(mFrame.startTime() - *mFirstStamp) / 1e6;
}

void MoviePicture::show(const QVideoFrame& frame) {
    mFrame = frame;
    if (!mFirstStamp && frame.isValid() && frame.startTime() >= 0) {
        mFirstStamp = frame.startTime();
    }
    update();
}

void MoviePicture::draw(QPainter& painter) {
    if (!mFrame.isValid()) {
        return;
    }
    // Painting maps the frame, which a const one cannot be.
    QVideoFrame frame = mFrame;
    frame.paint(&painter, bounds(), {Qt::transparent, mMode, {}});
}

}  // namespace kit
