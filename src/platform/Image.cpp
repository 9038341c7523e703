#include "platform/Image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "platform/FileUtil.h"
#include "platform/Settings.h"

namespace platform {

namespace {

constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::uint16_t kOrientationTag = 0x0112;

bool startsWith(std::string_view bytes, const unsigned char* signature, std::size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), signature, size) == 0;
}

std::uint64_t pixelBound(const Image::DecodeOptions& options) {
    return options.maxPixels != 0 ? options.maxPixels : settings()->codec.imageMaxPixels;
}

// ---- JPEG ---------------------------------------------------------------

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the decode or encode call. Only C frames of libjpeg lie
// between, and the C++ objects the call uses live in its caller's frame.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void onJpegMessage(j_common_ptr, int) {}

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegError error;
    Image image;
    std::vector<std::uint8_t> cmykRow;
    int orientation = 1;
};

// Where the compressed bytes come from: memory, or a file read as the
// decoder asks for them.
struct JpegSource {
    std::string_view bytes;
    FILE* file = nullptr;
};

bool decodeJpegInto(JpegDecodeState& s, JpegSource source, const Image::DecodeOptions& o) {
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = onJpegError;
    s.error.manager.emit_message = onJpegMessage;
    jpeg_create_decompress(&s.info);
    if (setjmp(s.error.jump)) {
        return false;
    }
    if (source.file != nullptr) {
        jpeg_stdio_src(&s.info, source.file);
    } else {
        jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(source.bytes.data()),
                     static_cast<unsigned long>(source.bytes.size()));
    }
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&s.info, TRUE);
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m != nullptr; m = m->next) {
        std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
        if (m->marker == JPEG_APP0 + 1 && data.substr(0, kExifHeader.size()) == kExifHeader) {
            s.orientation = Image::exifOrientation(data.substr(kExifHeader.size()));
            break;
        }
    }
    bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    bool turned = s.orientation >= 5 && s.orientation <= 8;
    int wantWidth = turned ? o.coverHeight : o.coverWidth;
    int wantHeight = turned ? o.coverWidth : o.coverHeight;
    s.info.scale_denom = 8;
    s.info.scale_num = 8;
    if (wantWidth > 0 && wantHeight > 0) {
        for (unsigned num = 1; num < 8; ++num) {
            s.info.scale_num = num;
            jpeg_calc_output_dimensions(&s.info);
            if (s.info.output_width >= static_cast<unsigned>(wantWidth) &&
                s.info.output_height >= static_cast<unsigned>(wantHeight)) {
                break;
            }
            s.info.scale_num = 8;
        }
    }
    jpeg_calc_output_dimensions(&s.info);
    if (static_cast<std::uint64_t>(s.info.output_width) * s.info.output_height > pixelBound(o)) {
        return false;
    }
    jpeg_start_decompress(&s.info);
    s.image =
        Image(static_cast<int>(s.info.output_width), static_cast<int>(s.info.output_height), 3);
    if (cmyk) {
        s.cmykRow.resize(static_cast<std::size_t>(s.info.output_width) * 4);
    }
    while (s.info.output_scanline < s.info.output_height) {
        int y = static_cast<int>(s.info.output_scanline);
        JSAMPROW row = cmyk ? s.cmykRow.data() : s.image.row(y);
        jpeg_read_scanlines(&s.info, &row, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted; libjpeg hands it on as stored.
            bool inverted = s.info.saw_Adobe_marker;
            std::uint8_t* out = s.image.row(y);
            for (unsigned x = 0; x < s.info.output_width; ++x) {
                const std::uint8_t* p = &s.cmykRow[x * 4];
                int k = inverted ? p[3] : 255 - p[3];
                for (int c = 0; c < 3; ++c) {
                    int v = inverted ? p[c] : 255 - p[c];
                    out[x * 3 + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

std::optional<Image> decodeJpeg(JpegSource source, const Image::DecodeOptions& options) {
    auto state = std::make_unique<JpegDecodeState>();
    bool ok = decodeJpegInto(*state, source, options);
    jpeg_destroy_decompress(&state->info);
    if (!ok) {
        return std::nullopt;
    }
    Image image = state->image.oriented(state->orientation);
    bool turned = state->orientation >= 5 && state->orientation <= 8;
    auto width = static_cast<int>(state->info.image_width);
    auto height = static_cast<int>(state->info.image_height);
    image.setSourceSize(turned ? height : width, turned ? width : height);
    return image;
}

struct JpegEncodeState {
    jpeg_compress_struct info;
    JpegError error;
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> rgbRow;
};

bool encodeJpegInto(JpegEncodeState& s, const Image& image, int quality) {
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = onJpegError;
    s.error.manager.emit_message = onJpegMessage;
    jpeg_create_compress(&s.info);
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_mem_dest(&s.info, &s.memory, &s.size);
    s.info.image_width = static_cast<JDIMENSION>(image.width());
    s.info.image_height = static_cast<JDIMENSION>(image.height());
    s.info.input_components = 3;
    s.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&s.info, TRUE);
    s.rgbRow.resize(static_cast<std::size_t>(image.width()) * 3);
    while (s.info.next_scanline < s.info.image_height) {
        const std::uint8_t* in = image.row(static_cast<int>(s.info.next_scanline));
        JSAMPROW row = const_cast<JSAMPROW>(in);
        if (image.channels() == 4) {
            for (int x = 0; x < image.width(); ++x) {
                int a = in[x * 4 + 3];
                for (int c = 0; c < 3; ++c) {
                    s.rgbRow[x * 3 + c] =
                        static_cast<std::uint8_t>((in[x * 4 + c] * a + 127) / 255);
                }
            }
            row = s.rgbRow.data();
        }
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

// ---- PNG ----------------------------------------------------------------

struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// The orientation of an eXIf chunk before the image data, 1 when none.
int pngOrientation(std::string_view bytes) {
    std::size_t at = sizeof kPngSignature;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        std::uint64_t length = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        std::string_view type = bytes.substr(at + 4, 4);
        if (type == "IDAT" || length > bytes.size() - at - 8) {
            break;
        }
        if (type == "eXIf") {
            return Image::exifOrientation(bytes.substr(at + 8, length));
        }
        at += 12 + length;
    }
    return 1;
}

// The same, for a file: the chunk heads are read and their bodies skipped.
int pngOrientation(FILE* file) {
    long at = sizeof kPngSignature;
    unsigned char head[8];
    while (std::fseek(file, at, SEEK_SET) == 0 && std::fread(head, 1, 8, file) == 8) {
        std::uint64_t length =
            (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT" || length > (1u << 31)) {
            break;
        }
        if (type == "eXIf") {
            std::string data(length, '\0');
            if (std::fread(data.data(), 1, length, file) != length) {
                break;
            }
            return Image::exifOrientation(data);
        }
        at += static_cast<long>(12 + length);
    }
    return 1;
}

std::optional<Image> decodePngRead(PngImage& png, int orientation,
                                   const Image::DecodeOptions& options) {
    bool alpha = (png.image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (static_cast<std::uint64_t>(png.image.width) * png.image.height > pixelBound(options)) {
        return std::nullopt;
    }
    Image image(static_cast<int>(png.image.width), static_cast<int>(png.image.height),
                alpha ? 4 : 3);
    if (!png_image_finish_read(&png.image, nullptr, image.data(),
                               static_cast<png_int_32>(image.stride()), nullptr)) {
        return std::nullopt;
    }
    return image.oriented(orientation);
}

std::optional<Image> decodePng(std::string_view bytes, const Image::DecodeOptions& options) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return decodePngRead(png, pngOrientation(bytes), options);
}

std::optional<Image> decodePng(FILE* file, const Image::DecodeOptions& options) {
    int orientation = pngOrientation(file);
    PngImage png;
    if (std::fseek(file, 0, SEEK_SET) != 0 || !png_image_begin_read_from_stdio(&png.image, file)) {
        return std::nullopt;
    }
    return decodePngRead(png, orientation, options);
}

// ---- Scaling ------------------------------------------------------------

// For each output index along one axis: the first source index and the
// weights of the source indices from there.
struct AxisWeights {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;  // taps per output index
};

AxisWeights axisWeights(int source, int target) {
    AxisWeights w;
    w.first.resize(static_cast<std::size_t>(target));
    if (target < source) {
        double scale = static_cast<double>(source) / target;
        w.taps = static_cast<int>(std::ceil(scale)) + 1;
        w.weights.assign(static_cast<std::size_t>(target) * w.taps, 0.0f);
        for (int o = 0; o < target; ++o) {
            double from = o * scale;
            double to = std::min<double>((o + 1) * scale, source);
            int first = static_cast<int>(std::floor(from));
            w.first[o] = first;
            for (int i = first; i < to && i - first < w.taps; ++i) {
                double overlap = std::min<double>(i + 1, to) - std::max<double>(i, from);
                w.weights[static_cast<std::size_t>(o) * w.taps + (i - first)] =
                    static_cast<float>(overlap / scale);
            }
        }
    } else {
        w.taps = 2;
        w.weights.assign(static_cast<std::size_t>(target) * 2, 0.0f);
        double scale = static_cast<double>(source) / target;
        for (int o = 0; o < target; ++o) {
            double centre = std::clamp((o + 0.5) * scale - 0.5, 0.0, source - 1.0);
            int first = std::min(static_cast<int>(centre), std::max(source - 2, 0));
            double f = centre - first;
            w.first[o] = first;
            w.weights[static_cast<std::size_t>(o) * 2] = static_cast<float>(1.0 - f);
            w.weights[static_cast<std::size_t>(o) * 2 + 1] =
                source > 1 ? static_cast<float>(f) : 0.0f;
        }
    }
    return w;
}

std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

}  // namespace

Image::Image(int width, int height, int channels)
    : mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0)),
      mChannels(channels),
      mPixels(static_cast<std::size_t>(mWidth) * mHeight * channels, 0) {}

std::optional<Image> Image::decode(std::string_view bytes, const DecodeOptions& options) {
    if (startsWith(bytes, kJpegSignature, sizeof kJpegSignature)) {
        return decodeJpeg(JpegSource{bytes}, options);
    }
    if (startsWith(bytes, kPngSignature, sizeof kPngSignature)) {
        return decodePng(bytes, options);
    }
    return std::nullopt;
}

std::optional<Image> Image::decodeFile(const std::filesystem::path& path,
                                       const DecodeOptions& options) {
    // Read as the decoder goes, never whole: received files of any size and
    // kind come here for their thumbnails.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) {
        return std::nullopt;
    }
    char head[sizeof kPngSignature] = {};
    std::string_view seen(head, std::fread(head, 1, sizeof head, file.get()));
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    if (startsWith(seen, kJpegSignature, sizeof kJpegSignature)) {
        return decodeJpeg(JpegSource{{}, file.get()}, options);
    }
    if (startsWith(seen, kPngSignature, sizeof kPngSignature)) {
        return decodePng(file.get(), options);
    }
    return std::nullopt;
}

std::optional<std::string> Image::encodeJpeg(int quality) const {
    if (empty()) {
        return std::nullopt;
    }
    auto state = std::make_unique<JpegEncodeState>();
    bool ok = encodeJpegInto(*state, *this, quality);
    jpeg_destroy_compress(&state->info);
    // Owned here from now on, whatever the encoder did.
    std::unique_ptr<unsigned char, void (*)(void*)> memory(state->memory, &std::free);
    if (!ok || !memory) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(memory.get()), state->size);
}

