/*
 * Turns interleaved 16-bit PCM into AAC-LC packets and AAC packets back into such PCM, calling
 * FFmpeg through the FfmpegLibrary table. Both create() functions return an object only once its
 * codec is open and its frame and packet are allocated, so the other methods use these without
 * checks. In the encoder, encode() gathers bytes in mPending, send() turns one frame of them into
 * FFmpeg's form, and receive() collects finished packets; flush() ends the stream for good. The
 * decoder is set up from a configuration cookie of the kind the encoder keeps in mCookie, and
 * decodes one packet per call.
 */
#include "platform/AacCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Adts.h"
#include "platform/FfmpegLibrary.h"
#include "platform/Log.h"

namespace platform {

// What frees the FFmpeg objects that the encoder's and the decoder's state
// hold (those states are members of the public classes).
struct AacCodecContextFree {
    // unique_ptr calls its deleter only for a non-null pointer, and these objects are made only
    // after get() has returned a library. FFmpeg takes the pointer's address to null it, which
    // here affects just the local copy.
    void operator()(AVCodecContext* c) const { FfmpegLibrary::get()->avcodec_free_context(&c); }
};
struct AacCodecFrameFree {
    void operator()(AVFrame* f) const { FfmpegLibrary::get()->av_frame_free(&f); }
};
struct AacCodecPacketFree {
    void operator()(AVPacket* p) const { FfmpegLibrary::get()->av_packet_free(&p); }
};

namespace {

std::int16_t aacCodecToS16(float v) {
    // Clamping first keeps the result within 16 bits: 1.5 and 1.0 both give 32767, -1.0 gives
    // -32767, and 0.5 gives 16384 after rounding.
    float scaled = std::round(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(scaled);
}

}  // namespace

struct AacEncoder::Impl {
    std::unique_ptr<AVCodecContext, AacCodecContextFree> context;
    std::unique_ptr<AVFrame, AacCodecFrameFree> frame;
    std::unique_ptr<AVPacket, AacCodecPacketFree> packet;
};

std::unique_ptr<AacEncoder> AacEncoder::create(int sampleRate, int channels) {
    // The rate must have an ADTS index, since the fallback cookie below is built from it.
    if (adtsSampleRateIndex(sampleRate) < 0 || channels < 1 || channels > 2) {
        logf("aac encoder: %d Hz, %d channel(s) cannot be encoded", sampleRate, channels);
        return nullptr;
    }
    const FfmpegLibrary* av = FfmpegLibrary::get();
    if (!av) {
        return nullptr;
    }
    // FFmpeg's native encoder, not an external library's.
    const AVCodec* codec = av->avcodec_find_encoder_by_name("aac");
    if (!codec) {
        logf("aac encoder: libavcodec has no aac encoder");
        return nullptr;
    }
    std::unique_ptr<AacEncoder> encoder(new AacEncoder);
    encoder->mImpl = std::make_unique<Impl>();
    encoder->mImpl->context.reset(av->avcodec_alloc_context3(codec));
    AVCodecContext* c = encoder->mImpl->context.get();
    if (!c) {
        return nullptr;
    }
    // Planar float, one plane per channel, is the layout that send() fills.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av->av_channel_layout_default(&c->ch_layout, channels);
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, sampleRate};
    // Asks for the stream's configuration in extradata, from where it is copied to mCookie.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (av->avcodec_open2(c, codec, nullptr) < 0) {
        logf("aac encoder: cannot open for %d Hz, %d channel(s)", sampleRate, channels);
        return nullptr;
    }
    encoder->mSampleRate = sampleRate;
    encoder->mChannels = channels;
    // The codec sets frame_size while it opens, so it is read only now. It counts samples per
    // channel. The fallback also keeps it above 0, as a zero size would leave the loop in encode()
    // without an end.
    encoder->mFrameSize = c->frame_size > 0 ? c->frame_size : 1024;
    // An AAC configuration takes at least two bytes; with less, one is made from the same rate and
    // channel count.
    if (c->extradata && c->extradata_size >= 2) {
        encoder->mCookie.assign(reinterpret_cast<const char*>(c->extradata),
                                static_cast<std::size_t>(c->extradata_size));
    } else {
        AdtsHeader h;
        h.sampleRateIndex = adtsSampleRateIndex(sampleRate);
        h.channelConfig = channels;
        encoder->mCookie = h.audioSpecificConfig();
    }
    encoder->mImpl->frame.reset(av->av_frame_alloc());
    encoder->mImpl->packet.reset(av->av_packet_alloc());
    if (!encoder->mImpl->frame || !encoder->mImpl->packet) {
        return nullptr;
    }
    return encoder;
}

// Defined here because deleting an Impl needs its full definition.
AacEncoder::~AacEncoder() = default;

