#pragma once

#include <QPointer>
#include <QVideoFrame>

#include <memory>
#include <optional>

#include "ui/kit/View.h"

class QMediaPlayer;
class QThread;
class QVideoSink;

namespace kit {

// The picture of a movie that a QMediaPlayer plays, drawn into the view's
// bounds. The player hands its pictures over on a thread of this view's
// own, which does nothing else.
//
// Qt's GStreamer sink hands each new picture format, and each picture, to
// the thread its video sink lives on and waits for that thread: a second
// for a format, 300 ms for a picture. On the main thread a format fails
// whenever the main thread is busy that long (a long layout, a screenshot, a
// machine whose cores are shared), and GStreamer stops the movie with
// "Internal data stream error"; and a pause or a stop on the main thread
// waits for the sink while the sink waits for the main thread, dropping
// pictures until one of them gives up.
class MoviePicture : public View {
public:
    explicit MoviePicture(const QRectF& frame = {});
    ~MoviePicture() override;

    // Shows the player's pictures from now on, in place of any earlier
    // player's.
    void attach(QMediaPlayer& player);
    // The player decodes no more pictures for this view; the last one
    // stays shown.
    void detach();
    void setAspectRatioMode(Qt::AspectRatioMode mode);
    // Seconds from the movie's first picture to the picture shown; nothing
    // before the first. (A file's own stamps may start later: B-frames put
    // the first picture two frames in.)
    std::optional<double> pictureTime() const;

    void draw(QPainter& painter) override;

private:
    void show(const QVideoFrame& frame);

    QPointer<QMediaPlayer> mPlayer;
    std::unique_ptr<QThread> mThread;
    // Lives on mThread, and is deleted there.
    QVideoSink* mSink = nullptr;
    QMetaObject::Connection mPictures;
    QVideoFrame mFrame;
    // The stamp of the first picture of the player's movie.
    std::optional<qint64> mFirstStamp;
    Qt::AspectRatioMode mMode = Qt::KeepAspectRatio;
};

}  // namespace kit
