/*
 * Checks the cloud layer's text, digest, cipher and frame helpers against fixed results and
 * against outside programs: python3, openssl and gzip. Where such a program is the judge, the
 * helper's output is written to a file in a temporary folder, the program reads it back, and its
 * output is compared with the original input. A mistake shared by our encoder and decoder would
 * therefore still show. The frame test joins the parts, since a frame is a gzip member sealed with
 * AES under the MD5 of the session key.
 */
#include "cloud/Util.h"

#include <fstream>

#include <gtest/gtest.h>

#include "cloud/BpXmlBuilder.h"
#include "cloud/loader/BpXmlLoader.h"
#include "common/GzipUtility.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::TempDir;

namespace {

// Two digits a byte, high half first: 0x8b gives digits[8] and digits[11], "8b". The loop variable
// is unsigned because a negative char would index before the start of the table.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The stream is a temporary, closed at the end of the statement, so a command run next finds the
// whole file. Binary mode and the explicit length keep zero bytes and line ends as they are.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Escapes are made per UTF-8 byte with upper-case digits, so one Chinese character becomes three
// of them. A blank becomes %20, not a plus sign.
TEST(UtilTest, UrlEncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain-Text_1.0~", "plain-Text_1.0~"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"中", "%E4%B8%AD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::stringByURLEncoding(c.in), c.out) << c.in;
    }
    EXPECT_EQ(Util::stringByURLEncoding(std::int64_t{-42}), "-42");
}

// Readable text, UTF-8 included, passes unchanged; the separators, the plus and percent signs and
// control characters do not. A percent sign is escaped even where it looks like an escape: "%41"
// must come back as those three characters, not as "A".
TEST(UtilTest, FormValuesEscapeOnlyWhatWouldChangeTheForm) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"walker@example.org", "walker@example.org"},
        {"小明 Nick!*'();:/?#[]$,~", "小明 Nick!*'();:/?#[]$,~"},
        {"a&b=c+d%e", "a%26b%3Dc%2Bd%25e"},
        {std::string("t\t\r\n\x1b\x7f", 6) + std::string(1, '\0'), "t%09%0D%0A%1B%7F%00"},
        {"%41", "%2541"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::formValue(c.in), c.out) << c.in;
    }
}

TEST(UtilTest, PercentDecodingRefusesBadEscapesAndBadUtf8) {
    EXPECT_EQ(Util::decodeFromPercentEscapeString("%E5%B0%8F%E6%98%8E"), "小明");
    EXPECT_EQ(Util::decodeFromPercentEscapeString("a%20b"), "a b");
    // Failure is an empty optional, not a partly decoded text. %E5%B0 lacks the third byte of its
    // character, and the byte FF never occurs in UTF-8.
    EXPECT_FALSE(Util::decodeFromPercentEscapeString("%ZZ"));
    EXPECT_FALSE(Util::decodeFromPercentEscapeString("%E5%B0"));  // cut sequence
    EXPECT_FALSE(Util::decodeFromPercentEscapeString("%FF"));
}

