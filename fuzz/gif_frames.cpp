// GIFs as peers and the cloud send them: the block walker that cuts a GIF
// into standalone frame documents, under small frame and canvas bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/BFGifDecode.h"
#include "platform/Settings.h"

namespace {

constexpr std::uint64_t kMaxFrames = 64;
constexpr std::uint64_t kMaxCanvasPixels = 1 << 20;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        platform::Settings::update([](platform::Settings& s) {
            s.codec.gifMaxFrames = kMaxFrames;
            s.codec.gifMaxCanvasPixels = kMaxCanvasPixels;
            s.codec.gifMaxDecodedBytes = 64ull << 20;
            s.log.target = "none";
        });
        return true;
    }();
    (void)configured;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto result = platform::BFGifDecode::getGifFrames(bytes);
    if (!result) {
        return 0;
    }
    check(!result->frames.empty() && result->frames.size() <= kMaxFrames);
    check(static_cast<std::uint64_t>(result->screenWidth) * result->screenHeight <= kMaxCanvasPixels);
    for (const auto& frame : result->frames) {
        check(frame.header.size() == 8 && frame.header.substr(0, 3) == "\x21\xF9\x04");
        check(frame.disposalMethod >= 0 && frame.disposalMethod <= 7);
        check(frame.delay >= 0 && frame.delay <= 65535);
        if (!frame.data.empty()) {
            // Header, screen, control extension, descriptor, code size,
            // terminator and trailer at the least; never more than the file
            // plus the largest colour table.
            check(frame.data.substr(0, 6) == "GIF89a");
            check(frame.data.back() == ';');
            check(frame.data.size() >= 6 + 7 + 8 + 10 + 1 + 1 + 1);
            check(frame.data.size() <= size + 6 + 768 + 8 + 1);
        }
    }
    return 0;
}