std::optional<std::string> Image::encodePng() const {
    if (empty()) {
        return std::nullopt;
    }
    PngImage png;
    png.image.width = static_cast<png_uint_32>(mWidth);
    png.image.height = static_cast<png_uint_32>(mHeight);
    png.image.format = mChannels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    auto rowBytes = static_cast<png_int_32>(stride());
    if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, data(), rowBytes, nullptr)) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, data(), rowBytes, nullptr)) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

Image Image::resized(int width, int height) const {
    if (empty() || width <= 0 || height <= 0) {
        return Image();
    }
    if (width == mWidth && height == mHeight) {
        return *this;
    }
    const int ch = mChannels;
    const bool alpha = ch == 4;
    AxisWeights across = axisWeights(mWidth, width);
    AxisWeights down = axisWeights(mHeight, height);

    // Across each source row into floats (premultiplied when there is alpha).
    std::vector<float> middle(static_cast<std::size_t>(width) * ch * mHeight);
    std::vector<float> source(stride());
    for (int y = 0; y < mHeight; ++y) {
        const std::uint8_t* in = row(y);
        for (int x = 0; x < mWidth; ++x) {
            float a = alpha ? in[x * ch + 3] / 255.0f : 1.0f;
            for (int c = 0; c < ch; ++c) {
                float v = in[x * ch + c];
                source[x * ch + c] = (alpha && c < 3) ? v * a : v;
            }
        }
        float* out = &middle[static_cast<std::size_t>(y) * width * ch];
        for (int o = 0; o < width; ++o) {
            const float* w = &across.weights[static_cast<std::size_t>(o) * across.taps];
            int first = across.first[o];
            int taps = std::min(across.taps, mWidth - first);
            for (int c = 0; c < ch; ++c) {
                float sum = 0;
                for (int k = 0; k < taps; ++k) {
                    sum += w[k] * source[(first + k) * ch + c];
                }
                out[o * ch + c] = sum;
            }
        }
    }
    // Then down the columns, a whole row at a time.
    Image result(width, height, ch);
    std::vector<float> sum(static_cast<std::size_t>(width) * ch);
    for (int o = 0; o < height; ++o) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* w = &down.weights[static_cast<std::size_t>(o) * down.taps];
        int first = down.first[o];
        int taps = std::min(down.taps, mHeight - first);
        for (int k = 0; k < taps; ++k) {
            if (w[k] == 0.0f) {
                continue;
            }
            const float* in = &middle[static_cast<std::size_t>(first + k) * width * ch];
            for (std::size_t i = 0; i < sum.size(); ++i) {
                sum[i] += w[k] * in[i];
            }
        }
        std::uint8_t* out = result.row(o);
        for (int x = 0; x < width; ++x) {
            float a = alpha ? sum[x * ch + 3] : 255.0f;
            for (int c = 0; c < ch; ++c) {
                float v = sum[x * ch + c];
                if (alpha && c < 3) {
                    v = a > 0.0f ? v * 255.0f / a : 0.0f;
                }
                out[x * ch + c] = toByte(v);
            }
        }
    }
    return result;
}

Image Image::oriented(int orientation) const {
    if (orientation < 2 || orientation > 8 || empty()) {
        return *this;
    }
    const bool turned = orientation >= 5;
    const int w = mWidth;
    const int h = mHeight;
    Image out(turned ? h : w, turned ? w : h, mChannels);
    for (int y = 0; y < out.mHeight; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.mWidth; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
            }
            std::memcpy(dst + x * mChannels, row(sy) + sx * mChannels,
                        static_cast<std::size_t>(mChannels));
        }
    }
    return out;
}

int Image::exifOrientation(std::string_view tiff) {
    if (tiff.size() < 8) {
        return 1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(tiff.data());
    bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) {
        return 1;
    }
    auto u16 = [&](std::size_t at) -> unsigned {
        return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint64_t {
        return little ? (std::uint64_t{u16(at + 2)} << 16) | u16(at)
                      : (std::uint64_t{u16(at)} << 16) | u16(at + 2);
    };
    if (u16(2) != 42) {
        return 1;
    }
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) {
        return 1;
    }
    unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > tiff.size()) {
            break;
        }
        if (u16(entry) == kOrientationTag && u16(entry + 2) == 3) {
            unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

}  // namespace platform
