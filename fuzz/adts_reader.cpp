// Recordings as the voice recorder's player reads them: the ADTS frame
// index of a file, then the first frames through the AAC decoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/AacCodec.h"
#include "platform/Adts.h"
#include "platform/FfmpegLibrary.h"
#include "platform/Settings.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The lambda runs on the first input only, so the settings and FFmpeg's log level are set once
    // per process.
    static const bool configured = [] {
        platform::Settings::update([](platform::Settings& s) { s.log.target = "none"; });
        if (const auto* av = platform::FfmpegLibrary::get()) {
            av->av_log_set_level(AV_LOG_QUIET);
        }
        return true;
    }();
    (void)configured;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto index = platform::AdtsIndex::scan(bytes);
    if (!index) {
        return 0;
    }
    check(!index->frames.empty());
    check(index->format.sampleRate() > 0);
    check(index->format.channelConfig >= 1 && index->format.channelConfig <= 7);
    std::uint64_t end = 0;
    for (const auto& frame : index->frames) {
        check(frame.payloadSize > 0 && frame.payloadSize <= index->maxPayloadSize);
        // An ADTS header takes at least 7 bytes, so a payload starts 7 or more past the end of the
        // one before, and the first at offset 7 or later. This also keeps the frames in order and
        // without overlap.
        check(frame.payloadOffset >= end + 7);
        check(frame.payloadOffset + frame.payloadSize <= size);
        end = frame.payloadOffset + frame.payloadSize;
    }
    // Here end is where the last payload stops, so endedEarly must be set exactly when bytes are
    // left after it.
    check(index->endedEarly == (end != size));

    auto cookie = index->format.audioSpecificConfig();
    auto back = platform::AdtsHeader::fromAudioSpecificConfig(cookie);
    // For higher object types the result of the way back is not checked.
    if (index->format.objectType <= 4) {
        check(back && back->sampleRateIndex == index->format.sampleRateIndex);
    }
    auto decoder = platform::AacDecoder::create(cookie);
    if (!decoder) {
        return 0;
    }
    std::string pcm;
    std::size_t decoded = 0;
    for (const auto& frame : index->frames) {
        // Failed decodes count too, so frames 0 to 3 are tried and the fifth ends the loop.
        if (decoded++ == 4) {
            break;
        }
        if (decoder->decode(bytes.substr(frame.payloadOffset, frame.payloadSize), pcm)) {
            // Two bytes per sample for each channel: stereo output must be a multiple of 4 bytes.
            check(pcm.size() % (2 * std::size_t(decoder->channels())) == 0);
            check(pcm.size() <= 2 * 2048 * 8);  // a frame of at most eight channels
        }
    }
    return 0;
}
