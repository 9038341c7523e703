/*
 * Decodes a video only as far as its first picture and returns that as a small upright RGB image.
 * FFmpeg is reached through the function table of FfmpegLibrary, and without it there is no
 * result. Control runs from opening the container through choosing a stream and its decoder to a
 * loop that feeds packets until a frame comes out; the frame is then scaled and last of all
 * turned. Each FFmpeg object is held by a unique_ptr with its own deleter, so an early return
 * releases what was opened so far, newest first.
 */
#include "platform/VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/FfmpegLibrary.h"

namespace platform {

namespace {

// The FFmpeg calls here that take a pointer's address set it to null, which touches only the
// deleter's own copy. unique_ptr does not call a deleter for null.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { FfmpegLibrary::get()->avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { FfmpegLibrary::get()->avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { FfmpegLibrary::get()->av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { FfmpegLibrary::get()->av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { FfmpegLibrary::get()->sws_freeContext(s); }
};

// Degrees the picture must turn clockwise to stand upright.
int uprightTurn(const FfmpegLibrary* av, AVStream* stream) {
    double angle = 0;
    size_t size = 0;
    // A display matrix is nine 32-bit integers, so shorter side data is ignored and the "rotate"
    // tag is tried instead.
    if (const uint8_t* matrix =
            av->av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        matrix && size >= 9 * sizeof(int32_t)) {
        // FFmpeg reports the angle counterclockwise; the minus sign makes it clockwise.
        angle = -av->av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    } else if (AVDictionaryEntry* tag = av->av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        angle = std::atof(tag->value);
    }
    // A matrix that cannot be inverted gives NaN, which has no meaningful rounding.
    if (std::isnan(angle)) {
        return 0;
    }
    // Rounds to the nearest quarter turn and brings it into 0 to 270: -90 stays -90 after the
    // remainder and becomes 270, while 450 becomes 90.
    int turn = static_cast<int>(std::lround(angle / 90.0)) * 90 % 360;
    return turn < 0 ? turn + 360 : turn;
}

}  // namespace

std::optional<Image> firstVideoFrame(const std::filesystem::path& path, int maxWidth,
                                     int maxHeight) {
    const FfmpegLibrary* av = FfmpegLibrary::get();
    if (!av) {
        return std::nullopt;
    }
    // This level holds for FFmpeg in the whole process, not just for this call.
    av->av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* raw = nullptr;
    if (av->avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    // Ownership starts only after a successful open; a failed one leaves nothing to close.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (av->avformat_find_stream_info(format.get(), nullptr) < 0) {
        return std::nullopt;
    }
    const AVCodec* codec = nullptr;
    int index = av->av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        return std::nullopt;
    }
    AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> context(av->avcodec_alloc_context3(codec));
    if (!context || av->avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return std::nullopt;
    }
    // Has to be set before avcodec_open2. A single thread also avoids the extra frames of delay
    // that frame threading brings.
    context->thread_count = 1;
    // No larger picture than an 8K frame: a few bytes of a peer's file can
    // announce a picture of gigabytes that would take seconds to decode.
    context->max_pixels = 7680 * 4320;
    if (av->avcodec_open2(context.get(), codec, nullptr) < 0) {
        return std::nullopt;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av->av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av->av_frame_alloc());
    bool got = false;
    bool flushing = false;
    // Bounded: a file whose video stream never yields a picture ends here.
    for (int packets = 0; !got && packets < 2000;) {
        if (!flushing) {
            int read = av->av_read_frame(format.get(), packet.get());
            // A read error is treated like the end of the file: the null packet tells the decoder
            // to hand out the frames it still holds.
            if (read < 0) {
                flushing = true;
                av->avcodec_send_packet(context.get(), nullptr);
            } else {
                // Packets of other streams count towards the bound too.
                ++packets;
                if (packet->stream_index == index) {
                    // The result is not checked, so a damaged packet does not end the search; a
                    // later one may still give a picture.
                    av->avcodec_send_packet(context.get(), packet.get());
                }
                av->av_packet_unref(packet.get());
            }
        }
        int received = av->avcodec_receive_frame(context.get(), frame.get());
        if (received == 0) {
            // Before flushing, an error other than end of stream just leads to the next packet.
            // Once flushing, whatever is not a frame ends the loop.
            got = true;
        } else if (received == AVERROR_EOF || (flushing && received != AVERROR(EAGAIN))) {
            break;
        } else if (flushing && received == AVERROR(EAGAIN)) {
            break;
        }
    }
    if (!got || frame->width <= 0 || frame->height <= 0) {
        return std::nullopt;
    }
    const int turn = uprightTurn(av, stream);
    const bool sideways = turn == 90 || turn == 270;
    // The box applies to the upright picture.
    const int boxW = sideways ? maxHeight : maxWidth;
    // For a 1920x1080 frame turned by 90 and a 300x400 limit, the box is 400x300, the scale
    // 400/1920 and the result 400x225, which is 225x400 once upright.
    const int boxH = sideways ? maxWidth : maxHeight;
    double scale = std::min({1.0, double(boxW) / frame->width, double(boxH) / frame->height});
    // A very thin picture could round to zero, so each side keeps at least one pixel.
    const int w = std::max(1, static_cast<int>(std::lround(frame->width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(frame->height * scale)));
    std::unique_ptr<SwsContext, SwsFree> sws(
        av->sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                           w, h, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) {
        return std::nullopt;
    }
    Image image(w, h, 3);
    // RGB24 is packed into one plane, so only the first entry of each array is used.
    uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
    av->sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    // The values passed match EXIF orientations: 6 is a quarter turn clockwise, 3 a half turn and
    // 8 three quarters.
    switch (turn) {
        case 90:
            return image.oriented(6);
        case 180:
            return image.oriented(3);
        case 270:
            return image.oriented(8);
        default:
            return image;
    }
}

}  // namespace platform
