// Peak memory and time of the thumbnail job for pictures made to exhaust
// memory, beside the plain libjpeg / libpng decode of the same files, and
// for ordinary 12-megapixel photos. Each measurement runs in a child
// process of its own so that its peak resident size is its own.
//
// Prints one line per file and way: peak RSS in MiB, wall time in ms, and
// whether a thumbnail (or a bitmap, for the plain decode) came out.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "common/UIImageThumbnail.h"
#include "platform/FileUtil.h"
#include "platform/Image.h"
#include "support/PngWriter.h"

namespace {

using platform::Image;
using testing_support::be32;
using testing_support::pngHead;
using testing_support::streamedPng;

// A horizontal gradient, darker rows above.
void gradient(std::uint32_t x, std::uint32_t y, std::uint8_t* rgb) {
    constexpr std::uint32_t kWidth = 1000000;
    rgb[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
    rgb[1] = static_cast<std::uint8_t>(y * 2);
    rgb[2] = 0;
}

// 1,000,000 x 100 RGB, deflated row by row (about 300 KB).
std::string widePng() {
    return streamedPng(1000000, 100, gradient);
}

// A photo-like 4000 x 3000 picture.
Image photo() {
    Image image(4000, 3000, 3);
    for (int y = 0; y < 3000; ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < 4000; ++x) {
            p[x * 3] = static_cast<std::uint8_t>((x * 255) / 4000);
            p[x * 3 + 1] = static_cast<std::uint8_t>((y * 255) / 3000);
            p[x * 3 + 2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        }
    }
    return image;
}

// Our own JPEG with its frame header marked progressive is not progressive
// data; cjpeg makes the real one.
std::string progressiveClaiming20000(const std::filesystem::path& folder) {
    std::string ppm = "P6\n64 48\n255\n" + std::string(64 * 48 * 3, '\x80');
    platform::writeFileAtomically(folder / "small.ppm", ppm);
    std::string command = "cjpeg -progressive '" + (folder / "small.ppm").string() + "' > '" +
                          (folder / "small.jpg").string() + "'";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::string jpeg = platform::readFile(folder / "small.jpg").value_or("");
    std::size_t sof = jpeg.find("\xFF\xC2");
    if (sof == std::string::npos) {
        return {};
    }
    for (int at : {5, 7}) {
        jpeg[sof + at] = char(20000 >> 8);
        jpeg[sof + at + 1] = char(20000 & 255);
    }
    return jpeg;
}

bool thumbnailJob(const std::filesystem::path& file) {
    Image::DecodeOptions options;
    options.coverWidth = 80;
    options.coverHeight = 60;
    options.maxAspect = UIImageThumbnail::kMaxAspect;
    auto image = Image::decodeFile(file, options);
    if (!image) {
        return false;
    }
    auto thumb = UIImageThumbnail::thumbnailWithImageWithOutScale(
        std::make_shared<const Image>(std::move(*image)), 80, 60);
    return thumb && thumb->encodeJpeg(100).has_value();
}

void silent(j_common_ptr, int) {}

bool plainDecode(const std::filesystem::path& file) {
    std::string bytes = platform::readFile(file).value_or("");
    if (bytes.rfind("\x89PNG", 0) == 0) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            return false;
        }
        image.format = PNG_FORMAT_RGB;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
        png_image_free(&image);
        return ok;
    }
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    error.emit_message = silent;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows = row.data();
        jpeg_read_scanlines(&info, &rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Runs this program anew on the file in the given way, so that the child's
// peak RSS is the job's alone; prints the peak in MiB, the time in ms and
// the outcome.
void measure(const char* file, const char* way, const std::filesystem::path& path) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "bench_hostile_pictures", way, path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const char* outcome =
        WIFEXITED(status) ? (WEXITSTATUS(status) == 0 ? "made" : "refused") : "crashed";
    std::printf("%-34s %-14s peak %8.1f MiB  %9.1f ms  %s\n", file, way, usage.ru_maxrss / 1024.0,
                ms, outcome);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        std::string way = argv[1];
        if (way == "start-only") {
            return 0;
        }
        bool made = way == "thumbnail-job" ? thumbnailJob(argv[2]) : plainDecode(argv[2]);
        return made ? 0 : 1;
    }
    auto folder = std::filesystem::temp_directory_path() /
                  ("kestrova-bench-pictures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct File {
        const char* name;
        std::string bytes;
    };
    Image big = photo();
    std::vector<File> files = {
        {"exif-claims-2GiB.png (49 B)",
         pngHead(1, 1) + be32(0x7FFFFFFF) + "eXIf" + std::string("II*\0\x08\0\0\0", 8)},
        {"progressive-claims-20000x20000.jpg", progressiveClaiming20000(folder)},
        {"wide-1000000x100.png", widePng()},
        {"photo-12MP.jpg", *big.encodeJpeg(90)},
        {"photo-12MP.png", *big.encodePng()},
    };
    big = Image();
    measure("(no file: the program's own start)", "start-only", folder);
    for (const File& file : files) {
        auto path = folder / file.name;
        platform::writeFileAtomically(path, file.bytes);
        measure(file.name, "thumbnail-job", path);
        measure(file.name, "plain-decode", path);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
