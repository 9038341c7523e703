#include "platform/FfmpegLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(library) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A program that never plays, records or shows a video does not load them:
// none of them is among the libraries the program needs at its start.
TEST(FfmpegLibraryTest, NoProgramNeedsTheLibrariesAtItsStart) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int status = -1;
    std::string needed = testing_support::runCommand("readelf -d '" + self + "'", &status);
    ASSERT_EQ(status, 0) << needed;
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"}) {
        EXPECT_EQ(needed.find(library), std::string::npos) << library << " in\n" << needed;
    }
}

TEST(FfmpegLibraryTest, TheFirstUseOpensThemOnceWithEveryFunction) {
    const platform::FfmpegLibrary* av = platform::FfmpegLibrary::get();
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(platform::FfmpegLibrary::get(), av);
    for (const char* library :
         {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so"}) {
        EXPECT_TRUE(mapped(library)) << library;
    }
#define KESTROVA_FFMPEG_FOUND(name) EXPECT_NE(av->name, nullptr) << #name;
    KESTROVA_FFMPEG_FUNCTIONS(KESTROVA_FFMPEG_FOUND)
#undef KESTROVA_FFMPEG_FOUND
    // The functions are the libraries' own: FFmpeg's text for its end of
    // file, and its native AAC encoder.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ASSERT_EQ(av->av_strerror(AVERROR_EOF, text, sizeof text), 0);
    EXPECT_STREQ(text, "End of file");
    EXPECT_NE(av->avcodec_find_encoder_by_name("aac"), nullptr);
}

}  // namespace
