#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

// PNG files written by hand, byte by byte, for tests and benchmarks that
// need pictures no encoder would make: chunks that lie about their length,
// headers of absurd sizes, pictures too large to hold whole.
namespace testing_support {

inline std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// One chunk with its CRC; the length field says `length` when given, else
// the body's true size.
inline std::string pngChunk(const std::string& type, const std::string& body,
                            std::optional<std::uint32_t> length = std::nullopt) {
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(length.value_or(static_cast<std::uint32_t>(body.size()))) + type + body + be32(crc);
}

// The signature and the IHDR chunk (8 bits a sample).
inline std::string pngHead(std::uint32_t width, std::uint32_t height, int colourType = 2,
                           int interlace = 0) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", be32(width) + be32(height) +
                                std::string{8, char(colourType), 0, 0, char(interlace)});
}

// An RGB PNG whose rows are produced one at a time by `pixel`, deflated as
// they come so that the whole picture is never held.
inline std::string streamedPng(std::uint32_t width, std::uint32_t height,
                               void (*pixel)(std::uint32_t x, std::uint32_t y, std::uint8_t* rgb)) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string idat;
    std::string row(1 + std::size_t{width} * 3, '\0');
    std::string out(1 << 16, '\0');
    for (std::uint32_t y = 0; y <= height; ++y) {
        if (y < height) {
            for (std::uint32_t x = 0; x < width; ++x) {
                pixel(x, y, reinterpret_cast<std::uint8_t*>(&row[1 + x * 3]));
            }
            z.next_in = reinterpret_cast<Bytef*>(row.data());
            z.avail_in = static_cast<uInt>(row.size());
        }
        int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, flush);
            idat.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return pngHead(width, height) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

}  // namespace testing_support