// Input may be cut anywhere, even inside a sample, as the rest waits for the next call. For stereo
// frames of 1024 samples a frame is 4096 bytes: 10000 pending bytes make two frames and leave
// 1808. The result may be empty while the encoder holds data back. After flush() input is ignored.
std::vector<std::string> AacEncoder::encode(std::string_view pcm) {
    std::vector<std::string> out;
    if (mFlushed) {
        return out;
    }
    mPending.append(pcm);
    std::size_t frameBytes = std::size_t(mFrameSize) * std::size_t(mChannels) * 2;
    while (mPending.size() >= frameBytes) {
        send(false, out);
    }
    return out;
}

std::vector<std::string> AacEncoder::flush() {
    const FfmpegLibrary* av = FfmpegLibrary::get();  // open, as the codec is
    std::vector<std::string> out;
    if (mFlushed) {
        return out;
    }
    std::size_t frameBytes = std::size_t(mChannels) * 2;
    // Drops an incomplete sample group at the end: 1811 stereo bytes become 1808. What encode()
    // leaves is always less than a frame, so one send() takes it all.
    mPending.resize(mPending.size() - mPending.size() % frameBytes);
    if (!mPending.empty()) {
        send(true, out);
    }
    // A null frame tells the encoder that the stream has ended, so it hands out the packets it
    // still holds. It takes no frames after that, hence mFlushed.
    av->avcodec_send_frame(mImpl->context.get(), nullptr);
    receive(out);
    mFlushed = true;
    return out;
}

