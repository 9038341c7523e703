/*
 * Checks the gzip writer and reader against two outside witnesses, the gzip command and zlib's own
 * gzip framing. Members written by one side must be readable by the other, so a mistake shared by
 * our writer and reader can't hide. The damaged and hand-built members start from a good one with
 * parts changed. decompressDataEx gives the data or nothing, so where the cause matters unzipmem
 * is called directly and its error text compared.
 */
#include "common/GzipUtility.h"

#include <zlib.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "common/zipmem.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::ScopedSettings;
using testing_support::TempDir;

namespace {

std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    // The fixed seed gives the same bytes on each run. They hardly compress, unlike the output of
    // text.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Text that compresses well but not trivially.
std::string text(std::size_t size) {
    std::string s;
    std::mt19937 random(11);
    static const char* words[] = {
        "<File ", "name=\"", "photo", "\" size=\"", "1024", "\"/>\r\n", "\xe7\x94\xb5\xe5\xbd\xb1",
        "cloud",  " "};
    while (s.size() < size) {
        // 9 is the number of words in the table and has to change with it.
        s += words[random() % 9];
    }
    s.resize(size);
    return s;
}

// zlib's own gzip reader (window bits 31), independent of our frame code.
std::optional<std::string> zlibGunzip(const std::string& member) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    int rc;
    do {
        // The input is given once and the output drained a buffer at a time. A member cut short
        // ends in Z_BUF_ERROR when no progress is possible, which stops the loop and becomes
        // nullopt below.
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

std::string zlibGzip(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound leaves room for the whole result, so a single deflate call with Z_FINISH must end
    // the stream.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

const std::string kInputs[] = {"", "abc", text(100000), randomBytes(300000, 5),
                               text(3 * 1024 * 1024 + 17)};

}  // namespace

TEST(GzipTest, MemberOfAbcByteForByte) {
    auto member = GzipUtility::compressDataEx("abc");
    ASSERT_TRUE(member);
    // The time bytes are zero, so equal input gives an equal member. The last eight bytes are the
    // CRC and the input length, 3 here, both low byte first.
    EXPECT_EQ(*member, bytesOf({0x1f, 0x8b, 0x08, 0,    0,    0,    0,    0,    0, 0, 0x4b, 0x4c,
                                0x4a, 0x06, 0x00, 0xc2, 0x41, 0x24, 0x35, 0x03, 0, 0, 0}));
    auto empty = GzipUtility::compressDataEx("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty,
              bytesOf({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GzipTest, OurMembersAreReadByGzipAndByZlib) {
    TempDir dir;
    for (const std::string& input : kInputs) {
        auto member = GzipUtility::compressDataEx(input);
        ASSERT_TRUE(member);
        ASSERT_TRUE(platform::writeFileAtomically(dir / "m.gz", *member));
        int status = -1;
        std::string viaGzip = runCommand("gzip -dc < '" + (dir / "m.gz").string() + "'", &status);
        EXPECT_EQ(status, 0) << input.size();
        // EXPECT_EQ would print both strings on failure, up to megabytes of them; the size in the
        // message names the input instead.
        EXPECT_TRUE(viaGzip == input) << input.size();
        EXPECT_TRUE(zlibGunzip(*member) == input) << input.size();
        EXPECT_TRUE(GzipUtility::decompressDataEx(*member) == input) << input.size();
    }
}

TEST(GzipTest, MembersOfGzipAndZlibAreRead) {
    TempDir dir;
    for (const std::string& input : kInputs) {
        for (int level : {1, 6, 9}) {
            // zlib writes OS 3 and XFL 2 or 4: bytes the reader accepts as they come.
            EXPECT_TRUE(GzipUtility::decompressDataEx(zlibGzip(input, level)) == input)
                << input.size() << " level " << level;
        }
        ASSERT_TRUE(platform::writeFileAtomically(dir / "plain", input));
        for (const char* flags : {"-c", "-9nc"}) {
            std::string member =
                runCommand(std::string("gzip ") + flags + " < '" + (dir / "plain").string() + "'");
            EXPECT_TRUE(GzipUtility::decompressDataEx(member) == input) << input.size() << flags;
        }
    }
}

TEST(GzipTest, DamagedMembersGiveNothing) {
    const std::string input = text(20000);
    const std::string good = *GzipUtility::compressDataEx(input);
    auto changed = [&](std::size_t at, int value) {
        std::string m = good;
        m[at] = static_cast<char>(value);
        return m;
    };
    const std::size_t n = good.size();
    struct Case {
        const char* what;
        std::string member;
        const char* error;
    };
    // A null error means that the member must fail, but not for one fixed reason. Offset 3 holds
    // the flags, the stream starts at 10 and the trailer takes the last eight bytes. Setting the
    // highest length byte to 1 turns 20000 into 20000 + 16777216 = 16797216. 0x07 sets both block
    // type bits, a type that deflate reserves. Cutting three bytes leaves five of the trailer.
    const Case cases[] = {
        {"first byte", changed(0, 0x1e), kGzipNotGzip},
        {"second byte", changed(1, 0x8c), kGzipNotGzip},
        {"method", changed(2, 7), kGzipNotGzip},
        // The name is skipped to its NUL, which lies inside the stream.
        {"file name flag", changed(3, 0x08), nullptr},
        {"reserved flag", changed(3, 0x20), kGzipHeaderFields},
        {"highest reserved flag", changed(3, 0x81), kGzipHeaderFields},
        {"stored CRC", changed(n - 8, good[n - 8] ^ 1), kGzipCrcError},
        {"stored length", changed(n - 1, 1), kGzipLengthError},
        {"stream", changed(12, good[12] ^ 0x40), nullptr},
        {"reserved block type", changed(10, 0x07), kGzipFormatError},
        {"no stream", good.substr(0, 10), kGzipTruncated},
        {"short header", good.substr(0, 7), kGzipTruncated},
        {"no trailer", good.substr(0, n - 8), kGzipTruncated},
        {"half a trailer", good.substr(0, n - 3), kGzipTruncated},
    };
    for (const Case& c : cases) {
        std::string out;
        // The limit of 1 MiB is far above the 20000 bytes of the good member, so an intact stream
        // would not run into it.
        UnzipResult result = unzipmem(c.member, out, 1 << 20);
        EXPECT_FALSE(result.valid()) << c.what;
        if (c.error != nullptr) {
            EXPECT_STREQ(result.error, c.error) << c.what;
        }
        EXPECT_EQ(GzipUtility::decompressDataEx(c.member), std::nullopt) << c.what;
    }
    // Every cut short of the whole member fails.
    for (std::size_t cut = 0; cut < n; ++cut) {
        EXPECT_EQ(GzipUtility::decompressDataEx(good.substr(0, cut)), std::nullopt) << cut;
    }
    // The time, extra-flags and OS bytes may hold anything; bytes after the
    // trailer are not read.
    std::string odd = good;
    // Byte 3 is left alone because the reader acts on its bits, and byte 10 already belongs to the
    // stream.
    for (std::size_t at = 4; at < 10; ++at) {
        odd[at] = static_cast<char>(0xA5);
    }
    EXPECT_TRUE(GzipUtility::decompressDataEx(odd) == input);
    EXPECT_TRUE(GzipUtility::decompressDataEx(good + "trailing") == input);
}

TEST(GzipTest, OptionalHeaderFieldsAreSkipped) {
    const std::string input = text(30000);
    const std::string good = *GzipUtility::compressDataEx(input);
    const std::string stream = good.substr(kGzipHeaderSize);
    // A member of our stream behind a header with the given flags and fields,
    // its header CRC computed when asked for.
    auto member = [&](int flags, const std::string& fields, bool headerCrc = false) {
        std::string m = good.substr(0, kGzipHeaderSize);
        // Asking for the CRC also sets its flag; a caller that passes 0x02 itself gets the flag
        // without the field.
        m[3] = static_cast<char>(flags | (headerCrc ? 0x02 : 0));
        m += fields;
        if (headerCrc) {
            // Has to come after the fields, since the CRC covers them too. The low 16 bits are
            // stored, low byte first.
            uLong crc = crc32(0, reinterpret_cast<const Bytef*>(m.data()), m.size());
            m += bytesOf({static_cast<int>(crc & 0xFF), static_cast<int>((crc >> 8) & 0xFF)});
        }
        return m + stream;
    };
    // A length of 5, low byte first, then that many bytes: two of id, a data length of 1 and one
    // byte of data.
    const std::string extra = bytesOf({5, 0, 'K', 'S', 1, 0, 0});
    // The given lengths count the closing NUL, 14 + 1 here and 12 + 1 below; without it the field
    // would run on into what follows.
    const std::string name("photo list.xml\0", 15);
    const std::string comment("made by hand\0", 13);
    struct Case {
        const char* what;
        std::string member;
    };
    // For every field together the flags are 0x01 + 0x04 + 0x08 + 0x10 = 0x1D, and the CRC adds
    // 0x02. The format fixes the order as extra, name, comment, CRC.
    const Case readable[] = {
        {"text only", member(0x01, "")},
        {"extra field", member(0x04, extra)},
        {"empty extra field", member(0x04, bytesOf({0, 0}))},
        {"file name", member(0x08, name)},
        {"comment", member(0x10, comment)},
        {"header CRC", member(0, "", true)},
        {"every field", member(0x1D, extra + name + comment, true)},
    };
    for (const Case& c : readable) {
        EXPECT_TRUE(GzipUtility::decompressDataEx(c.member) == input) << c.what;
        // zlib's own reader agrees that the hand-made member is sound.
        EXPECT_TRUE(zlibGunzip(c.member) == input) << c.what;
    }
    std::string badCrc = member(0x08, name, true);
    // The header and name take 10 + 15 bytes, so the CRC starts at offset 25; one flipped bit must
    // be noticed.
    badCrc[kGzipHeaderSize + name.size()] ^= 1;
    struct Bad {
        const char* what;
        std::string member;
        const char* error;
    };
    // The first member claims an extra field of 65535 bytes but has 16 - 10 - 2 = 4 left after the
    // length. The name case ends before a NUL turns up.
    const Bad unreadable[] = {
        {"extra longer than the member", member(0x04, bytesOf({0xFF, 0xFF, 1, 2})).substr(0, 16),
         kGzipTruncated},
        {"extra length cut", good.substr(0, kGzipHeaderSize) + "\x01", kGzipTruncated},
        {"name without its end", member(0x08, "").substr(0, kGzipHeaderSize) + "photo",
         kGzipTruncated},
        {"header CRC cut", member(0x02, "").substr(0, kGzipHeaderSize + 1), kGzipTruncated},
        {"header CRC wrong", badCrc, kGzipCrcError},
    };
    for (const Bad& c : unreadable) {
        std::string out;
        UnzipResult result = unzipmem(c.member, out, 1 << 20);
        EXPECT_STREQ(result.error, c.error) << c.what;
        EXPECT_EQ(GzipUtility::decompressDataEx(c.member), std::nullopt) << c.what;
    }
    // gzip itself stores the file's name, and with -N its time, in the header.
    TempDir dir;
    ASSERT_TRUE(platform::writeFileAtomically(dir / "named file.txt", input));
    int status = -1;
    // The file is passed by name and not by redirection, since gzip can't store a name it isn't
    // given. The flag check below makes sure that the field is really there.
    std::string named = runCommand("gzip -Nc '" + (dir / "named file.txt").string() + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(named[3] & 0x08, 0x08);
    EXPECT_TRUE(GzipUtility::decompressDataEx(named) == input);
}

TEST(GzipTest, OutputGrowsUpToTheSettingAndNoFurther) {
    const std::string input = text(5 * 1024 * 1024);  // beyond the old 2 MiB area
    const std::string member = *GzipUtility::compressDataEx(input);
    EXPECT_TRUE(GzipUtility::decompressDataEx(member) == input);
    {
        // A cap equal to the output size is still enough; one byte less refuses the whole member
        // and gives no shortened output. Each block ends its setting before the next one starts.
        ScopedSettings cap([&](platform::Settings& s) { s.codec.gzipMaxOutput = input.size(); });
        EXPECT_TRUE(GzipUtility::decompressDataEx(member) == input);
    }
    {
        ScopedSettings cap(
            [&](platform::Settings& s) { s.codec.gzipMaxOutput = input.size() - 1; });
        EXPECT_EQ(GzipUtility::decompressDataEx(member), std::nullopt);
    }
    // A member of a gigabyte of zeros stops at the cap without inflating it.
    std::string zeros(1 << 20, '\0');
    std::string out;
    // The full output would be 1048576 bytes, 256 times the cap of 4096. On failure out is left
    // empty, without the part inflated so far.
    UnzipResult bomb = unzipmem(*GzipUtility::compressDataEx(zeros), out, 4096);
    EXPECT_STREQ(bomb.error, kGzipTooLarge);
    EXPECT_TRUE(out.empty());
}