TEST(UtilTest, Md5TextIsLowerCaseHex) {
    EXPECT_EQ(Util::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Util::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(UtilTest, EscapeReplacesEachXmlCharacterOnce) {
    EXPECT_EQ(Util::stringByEscape("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
    EXPECT_EQ(Util::stringByEscape("<"), "&lt;");
    // Text that looks escaped is escaped again, so a reader gets back the five characters that
    // went in. The ampersands the escaping itself adds must stay single, or "<" would end as
    // "&amp;lt;".
    EXPECT_EQ(Util::stringByEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(BpXmlBuilder::stringForEscape("a&b"), "a&amp;b");
    // The result starts with a blank, so attributes can be appended straight after a tag name or
    // one another.
    EXPECT_EQ(BpXmlBuilder::attribute("path", "/x\"y"), " path=\"/x&quot;y\"");
}

// An XML reader (Python's, not ours) gets back exactly the text that went
// into an attribute, tabs and line ends included: written as they are, it
// reads them as blanks.
TEST(UtilTest, EscapedAttributesReadBackExactly) {
    TempDir dir;
    const std::string texts[] = {"/tab\tname",     "two\nlines", "cr\r",
                                 "\r\n&<x>\"'\t ", "照片 a",     ""};
    for (const auto& text : texts) {
        SCOPED_TRACE(hex(text));
        std::ofstream(dir / "doc.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a"
                                       << BpXmlBuilder::attribute("v", text) << "/>\n";
        // Python prints the value as hex without a line end, so line ends and trailing blanks in
        // the value itself survive the trip through the shell and are compared too.
        EXPECT_EQ(runCommand("python3 -c 'import sys, xml.etree.ElementTree as t; "
                             "sys.stdout.write(t.parse(sys.argv[1]).getroot().get(\"v\")"
                             ".encode().hex())' " +
                             (dir / "doc.xml").string()),
                  hex(text));
    }
    EXPECT_EQ(Util::stringByEscape("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
}

// The cipher's lengths, and its bytes against the openssl program.
TEST(UtilTest, AesMatchesOpensslAtEveryPaddingLength) {
    TempDir dir;
    const std::string key = "member-session";
    // The raw MD5 digest of the key text is the AES key.
    const std::string keyHex = Util::md5(key);
    // Padding adds 1 to 16 bytes: 15 grows to 16, a full block of 16 gains a whole block and
    // becomes 32, and 1000 (62 blocks and 8 bytes) becomes 1008.
    struct Case {
        std::size_t in, out;
    } cases[] = {{15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        std::string plain(c.in, 'x');
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // The alphabet's period of 26 does not fit the 16-byte block, so neighbouring blocks
            // differ and swapped ones would be noticed.
            plain[i] = static_cast<char>('a' + i % 26);
        }
        auto sealed = Util::dataByAes(plain, key);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), c.out) << c.in;
        writeFile(dir / "sealed", *sealed);
        int status = -1;
        std::string opened = runCommand(
            "openssl enc -d -aes-128-ecb -K " + keyHex + " -in " + (dir / "sealed").string(),
            &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(opened, plain) << c.in;
        EXPECT_EQ(Util::dataByunAes(*sealed, key), plain);
    }
    // Empty stays empty; no key, a cut block or the wrong key is a failure.
    EXPECT_EQ(Util::dataByAes("", key), "");
    EXPECT_FALSE(Util::dataByAes("abc", ""));
    auto sealed = Util::dataByAes("some text", key);
    EXPECT_FALSE(Util::dataByunAes(sealed->substr(0, 15), key));
    // A wrong key usually fails the padding check, but garbage can end in valid padding by chance,
    // for instance in a byte 01. Either outcome is accepted, as long as the text does not come
    // back.
    auto wrong = Util::dataByunAes(*sealed, "another");
    EXPECT_TRUE(!wrong || *wrong != "some text");
}

// The frame of "abc": one gzip member that gzip itself reads back, sealed
// under the session's key, and opened by openssl and gzip in a pipe.
TEST(UtilTest, FrameOfAbcOpensWithOpensslAndGzip) {
    TempDir dir;
    auto member = GzipUtility::compressDataEx("abc");
    ASSERT_TRUE(member);
    // A gzip member has at least a 10-byte header and an 8-byte trailer. The check also keeps
    // size() - 8 below from wrapping around.
    ASSERT_GE(member->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*member)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*member)[1]), 0x8b);
    // The trailer: CRC-32 of "abc" (0x352441c2) and its length, little-endian.
    EXPECT_EQ(hex(member->substr(member->size() - 8)), "c241243503000000");
    writeFile(dir / "member.gz", *member);
    EXPECT_EQ(runCommand("gzip -dc " + (dir / "member.gz").string()), "abc");

    auto frame = BpXmlLoader::encodeFrame("abc", "k");
    ASSERT_TRUE(frame);
    writeFile(dir / "frame", *frame);
    int status = -1;
    // Openssl undoes the outer layer first, then gzip the inner one, the reverse of how
    // encodeFrame built them. The status of a pipe is that of its last command, here gzip.
    EXPECT_EQ(runCommand("openssl enc -d -aes-128-ecb -K " + Util::md5("k") + " -in " +
                             (dir / "frame").string() + " | gzip -dc",
                         &status),
              "abc");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(BpXmlLoader::decodeFrame(*frame, "k"), "abc");
    EXPECT_FALSE(BpXmlLoader::encodeFrame("abc", ""));
}

TEST(UtilTest, DateFromSeconds) {
    using namespace std::chrono;
    // 86400 is one day after the epoch; a helper that took its argument as milliseconds would give
    // 86.
    EXPECT_EQ(duration_cast<seconds>(Util::initDateWithSeconds(86400).time_since_epoch()).count(),
              86400);
}
