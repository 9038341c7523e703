#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace platform {

// FFmpeg's libraries, opened the first time a video, a sound or a recording
// needs them rather than at the program's start: with what they load in
// turn they are over a hundred libraries and some 25 MiB resident, which a
// device that only moves files would carry for nothing. The functions used
// here, by their own names; the libraries stay open until the end.
struct FfmpegLibrary {
    // The opened libraries, null (logged once) when one of them or one of
    // the functions is missing.
    static const FfmpegLibrary* get();

#define KESTROVA_FFMPEG_FUNCTIONS(X) \
    X(av_channel_layout_copy)        \
    X(av_channel_layout_default)     \
    X(av_dict_get)                   \
    X(av_display_rotation_get)       \
    X(av_find_best_stream)           \
    X(av_frame_alloc)                \
    X(av_frame_free)                 \
    X(av_frame_get_buffer)           \
    X(av_frame_unref)                \
    X(av_log_set_level)              \
    X(av_mallocz)                    \
    X(av_new_packet)                 \
    X(av_packet_alloc)               \
    X(av_packet_free)                \
    X(av_packet_unref)               \
    X(av_read_frame)                 \
    X(av_sample_fmt_is_planar)       \
    X(av_stream_get_side_data)       \
    X(av_strerror)                   \
    X(avcodec_alloc_context3)        \
    X(avcodec_find_decoder)          \
    X(avcodec_find_encoder_by_name)  \
    X(avcodec_free_context)          \
    X(avcodec_open2)                 \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame)         \
    X(avcodec_receive_packet)        \
    X(avcodec_send_frame)            \
    X(avcodec_send_packet)           \
    X(avformat_close_input)          \
    X(avformat_find_stream_info)     \
    X(avformat_open_input)           \
    X(sws_freeContext)               \
    X(sws_getContext)                \
    X(sws_scale)

#define KESTROVA_FFMPEG_FIELD(name) decltype(&::name) name = nullptr;
    KESTROVA_FFMPEG_FUNCTIONS(KESTROVA_FFMPEG_FIELD)
#undef KESTROVA_FFMPEG_FIELD
};

}  // namespace platform