void AacEncoder::send(bool last, std::vector<std::string>& out) {
    const FfmpegLibrary* av = FfmpegLibrary::get();  // open, as the codec is
    AVCodecContext* c = mImpl->context.get();
    AVFrame* f = mImpl->frame.get();
    std::size_t stride = std::size_t(mChannels) * 2;
    int frames = static_cast<int>(std::min<std::size_t>(mPending.size() / stride, mFrameSize));
    if (!last && frames < mFrameSize) {
        return;
    }
    // Releases the last buffer and resets the frame's fields, so all of them must be set again
    // before a new buffer is requested.
    av->av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = mSampleRate;
    av->av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    // The encoder takes a short frame only as the stream's last; a full
    // frame of silence keeps every encoder version content.
    f->nb_samples =
        (last && !(c->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) ? mFrameSize : frames;
    if (av->av_frame_get_buffer(f, 0) < 0) {
        // Input that stayed here would make encode() try the same frame again without end.
        mPending.clear();
        return;
    }
    for (int ch = 0; ch < mChannels; ++ch) {
        auto* plane = reinterpret_cast<float*>(f->extended_data[ch]);
        for (int i = 0; i < f->nb_samples; ++i) {
            float v = 0;
            if (i < frames) {
                // Picks one channel out of the interleaved bytes: in stereo, sample 3 of channel 1
                // lies at 3 * 4 + 2 = 14. memcpy is used because the byte buffer promises no
                // alignment. -32768 becomes -1.0 and 16384 becomes 0.5; positions past the input
                // stay 0.
                std::size_t at = std::size_t(i) * stride + std::size_t(ch) * 2;
                std::int16_t s;
                std::memcpy(&s, mPending.data() + at, 2);
                v = float(s) / 32768.0f;
            }
            plane[i] = v;
        }
    }
    // Removed before the frame is sent, so a refused frame is lost and not tried again.
    mPending.erase(0, std::size_t(frames) * stride);
    if (av->avcodec_send_frame(c, f) < 0) {
        logf("aac encoder: a frame was refused");
        return;
    }
    receive(out);
}

void AacEncoder::receive(std::vector<std::string>& out) {
    const FfmpegLibrary* av = FfmpegLibrary::get();  // open, as the codec is
    AVPacket* p = mImpl->packet.get();
    // Stops when the encoder wants more input, has been drained or fails. One frame in may give no
    // packet or several.
    while (av->avcodec_receive_packet(mImpl->context.get(), p) == 0) {
        if (p->size > 0) {
            out.emplace_back(reinterpret_cast<const char*>(p->data),
                             static_cast<std::size_t>(p->size));
        }
        av->av_packet_unref(p);
    }
}

struct AacDecoder::Impl {
    std::unique_ptr<AVCodecContext, AacCodecContextFree> context;
    std::unique_ptr<AVFrame, AacCodecFrameFree> frame;
    std::unique_ptr<AVPacket, AacCodecPacketFree> packet;
};

std::unique_ptr<AacDecoder> AacDecoder::create(std::string_view magicCookie) {
    // The rate and channel count found here are what decode() later checks each frame against.
    auto config = AdtsHeader::fromAudioSpecificConfig(magicCookie);
    if (!config) {
        logf("aac decoder: the stream's configuration is not AAC");
        return nullptr;
    }
    const FfmpegLibrary* av = FfmpegLibrary::get();
    if (!av) {
        return nullptr;
    }
    const AVCodec* codec = av->avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) {
        logf("aac decoder: libavcodec has no aac decoder");
        return nullptr;
    }
    std::unique_ptr<AacDecoder> decoder(new AacDecoder);
    decoder->mImpl = std::make_unique<Impl>();
    decoder->mImpl->context.reset(av->avcodec_alloc_context3(codec));
    AVCodecContext* c = decoder->mImpl->context.get();
    if (!c) {
        return nullptr;
    }
    // FFmpeg may read past the end of extradata, so zeroed padding follows it. It has to come from
    // FFmpeg's allocator because the context frees it, also on the early returns below.
    auto* extra = static_cast<std::uint8_t*>(
        av->av_mallocz(magicCookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extra) {
        return nullptr;
    }
    std::memcpy(extra, magicCookie.data(), magicCookie.size());
    c->extradata = extra;
    c->extradata_size = static_cast<int>(magicCookie.size());
    c->sample_rate = config->sampleRate();
    av->av_channel_layout_default(&c->ch_layout, config->channelConfig);
    if (av->avcodec_open2(c, codec, nullptr) < 0) {
        logf("aac decoder: cannot open");
        return nullptr;
    }
    decoder->mSampleRate = config->sampleRate();
    decoder->mChannels = config->channelConfig;
    decoder->mImpl->frame.reset(av->av_frame_alloc());
    decoder->mImpl->packet.reset(av->av_packet_alloc());
    if (!decoder->mImpl->frame || !decoder->mImpl->packet) {
        return nullptr;
    }
    return decoder;
}

AacDecoder::~AacDecoder() = default;

// Replaces pcm, which is left empty on failure. True means that the decoder gave out a frame, even
// if that frame was dropped for its layout.
bool AacDecoder::decode(std::string_view packet, std::string& pcm) {
    const FfmpegLibrary* av = FfmpegLibrary::get();  // open, as the codec is
    pcm.clear();
    // The limit of 1048576 bytes also keeps the size within an int for the call below.
    if (packet.empty() || packet.size() > (1u << 20)) {
        return false;
    }
    AVPacket* p = mImpl->packet.get();
    // Allocates the padding FFmpeg needs after the data, which the caller's bytes may lack.
    if (av->av_new_packet(p, static_cast<int>(packet.size())) < 0) {
        return false;
    }
    std::memcpy(p->data, packet.data(), packet.size());
    int sent = av->avcodec_send_packet(mImpl->context.get(), p);
    // The decoder keeps its own reference to the data, so ours can go whether or not it was
    // accepted.
    av->av_packet_unref(p);
    if (sent < 0) {
        return false;
    }
    AVFrame* f = mImpl->frame.get();
    bool any = false;
    while (av->avcodec_receive_frame(mImpl->context.get(), f) == 0) {
        any = true;
        int channels = f->ch_layout.nb_channels;
        auto format = static_cast<AVSampleFormat>(f->format);
        bool planar = av->av_sample_fmt_is_planar(format);
        // The samples go out in the stream's own layout: a frame that
        // changed it midway is dropped rather than played garbled.
        if (channels != mChannels || f->sample_rate != mSampleRate) {
            av->av_frame_unref(f);
            continue;
        }
        // Appends, since one packet may give more than one frame.
        std::size_t start = pcm.size();
        pcm.resize(start + std::size_t(f->nb_samples) * std::size_t(channels) * 2);
        char* at = pcm.data() + start;
        for (int i = 0; i < f->nb_samples; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                std::int16_t s = 0;
                // Planar data has a plane per channel; otherwise all samples are interleaved in
                // plane 0. In stereo, sample 5 of channel 1 is index 5 of plane 1, or index 11 of
                // plane 0.
                int plane = planar ? ch : 0;
                int index = planar ? i : i * channels + ch;
                const std::uint8_t* data = f->extended_data[plane];
                switch (format) {
                    case AV_SAMPLE_FMT_FLTP:
                    case AV_SAMPLE_FMT_FLT:
                        s = aacCodecToS16(reinterpret_cast<const float*>(data)[index]);
                        break;
                    case AV_SAMPLE_FMT_S16P:
                    case AV_SAMPLE_FMT_S16:
                        s = reinterpret_cast<const std::int16_t*>(data)[index];
                        break;
                    case AV_SAMPLE_FMT_S32P:
                    case AV_SAMPLE_FMT_S32:
                        // Keeps the upper 16 bits: 0x12345678 becomes 0x1234.
                        s = static_cast<std::int16_t>(
                            reinterpret_cast<const std::int32_t*>(data)[index] >> 16);
                        break;
                    // Other formats give silence of the same length.
                    default:
                        break;
                }
                std::memcpy(at, &s, 2);
                at += 2;
            }
        }
        av->av_frame_unref(f);
    }
    return any;
}

}  // namespace platform
