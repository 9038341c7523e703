/*
 * Computes the content id of a file or a buffer, a SHA-1 over all of its bytes or over three
 * sampled blocks, and writes it as hex. ks_calc_file_cid and ks_calc_buf_cid share the size limit
 * and blockOffset, so the same non-empty content gets the same id either way; a change to the rule
 * has to reach both. Each feeds a Sha1 object and learns of a failure from finish. The ks_common
 * functions wrap them and return text.
 */
#include "common/ks_cid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/ks_common.h"

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Owns one descriptor, so that each early return of ks_calc_file_cid closes the file. A copy would
// close the same number twice, hence no copying.
class Fd {
public:
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd() {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// One SHA-1 computation fed piece by piece.
class Sha1 {
public:
    Sha1() : mCtx(EVP_MD_CTX_new()) {
        mOk = mCtx && EVP_DigestInit_ex(mCtx.get(), EVP_sha1(), nullptr) == 1;
    }
    void update(const unsigned char* bytes, std::size_t count) {
        // A failed step leaves mOk false and the later ones are skipped, so callers need to check
        // finish alone.
        mOk = mOk && EVP_DigestUpdate(mCtx.get(), bytes, count) == 1;
    }
    bool finish(unsigned char* out) {
        unsigned int length = 0;
        return mOk && EVP_DigestFinal_ex(mCtx.get(), out, &length) == 1 && length == kCidDigestSize;
    }

private:
    MdCtx mCtx;
    bool mOk = false;
};

// Reads count bytes at offset, retrying short reads; the number read.
std::size_t readAt(int fd, unsigned char* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        // pread takes its own offset, so it does not matter that finding the size moved the file
        // position to the end.
        ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both end the loop; the caller sees a count that is too
        // small.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// For 100000 bytes the blocks start at 0, 33333 and 79520. At the limit of 61440 they start at 0,
// 20480 and 40960 and just cover everything. A size below one block would wrap around in the
// subtraction; callers stay above it through kCidWholeLimit.
constexpr std::uint64_t blockOffset(int block, std::uint64_t size) {
    return block == 0 ? 0 : block == 1 ? size / 3 : size - kCidBlockSize;
}

std::optional<std::string> hexOf(const unsigned char* digest) {
    char text[2 * kCidDigestSize + 1] = {};
    ks_str2hex(digest, kCidDigestSize, text, 2 * kCidDigestSize);
    return std::string(text, 2 * kCidDigestSize);
}

}  // namespace

int ks_calc_file_cid(const char* path, unsigned char* out) {
    if (path == nullptr || path[0] == '\0' || out == nullptr) {
        return -1;
    }
    Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return -1;
    }
    off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        return -1;
    }
    auto size = static_cast<std::uint64_t>(end);
    Sha1 sha;
    if (size < kCidWholeLimit) {
        if (size == 0) {
            return -2;
        }
        std::vector<unsigned char> whole(size);
        // A file that shrank after its size was taken ends up here as a short read.
        if (readAt(fd.get(), whole.data(), whole.size(), 0) != whole.size()) {
            return -4;
        }
        sha.update(whole.data(), whole.size());
    } else {
        std::vector<unsigned char> block(kCidBlockSize);
        for (int i = 0; i < 3; ++i) {
            if (readAt(fd.get(), block.data(), block.size(), blockOffset(i, size)) !=
                block.size()) {
                return -6;
            }
            sha.update(block.data(), block.size());
        }
    }
    return sha.finish(out) ? 0 : -5;
}

int ks_calc_buf_cid(const unsigned char* bytes, std::uint64_t count, unsigned char* out) {
    if (out == nullptr || (bytes == nullptr && count > 0)) {
        return -1;
    }
    Sha1 sha;
    if (count < kCidWholeLimit) {
        sha.update(bytes, count);
    } else {
        for (int i = 0; i < 3; ++i) {
            sha.update(bytes + blockOffset(i, count), kCidBlockSize);
        }
    }
    return sha.finish(out) ? 0 : -5;
}

int ks_str2hex(const unsigned char* bytes, std::size_t count, char* out, std::size_t room) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // A byte is written as a pair or not at all: a room of 5 takes two bytes and leaves the fifth
    // character alone.
    for (std::size_t i = 0; i < count && 2 * i + 2 <= room; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return 0;
}

std::optional<std::string> ks_common::getCidByNSData(std::string_view bytes) {
    unsigned char digest[kCidDigestSize] = {};
    ks_calc_buf_cid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexOf(digest);
}

std::optional<std::string> ks_common::getCidWithFilePath(const std::string& path) {
    unsigned char digest[kCidDigestSize];
    // An empty file has no id here, while getCidByNSData gives empty bytes the SHA-1 of no input.
    if (ks_calc_file_cid(path.c_str(), digest) != 0) {
        return std::nullopt;
    }
    return hexOf(digest);
}
