/*
 * Makes 16-bit little-endian PCM in memory and measures it again, so a test can work on sound
 * without a recording. tone builds mono samples through le, wavFile puts a header in front of such
 * samples, and pitch and rms read them back through sampleAt. Nothing is kept between calls;
 * samples travel as byte strings, two bytes to a sample.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>

// Tones as a microphone would hear them, and what one can tell of samples.
namespace audio_test {

// Writes the low n bytes of v, lowest first: le(44100, 2) gives 0x44 0xAC. n must not exceed 4, as
// shifting a 32-bit value by 32 is undefined.
inline std::string le(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(char((v >> (8 * i)) & 0xff));
    }
    return s;
}

// 16-bit mono samples of a sine tone.
inline std::string tone(double frequency, double seconds, int rate = 44100,
                        double amplitude = 0.5) {
    std::string pcm;
    auto frames = static_cast<std::size_t>(seconds * rate);
    pcm.reserve(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
        auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        pcm.append(le(static_cast<std::uint16_t>(s), 2));
    }
    return pcm;
}

inline std::string wavFile(int rate, int channels, const std::string& samples) {
    std::string fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * 2, 4) +
                      le(channels * 2, 2) + le(16, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" +
                       le(static_cast<std::uint32_t>(samples.size()), 4) + samples;
    // The RIFF size counts what follows it: 36 header bytes plus the samples.
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// The caller keeps index below pcm.size() / 2, since nothing is checked here.
inline std::int16_t sampleAt(std::string_view pcm, std::size_t index) {
    std::int16_t s;
    std::memcpy(&s, pcm.data() + index * 2, 2);
    return s;
}

// The pitch of mono samples from their rising zero crossings, over the
// samples from `from` to `to` (in frames).
inline double pitch(std::string_view pcm, int rate, std::size_t from, std::size_t to) {
    to = std::min(to, pcm.size() / 2);
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (sampleAt(pcm, i - 1) < 0 && sampleAt(pcm, i) >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    // n crossings span n - 1 periods: 11 crossings over 1000 frames at 44100 Hz give 10 * 44100 /
    // 1000 = 441 Hz.
    return double(crossings - 1) * rate / double(last - first);
}

inline double rms(std::string_view pcm) {
    double sum = 0;
    std::size_t n = pcm.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        double s = sampleAt(pcm, i);
        sum += s * s;
    }
    // Full scale is 1, so a sine of amplitude 0.5 reads about 0.354.
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0;
}

}  // namespace audio_test
