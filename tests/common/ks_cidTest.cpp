/*
 * Checks the SHA-1 content id of a file, or of bytes in memory, against digests made by other
 * programs. Temporary files go to a Python script that repeats the sampling rule, or to openssl
 * for a whole-file hash, and the results must agree as upper-case hex. The sizes lie around 61440
 * bytes, where three blocks replace the whole file, and above 2 and 4 GiB, where a narrow integer
 * would lose the size. Further tests pin the failure codes and the bounds of the hex writer.
 */
#include "common/ks_cid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "common/ks_common.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::TempDir;

namespace {

// The sampling rule written independently in Python: the whole file below
// 61440 bytes, else three 20480-byte blocks at 0, size // 3 and size - 20480.
constexpr const char* kReferenceCid = R"(import hashlib, os, sys
for p in sys.argv[1:]:
    s = os.path.getsize(p)
    with open(p, 'rb') as f:
        if s < 61440:
            h = hashlib.sha1(f.read())
        else:
            h = hashlib.sha1()
            for o in (0, s // 3, s - 20480):
                f.seek(o)
                h.update(f.read(20480))
    print(h.hexdigest().upper())
)";

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on each run; the
// low eight bits of a draw make one byte.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

// A sparse file of the size with distinct bytes around each sampled block.
void writeSparse(const std::filesystem::path& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the parts left unwritten read as zeros
    // and a file of several GiB takes little disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::uint64_t at : {std::uint64_t{0}, size / 3 - 7, size - 20480 - 3}) {
        std::string mark = randomBytes(20500, static_cast<unsigned>(at));
        ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(mark.size()));
    }
    ::close(fd);
}

