/*
 * Packs a byte string into a gzip member in memory and unpacks one again. zlib supplies the raw
 * deflate stream and the CRC-32, while the gzip header and trailer are written and parsed here.
 * The public functions wrap zipInto and unzipInto, which may leave partial data in the output
 * string; the wrappers clear it whenever the result counts 0 bytes and turn std::bad_alloc into a
 * failure result. Both workers loop around zlib with one cursor for input handed over, one for
 * output produced, and a string that grows between calls.
 */
#include "common/zipmem.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace {

constexpr int kLevel = 6;
// Raw deflate: no zlib or gzip wrapper of zlib's own.
constexpr int kRawWindowBits = -MAX_WBITS;
constexpr int kMemLevel = 8;
// zlib counts in 32-bit units; larger blocks are fed in pieces.
constexpr std::size_t kMaxPiece = 1u << 30;
// The first output area of the reader; it doubles as needed.
constexpr std::size_t kFirstOutputArea = 64 * 1024;

// The header's flag bits. The text bit is only a hint and changes nothing;
// the others announce fields that are skipped; a reserved bit makes the
// member unreadable.
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagReserved = 0xE0;

constexpr unsigned char kHeader[kGzipHeaderSize] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0};

// Overwrites four bytes already in out, lowest byte first: 0x01020304 is stored as 04 03 02 01.
// The caller must have sized out to at least at + 4.
void putLe32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint32_t getLe32(std::string_view in, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Going through unsigned char keeps a byte such as 0x80 at 128; where char is signed it
        // would otherwise widen to 0xFFFFFF80 and spoil the upper bytes.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    return value;
}

// Cuts a large remainder to 1 GiB and leaves the rest to the caller's loop: 2.5 GiB goes out as 1,
// 1 and 0.5 GiB.
uInt piece(std::size_t remaining) {
    return static_cast<uInt>(std::min(remaining, kMaxPiece));
}

