// Downsizing pictures too large to decode whole, strip by strip, beside a
// plain scaled decode (libjpeg's DCT scaling, or libpng's whole decode)
// followed by a resize to the same size: the peak resident memory (VmHWM)
// and the time of each, every case in a fresh process of its own.
//   bench_large_image            generates the pictures and runs the cases
//   bench_large_image CASE FILE BUDGET   one case (internal)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/BoxLargeImageDownsizer.h"
#include "platform/Image.h"
#include "platform/Settings.h"
#include "support/PngWriter.h"

// Runs as both parent and child of the same executable. The parent writes three generated pictures
// to a temporary folder, then starts one child per picture, budget and decoding way. Each child
// decodes one picture and prints a single line of figures on its standard output, which the parent
// reads through a pipe and parses. Both ways aim at the output size the downsizer plans for the
// budget, so their times and peaks compare like with like. The strips rows are judged against a
// memory goal and the plain run's time, and a miss makes the exit status 1.
extern char** environ;

namespace {

using platform::BoxLargeImageDownsizer;
using platform::Image;

// A picture with detail everywhere (so the codecs work as on a photo):
// gradients, rings and a little noise.
void pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* rgb) {
    // Unsigned products wrap, so the noise depends on x and y alone and each run generates the
    // same pictures. The shift folds high bits into the low ones, whose two lowest groups of four
    // become the noise of red and green.
    std::uint32_t n = x * 2654435761u ^ y * 2246822519u;
    n ^= n >> 13;
    // Noise adds 0 to 15 to a slow ramp, and the mask wraps the sum: x = 70 gives 10 to 25, while
    // x = 1750 gives 250 to 265, of which 256 and up start again from 0.
    rgb[0] = static_cast<std::uint8_t>((x / 7 + (n & 15)) & 0xFF);
    rgb[1] = static_cast<std::uint8_t>((y / 5 + ((n >> 4) & 15)) & 0xFF);
    rgb[2] = static_cast<std::uint8_t>(((x ^ y) / 3 + ((x * x + y * y) >> 12)) & 0xFF);
}

// A baseline JPEG written row by row with libjpeg, never held whole.
void writeJpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
    FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler must be in place before the create call, which can already report errors
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are chosen from the input colour space, so that is set first; the quality then
    // replaces the default tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t{width} * 3);
    // libjpeg advances next_scanline with each row written, so it serves as both the loop counter
    // and the y of the row being filled.
    while (info.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x) {
            pixel(x, info.next_scanline, &row[x * 3]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

// One case in this process: prints "width height milliseconds".
int runCase(const std::string& kind, const std::filesystem::path& file, int budgetMB) {
    // Both limits are lifted to 2^40 so that the plain way may decode the largest picture, 20000 x
    // 20000.
    platform::Settings::update([](platform::Settings& s) {
        s.codec.imageMaxPixels = 1ull << 40;
        s.codec.imageMaxDecodeBytes = 1ull << 40;
        s.log.target = "none";
    });
    const auto start = std::chrono::steady_clock::now();
    int width = 0;
    int height = 0;
    if (kind == "strips") {
        BoxLargeImageDownsizer::Options options;
        options.budgetMB = budgetMB;
        auto result = BoxLargeImageDownsizer::downsize(file, options);
        if (result.status != BoxLargeImageDownsizer::Status::Done) {
            return 1;
        }
        width = result.image.width();
        height = result.image.height();
    } else {
        // The same output size as the strips give.
        std::ifstream in(file, std::ios::binary);
        unsigned char head[24] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        Image::DecodeOptions options;
        options.maxPixels = 1ull << 40;
        int sourceWidth = 0;
        int sourceHeight = 0;
        // A PNG begins with byte 0x89 and a JPEG with 0xFF. PNG keeps width and height as
        // big-endian 32-bit numbers at bytes 16 and 20: 30000 is stored as 00 00 75 30, and 0x75
        // << 8 | 0x30 gives 29952 + 48.
        if (head[0] == 0x89) {
            sourceWidth = head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19];
            sourceHeight = head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23];
        } else {
            jpeg_decompress_struct info;
            jpeg_error_mgr error;
            info.err = jpeg_std_error(&error);
            jpeg_create_decompress(&info);
            FILE* f = std::fopen(file.c_str(), "rb");
            jpeg_stdio_src(&info, f);
            // Reading the header is enough for the dimensions; no pixels are decoded here, so this
            // adds little to the measured time.
            jpeg_read_header(&info, TRUE);
            sourceWidth = static_cast<int>(info.image_width);
            sourceHeight = static_cast<int>(info.image_height);
            jpeg_destroy_decompress(&info);
            std::fclose(f);
        }
        // The plan depends on the source size and budget, hence the header reading above. The
        // decode is asked to cover the planned size, and the resize then brings it to exactly that
        // size.
        auto plan = BoxLargeImageDownsizer::plan(sourceWidth, sourceHeight, budgetMB);
        options.coverWidth = plan.destWidth;
        options.coverHeight = plan.destHeight;
        auto image = Image::decodeFile(file, options);
        if (!image) {
            return 1;
        }
        Image scaled = image->resized(plan.destWidth, plan.destHeight);
        width = scaled.width();
        height = scaled.height();
    }
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The peak of this program's own memory since its exec: getrusage's
    // figure would also hold the spawning process's, whose memory the child
    // shared until the exec.
    long peakKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            peakKiB = std::atol(line.c_str() + 6);
        }
    }
    // spawnCase parses these four fields in this order and rejects a line with fewer, so the two
    // formats must change together.
    std::printf("%d %d %.1f %ld\n", width, height, ms, peakKiB);
    return 0;
}