// Runs the script once for the whole list and returns one line per file in the order given, so
// callers pair by index. A path stands between single quotes and must not hold one.
std::vector<std::string> referenceCids(const std::vector<std::filesystem::path>& files) {
    TempDir dir;
    writeFile(dir / "cid.py", kReferenceCid);
    std::string command = "python3 " + (dir / "cid.py").string();
    for (const auto& f : files) {
        command += " '" + f.string() + "'";
    }
    int status = -1;
    std::string out = runCommand(command, &status);
    // EXPECT, because ASSERT_* cannot be used in a function that returns a value; callers
    // therefore compare the number of lines with the number of files before they index.
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(ContentIdTest, MatchesAnIndependentSamplingOfTheSameFile) {
    TempDir dir;
    // 61439 is the last size hashed whole and 61440 the first one sampled. At 100000 the blocks
    // start at 0, 33333 and 79520, with gaps between them that take no part.
    const std::uint64_t sizes[] = {1, 20480, 61439, 61440, 61441, 100000, 3 * 1024 * 1024 + 5};
    std::vector<std::filesystem::path> files;
    std::vector<std::string> contents;
    for (std::uint64_t size : sizes) {
        files.push_back(dir / ("f" + std::to_string(size)));
        contents.push_back(randomBytes(size, static_cast<unsigned>(size)));
        writeFile(files.back(), contents.back());
    }
    auto expected = referenceCids(files);
    ASSERT_EQ(expected.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(ks_common::getCidWithFilePath(files[i]), expected[i]) << sizes[i];
        EXPECT_EQ(ks_common::getCidByNSData(contents[i]), expected[i]) << sizes[i];
    }
}

TEST(ContentIdTest, BlockRuleAtTheWholeFileLimit) {
    TempDir dir;
    // 61440 bytes: three adjacent blocks cover the file, as a whole-file hash.
    std::string exact = randomBytes(61440, 1);
    writeFile(dir / "exact", exact);
    // With -r openssl prints the digest before the file name, so the first 40 characters are the
    // SHA-1, in lower case.
    std::string whole = runCommand("openssl dgst -sha1 -r '" + (dir / "exact").string() + "'");
    std::string wholeUpper = whole.substr(0, 40);
    for (char& c : wholeUpper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(ks_common::getCidWithFilePath(dir / "exact"), wholeUpper);

    // 61441 bytes: the blocks sit at 0, 20480 and 40961, so the byte at 40960
    // takes no part; 61439 bytes are hashed whole, so every byte counts.
    std::string longer = randomBytes(61441, 2);
    std::string longerChanged = longer;
    longerChanged[40960] ^= 0x5A;
    EXPECT_EQ(ks_common::getCidByNSData(longer), ks_common::getCidByNSData(longerChanged));
    longerChanged[40961] ^= 0x5A;
    EXPECT_NE(ks_common::getCidByNSData(longer), ks_common::getCidByNSData(longerChanged));

    std::string shorter = randomBytes(61439, 3);
    std::string shorterChanged = shorter;
    shorterChanged[40960] ^= 0x5A;
    EXPECT_NE(ks_common::getCidByNSData(shorter), ks_common::getCidByNSData(shorterChanged));
}

TEST(ContentIdTest, FilesOfTwoAndFourGibibytesAndMoreAreSampledAtTheirTrueSize) {
    TempDir dir;
    // The first size overflows a signed 32-bit integer and the second an unsigned one: cut to 32
    // bits it would pass for 1 GiB and 777 bytes, and the later blocks would be read elsewhere.
    const std::uint64_t sizes[] = {(1ull << 31) + 12345, (1ull << 32) + (1ull << 30) + 777};
    std::vector<std::filesystem::path> files;
    for (std::uint64_t size : sizes) {
        files.push_back(dir / ("sparse" + std::to_string(size)));
        writeSparse(files.back(), size);
    }
    auto expected = referenceCids(files);
    ASSERT_EQ(expected.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        unsigned char digest[20];
        EXPECT_EQ(ks_calc_file_cid(files[i].c_str(), digest), 0);
        EXPECT_EQ(ks_common::getCidWithFilePath(files[i]), expected[i]) << sizes[i];
    }
}

TEST(ContentIdTest, FailureCodes) {
    TempDir dir;
    writeFile(dir / "empty", "");
    unsigned char digest[20];
    // An empty file gives -2, a missing one or a bad argument -1; getCidWithFilePath turns both
    // codes into no value.
    EXPECT_EQ(ks_calc_file_cid((dir / "empty").c_str(), digest), -2);
    EXPECT_EQ(ks_common::getCidWithFilePath(dir / "empty"), std::nullopt);
    EXPECT_EQ(ks_calc_file_cid((dir / "missing").c_str(), digest), -1);
    EXPECT_EQ(ks_common::getCidWithFilePath(dir / "missing"), std::nullopt);
    EXPECT_EQ(ks_calc_file_cid("", digest), -1);
    EXPECT_EQ(ks_calc_file_cid(nullptr, digest), -1);
    // The file is empty, yet the answer is -1 and not -2: the missing digest buffer takes
    // precedence.
    EXPECT_EQ(ks_calc_file_cid((dir / "empty").c_str(), nullptr), -1);
    // Bytes in memory have no failure of their own: no bytes is the SHA-1 of nothing.
    EXPECT_EQ(ks_common::getCidByNSData(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(ContentIdTest, HexIsUpperCaseAndStaysWithinItsRoom) {
    const unsigned char bytes[] = {0xAB, 0x01, 0xF0};
    char out[8];
    // The filler shows how far ks_str2hex wrote: with room for 6 the seventh character is still
    // '#', so no terminating NUL is added.
    std::memset(out, '#', sizeof out);
    ks_str2hex(bytes, 3, out, 6);
    EXPECT_EQ(std::string(out, 7), "AB01F0#");
    std::memset(out, '#', sizeof out);
    ks_str2hex(bytes, 3, out, 5);  // an odd room: only whole bytes
    EXPECT_EQ(std::string(out, 6), "AB01##");
    std::string cid = *ks_common::getCidByNSData("abc");
    EXPECT_EQ(cid.size(), 40u);
    EXPECT_EQ(cid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cid;
}