// Owns the zlib state of one compression and frees it on every way out, a thrown std::bad_alloc
// included. It cannot be copied, since zlib's state points back at the z_stream it was set up
// with.
class Deflater {
public:
    Deflater() {
        mOk = deflateInit2(&mStream, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (mOk) {
            deflateEnd(&mStream);
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool ok() const { return mOk; }
    z_stream* get() { return &mStream; }

private:
    // Zeroed before the init call: null zalloc and zfree make zlib use its own allocator, and an
    // avail_in of 0 makes the loop in zipInto fetch the first piece.
    z_stream mStream{};
    bool mOk = false;
};

class Inflater {
public:
    Inflater() { mOk = inflateInit2(&mStream, kRawWindowBits) == Z_OK; }
    ~Inflater() {
        if (mOk) {
            inflateEnd(&mStream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return mOk; }
    z_stream* get() { return &mStream; }

private:
    z_stream mStream{};
    bool mOk = false;
};

// Even empty input yields a header and a trailer, so a result of 0 can only mean failure.
std::size_t zipInto(std::string_view input, std::string& out) {
    Deflater deflater;
    if (!deflater.ok()) {
        return 0;
    }
    z_stream* z = deflater.get();
    // The bound covers one piece. Input past the first 1 GiB adds only its size / 1000 to the
    // estimate, and the loop doubles the string if that falls short.
    std::size_t bound = deflateBound(z, static_cast<uLong>(std::min(input.size(), kMaxPiece)));
    out.assign(kGzipHeaderSize + bound + input.size() / 1000 + kGzipTrailerSize, '\0');
    std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
    std::size_t written = kGzipHeaderSize;
    std::size_t read = 0;
    for (;;) {
        if (z->avail_in == 0) {
            z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + read));
            z->avail_in = piece(input.size() - read);
            read += z->avail_in;
        }
        // Eight bytes are held back for the trailer, so after this test deflate has at least 64
        // bytes of room.
        if (out.size() - written < kGzipTrailerSize + 64) {
            out.resize(out.size() * 2);
        }
        std::size_t room = out.size() - written - kGzipTrailerSize;
        // Set anew in each round, as the resize may have moved the buffer.
        z->next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z->avail_out = piece(room);
        uInt before = z->avail_out;
        // read counts bytes handed over, not bytes compressed, so Z_FINISH starts with the last
        // piece and stays in force for the calls after it, as zlib demands. Empty input starts
        // with Z_FINISH at once.
        int rc = deflate(z, read == input.size() ? Z_FINISH : Z_NO_FLUSH);
        written += before - z->avail_out;
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return 0;
        }
    }
    uLong crc =
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(input.data()), input.size());
    out.resize(written + kGzipTrailerSize);
    putLe32(out, written, static_cast<std::uint32_t>(crc));
    // The length is stored modulo 2^32, as gzip defines it: an input of 4 GiB + 5 bytes stores 5.
    putLe32(out, written + 4, static_cast<std::uint32_t>(input.size()));
    return out.size();
}

// Where the deflate stream of a member begins, past the fixed header and the
// optional fields its flags announce; or why it cannot be found.
struct StreamStart {
    std::size_t offset = 0;
    std::string_view error;
};

StreamStart streamStart(std::string_view member) {
    const auto* m = reinterpret_cast<const unsigned char*>(member.data());
    if (member.size() < kGzipHeaderSize) {
        return {0, kGzipTruncated};
    }
    const unsigned flags = m[3];
    if ((flags & kFlagReserved) != 0) {
        return {0, kGzipHeaderFields};
    }
    // From here on, at never exceeds member.size(), which keeps the unsigned subtractions below
    // from wrapping.
    std::size_t at = kGzipHeaderSize;
    if (flags & kFlagExtra) {
        if (member.size() - at < 2) {
            return {0, kGzipTruncated};
        }
        // Little-endian: the bytes 05 01 make 0x0105, so 261 bytes are skipped.
        std::size_t length = m[at] | (static_cast<std::size_t>(m[at + 1]) << 8);
        at += 2;
        if (member.size() - at < length) {
            return {0, kGzipTruncated};
        }
        at += length;
    }
    // The name and the comment each end at their NUL.
    for (unsigned flag : {kFlagName, kFlagComment}) {
        if (flags & flag) {
            std::size_t end = member.find('\0', at);
            if (end == std::string_view::npos) {
                return {0, kGzipTruncated};
            }
            at = end + 1;
        }
    }
    if (flags & kFlagHeaderCrc) {
        if (member.size() - at < 2) {
            return {0, kGzipTruncated};
        }
        // The low 16 bits of the CRC-32 of every header byte before it.
        uLong crc = crc32_z(crc32(0, nullptr, 0), m, at);
        std::uint32_t stored = m[at] | (static_cast<std::uint32_t>(m[at + 1]) << 8);
        if (stored != (crc & 0xFFFF)) {
            return {0, kGzipCrcError};
        }
        at += 2;
    }
    return {at, {}};
}

// A trailer that does not match still reports the bytes written, so unzipmem leaves them in out;
// the other errors report 0 and have the partial output cleared.
UnzipResult unzipInto(std::string_view member, std::string& out, std::uint64_t maxOutput) {
    const auto* m = reinterpret_cast<const unsigned char*>(member.data());
    if (member.size() < 3) {
        return {0, kGzipTruncated};
    }
    if (m[0] != 0x1f || m[1] != 0x8b || m[2] != 8) {
        return {0, kGzipNotGzip};
    }
    auto start = streamStart(member);
    if (!start.error.empty()) {
        return {0, start.error.data()};
    }
    Inflater inflater;
    if (!inflater.ok()) {
        return {0, kGzipNoMemory};
    }
    z_stream* z = inflater.get();
    std::string_view body = member.substr(start.offset);
    std::size_t fed = 0;
    // One byte beyond the limit shows that the limit was passed.
    std::uint64_t limit = maxOutput < SIZE_MAX ? maxOutput + 1 : maxOutput;
    // With maxOutput 200000 the string grows from 65536 to 131072 and then to 200001 bytes, where
    // it stops.
    out.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kFirstOutputArea, limit)), '\0');
    std::size_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        if (written == out.size()) {
            if (out.size() >= limit) {
                return {0, kGzipTooLarge};
            }
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, limit)));
        }
        if (z->avail_in == 0 && fed < body.size()) {
            z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + fed));
            z->avail_in = piece(body.size() - fed);
            fed += z->avail_in;
        }
        z->next_out = reinterpret_cast<Bytef*>(out.data() + written);
        z->avail_out = piece(out.size() - written);
        uInt before = z->avail_out;
        int rc = inflate(z, Z_NO_FLUSH);
        std::size_t produced = before - z->avail_out;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out.data() + written), produced);
        written += produced;
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc == Z_MEM_ERROR) {
            return {0, kGzipNoMemory};
        }
        // Nothing is left to feed and zlib cannot go on, so the stream stops before its end
        // marker. Any other Z_BUF_ERROR leads to another round with more input or more room.
        if (rc == Z_BUF_ERROR && z->avail_in == 0 && fed == body.size()) {
            return {0, kGzipTruncated};
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return {0, kGzipFormatError};
        }
    }
    // A stream that ends exactly on the one extra byte leaves the loop before the test for a full
    // string, so it is caught here.
    if (written > maxOutput) {
        return {0, kGzipTooLarge};
    }
    // total_in counts the bytes inflate consumed, not those fed to it, so the trailer is found
    // even when more data follows it.
    std::size_t trailer = start.offset + static_cast<std::size_t>(z->total_in);
    if (member.size() - trailer < kGzipTrailerSize) {
        return {0, kGzipTruncated};
    }
    out.resize(written);
    if (getLe32(member, trailer) != static_cast<std::uint32_t>(crc)) {
        return {written, kGzipCrcError};
    }
    if (getLe32(member, trailer + 4) != static_cast<std::uint32_t>(written)) {
        return {written, kGzipLengthError};
    }
    return {written, nullptr};
}

}  // namespace

std::size_t zipmem(std::string_view input, std::string& out) {
    try {
        std::size_t written = zipInto(input, out);
        if (written == 0) {
            out.clear();
        }
        return written;
    } catch (const std::bad_alloc&) {
        out.clear();
        return 0;
    }
}

UnzipResult unzipmem(std::string_view member, std::string& out, std::uint64_t maxOutput) {
    try {
        UnzipResult result = unzipInto(member, out, maxOutput);
        if (result.written == 0) {
            out.clear();
        }
        return result;
    } catch (const std::bad_alloc&) {
        out.clear();
        return {0, kGzipNoMemory};
    }
}
