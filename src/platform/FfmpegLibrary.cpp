/*
 * Opens the four FFmpeg libraries at run time and looks up each listed function in them by name.
 * The first call of get() does this work, and later calls return the same table or null. One
 * missing library or function makes the whole table unavailable.
 */
#include "platform/FfmpegLibrary.h"

#include <dlfcn.h>

#include <array>
#include <optional>
#include <string>

#include "platform/Log.h"

namespace platform {

namespace {

#define KESTROVA_FFMPEG_TEXT(text) #text
// Passing major on to the other macro turns the version macro into its number before it is quoted:
// a major of 7 gives libavutil.so.7.
#define KESTROVA_FFMPEG_SONAME(name, major) ("lib" name ".so." KESTROVA_FFMPEG_TEXT(major))

// The versions the program was built with: another major version has
// another interface.
constexpr std::array kFfmpegSonames = {
    KESTROVA_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    KESTROVA_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    KESTROVA_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    KESTROVA_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
};

#undef KESTROVA_FFMPEG_SONAME
#undef KESTROVA_FFMPEG_TEXT

std::optional<FfmpegLibrary> openFfmpeg() {
    std::array<void*, kFfmpegSonames.size()> handles{};
    for (std::size_t i = 0; i < kFfmpegSonames.size(); ++i) {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
        handles[i] = ::dlopen(kFfmpegSonames[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            const char* why = ::dlerror();
            logf("ffmpeg: %s cannot be opened: %s", kFfmpegSonames[i], why ? why : "");
            return std::nullopt;
        }
    }
    auto find = [&handles](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = ::dlsym(handle, name)) {
                return symbol;
            }
        }
        logf("ffmpeg: no function %s", name);
        return nullptr;
    };
    FfmpegLibrary library;
    bool whole = true;
// A miss clears whole but the search goes on, so each missing function is logged.
#define KESTROVA_FFMPEG_FIND(name)                                        \
    library.name = reinterpret_cast<decltype(library.name)>(find(#name)); \
    whole = whole && library.name != nullptr;
    KESTROVA_FFMPEG_FUNCTIONS(KESTROVA_FFMPEG_FIND)
#undef KESTROVA_FFMPEG_FIND
    // The handles stay open: the functions are used until the end.
    return whole ? std::optional(library) : std::nullopt;
}

}  // namespace

const FfmpegLibrary* FfmpegLibrary::get() {
    // A failure is kept too, so it is not tried again.
    static const std::optional<FfmpegLibrary> library = openFfmpeg();
    return library ? &*library : nullptr;
}

}  // namespace platform