// The figures mean something only when ok is true; a run that could not start or failed leaves
// them at zero.
struct Figures {
    bool ok = false;
    int width = 0;
    int height = 0;
    double ms = 0;
    double peakMiB = 0;
    long peakKiB = 0;
};

Figures spawnCase(const char* self, const std::string& kind, const std::filesystem::path& file, int budgetMB) {
    Figures f;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return f;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so its printf reaches the parent.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string budget = std::to_string(budgetMB);
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(kind.c_str()), const_cast<char*>(path.c_str()),
                    const_cast<char*>(budget.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) {
        return f;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end, or the read loop below would never see end of
    // file once the child exits.
    close(pipeFds[1]);
    char buffer[256] = {};
    std::size_t got = 0;
    ssize_t n = 0;
    // One byte is held back so the zero-filled buffer stays terminated for sscanf. Reading ends
    // when the child closes its output, before the wait.
    while ((n = read(pipeFds[0], buffer + got, sizeof buffer - 1 - got)) > 0) {
        got += static_cast<std::size_t>(n);
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // The exit status is tested first, so the output of a failed child is not parsed.
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(buffer, "%d %d %lf %ld", &f.width, &f.height, &f.ms, &f.peakKiB) == 4;
    f.peakMiB = f.peakKiB / 1024.0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // spawnCase passes the program name and three arguments, which makes argc 4 and selects the
    // child's role.
    if (argc == 4) {
        return runCase(argv[1], argv[2], std::atoi(argv[3]));
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestrova-bench-large-image-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Picture {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    } pictures[] = {{"photo48mp.jpg", 8000, 6000}, {"square20000.jpg", 20000, 20000}, {"wide30000.png", 30000, 2000}};
    std::printf("generating pictures in %s\n", dir.c_str());
    for (const auto& p : pictures) {
        const auto file = dir / p.name;
        if (std::string(p.name).ends_with(".png")) {
            std::ofstream(file, std::ios::binary) << testing_support::streamedPng(p.width, p.height, pixel);
        } else {
            writeJpeg(file, p.width, p.height);
        }
    }
    int failures = 0;
    std::printf("%-16s %6s %-7s %11s %10s %11s %11s %s\n", "picture", "budget", "decode", "output", "time ms",
                "peak MiB", "goal MiB", "verdict");
    for (const auto& p : pictures) {
        for (int budget : {30, 120}) {
            // The division is between integers: a budget of 30 gives 30 + 10 + 16 = 56 MiB, and
            // 120 gives 120 + 40 + 16 = 176 MiB.
            const double goal = budget + budget / 3 + 16;
            Figures plain = spawnCase(argv[0], "plain", dir / p.name, budget);
            Figures strips = spawnCase(argv[0], "strips", dir / p.name, budget);
            for (auto* f : {&plain, &strips}) {
                const bool isStrips = f == &strips;
                std::string verdict;
                if (!f->ok) {
                    verdict = "FAILED";
                } else if (isStrips) {
                    const bool memory = f->peakMiB <= goal;
                    // Without a plain time there is nothing to compare with, so only memory
                    // decides the verdict then.
                    const bool speed = !plain.ok || f->ms <= 1.5 * plain.ms;
                    verdict = std::string(memory ? "memory ok" : "MEMORY OVER") + ", " +
                              (speed ? "speed ok" : "SLOWER THAN 1.5x") +
                              (plain.ok ? " (" + std::to_string(f->ms / plain.ms).substr(0, 4) + "x plain)" : "");
                    failures += (memory && speed) ? 0 : 1;
                }
                std::printf("%-16s %6d %-7s %5dx%-5d %10.1f %11.1f %11s %s\n", p.name, budget,
                            isStrips ? "strips" : "plain", f->width, f->height, f->ms, f->peakMiB,
                            isStrips ? std::to_string(static_cast<int>(goal)).c_str() : "-", verdict.c_str());
            }
        }
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
