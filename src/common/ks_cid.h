#pragma once

#include <cstddef>
#include <cstdint>

// The content id of a file: SHA-1 of the whole file below three blocks,
// otherwise of three sampled blocks (at the start, a third in, and the end).
inline constexpr std::uint64_t kCidWholeLimit = 61440;
inline constexpr std::size_t kCidBlockSize = 20480;
inline constexpr std::size_t kCidDigestSize = 20;

// 0, or -1 bad argument or file not opened, -2 empty file, -4 short read of
// a small file, -6 short read of a block. Sizes are 64-bit, so files of
// 2 GiB and more are sampled like any other large file.
int ks_calc_file_cid(const char* path, unsigned char* out);

// The same rule over bytes in memory: 0, or -1 for a missing output (or
// missing bytes with a count).
int ks_calc_buf_cid(const unsigned char* bytes, std::uint64_t count, unsigned char* out);

// Two upper-case hex digits per byte, as long as both fit in room; no NUL is
// written.
int ks_str2hex(const unsigned char* bytes, std::size_t count, char* out, std::size_t room);
