/*
 * Opens a media file through FfmpegLibrary, notes which kinds of stream it has and how long it
 * lasts, and on failure returns nothing, with the reason where the caller gave a string for it.
 */
#include "platform/MediaInfo.h"

#include <memory>

#include "platform/FfmpegLibrary.h"

namespace platform {

namespace {

struct MediaFormatCloser {
    const FfmpegLibrary* av;
    void operator()(AVFormatContext* c) const { av->avformat_close_input(&c); }
};

std::string errorText(const FfmpegLibrary& av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

std::optional<MediaInfo> readMediaInfo(const std::filesystem::path& path, std::string* error) {
    const FfmpegLibrary* av = FfmpegLibrary::get();
    if (!av) {
        if (error) {
            *error = "FFmpeg's libraries cannot be opened";
        }
        return std::nullopt;
    }
    AVFormatContext* raw = nullptr;
    int rc = av->avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        if (error) {
            *error = errorText(*av, rc);
        }
        return std::nullopt;
    }
    // Owned only from here: avformat_open_input frees the context itself when it fails, so the
    // return above leaves nothing to close.
    std::unique_ptr<AVFormatContext, MediaFormatCloser> format(raw, MediaFormatCloser{av});
    rc = av->avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        if (error) {
            *error = errorText(*av, rc);
        }
        return std::nullopt;
    }
    MediaInfo info;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        info.hasAudio = info.hasAudio || type == AVMEDIA_TYPE_AUDIO;
        info.hasVideo = info.hasVideo || type == AVMEDIA_TYPE_VIDEO;
    }
    // FFmpeg counts the duration in AV_TIME_BASE units, a million to the second, so 2500000
    // becomes 2.5; an unknown or non-positive one leaves 0.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        info.durationSeconds = double(format->duration) / AV_TIME_BASE;
    }
    return info;
}

}  // namespace platform
