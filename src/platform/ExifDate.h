#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// When a photo was taken: the EXIF DateTimeOriginal of a JPEG, read from
// its APP1 segment. Everything here reads untrusted bytes: each offset and
// count is checked against the data before use, and anything malformed
// gives nothing.
namespace ExifDate {

// The TIFF structure of a JPEG's EXIF block (what follows "Exif\0\0" in
// the first APP1 segment that has it, before the image data); nothing
// when there is none or the segments run past the bytes given.
std::optional<std::string_view> jpegExifBlock(std::string_view jpeg);

// DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") of a TIFF block, in seconds
// since 1970: at the zone of OffsetTimeOriginal ("+HH:MM") when the block
// has one, else as local time. Nothing without a valid date.
std::optional<std::int64_t> dateTimeOriginal(std::string_view tiff);

// The date of a picture file: its EXIF date when it is a JPEG (by its
// name) that has one, else its modification time. Reads the file's first
// bytes, and further only as far as its segments need, never beyond
// kReadLimit (an EXIF segment is at most 64 KiB and comes first).
constexpr std::size_t kReadLimit = 128 * 1024;
std::chrono::system_clock::time_point photoDate(const std::filesystem::path& path);

}  // namespace ExifDate

}  // namespace platform
