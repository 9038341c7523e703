// A peer's video as it arrives from the network, through the first-frame
// reader: FFmpeg's demuxers and decoders on a file whose every byte the
// peer chose. The picture, when there is one, fits the asked bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/VideoFrame.h"

namespace {

const std::filesystem::path& file() {
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() /
                      ("kestrova-fuzz-video-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder / "received.mp4";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(file().c_str(), "wb");
    if (out == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, out) != size) {
        std::abort();
    }
    std::fclose(out);
    if (auto frame = platform::firstVideoFrame(file(), 64, 48)) {
        if (frame->width() < 1 || frame->height() < 1 || frame->width() > 64 ||
            frame->height() > 48) {
            std::abort();
        }
    }
    return 0;
}
