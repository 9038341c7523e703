#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one-member gzip frame (RFC 1952) around a raw deflate stream: a fixed
// 10-byte header (1f 8b 08 00, MTIME 0, XFL 0, OS 0), the stream at level 6,
// and the CRC-32 and length of the uncompressed bytes, little-endian.
inline constexpr std::size_t kGzipHeaderSize = 10;
inline constexpr std::size_t kGzipTrailerSize = 8;

// Why a member was not read. The texts go to no log and are never shown;
// callers see only whether the member was valid.
inline constexpr const char* kGzipNoMemory = "insufficient memory";
inline constexpr const char* kGzipCrcError = "invalid compressed data--crc error";
inline constexpr const char* kGzipLengthError = "invalid compressed data--length error";
inline constexpr const char* kGzipFormatError = "invalid compressed data--format violated";
inline constexpr const char* kGzipNotGzip = "not in gzip format";
inline constexpr const char* kGzipHeaderFields = "unknown gzip header flags";
inline constexpr const char* kGzipTruncated = "unexpected end of file";
inline constexpr const char* kGzipTooLarge = "uncompressed data too large";

// Replaces out with the member of input; the number of bytes written, 0
// (and out empty) when memory runs out. The output grows as needed.
std::size_t zipmem(std::string_view input, std::string& out);

struct UnzipResult {
    std::size_t written = 0;      // uncompressed bytes in out
    const char* error = nullptr;  // one of the texts above; nullptr for a valid member
    bool valid() const { return error == nullptr; }
};

// Replaces out with the uncompressed bytes of the member. The header must
// begin 1f 8b 08 and set no reserved flag bit; an extra field, a file name, a
// comment and a header CRC are skipped (the header CRC is checked); MTIME,
// XFL and OS may hold anything. Bytes after the trailer are ignored. A member that
// would inflate beyond maxOutput bytes is refused before more is written.
UnzipResult unzipmem(std::string_view member, std::string& out, std::uint64_t maxOutput);
