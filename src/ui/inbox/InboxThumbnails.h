#pragma once

#include <QImage>

#include <string>

// Small pictures of the inbox's rows and cells.
class InboxThumbnails {
public:
    // The largest thumbnail file the lists draw, in pixels a side; a bigger
    // one is not a thumbnail of ours and is not decoded.
    static constexpr int kMaxSide = 1024;
    // The picture of a thumbnail file; null when missing, too large or not
    // a picture.
    static QImage load(const std::string& path);
    // The thumbnail file of a local file (none for an empty path).
    static std::string thumbPathFor(const std::string& localPath);
    // mov, mp4, 3gp and mpv: the videos a viewer plays.
    static bool isPlayableVideo(const std::string& path);
};
