/*
 * Checks Base64 in both directions, AES encryption and MD5, by fixed examples and by comparison
 * with python3 and openssl, which must therefore be installed. The comparison tests put their
 * input or script into a TempDir file and read the tool's answer through runCommand, so arbitrary
 * bytes need not pass through the shell's command line. The remaining tests fix the rules at the
 * edges: missing padding, foreign characters, text that is too long, and damaged ciphertext.
 */
#include "common/ks_base64.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "common/NSDataEncryption.h"
#include "support/TempDir.h"

using testing_support::runCommand;
using testing_support::TempDir;

namespace {

std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // The bytes are read as unsigned because a negative char would index before the table. 0xab
    // gives 10 and 11, hence "ab".
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace

TEST(Base64Test, EncodingExamples) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "YWJj"},          {"a", "YQ=="},
        {"ab", "YWI="},           {"", ""},
        {"\xff\xff\xbf", "//+/"}, {"\xe8\xae\xbe\xe5\xa4\x87", "6K6+5aSH"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(ks_base64_encode(bytes), text);
        // Room for the longest example, 8 characters, and the closing zero that EXPECT_STREQ
        // relies on.
        char out[16];
        ASSERT_EQ(ks_base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<std::int64_t>(bytes.size()), out),
                  0);
        EXPECT_STREQ(out, text.c_str());
    }
    char out[4] = "xyz";
    // A negative length counts as no input: the call succeeds and overwrites "xyz" with an empty
    // string. A null source or target is an error instead.
    EXPECT_EQ(ks_base64_encode(reinterpret_cast<const unsigned char*>("abc"), -5, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ks_base64_encode(nullptr, 3, out), -1);
    EXPECT_EQ(ks_base64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr), -1);
}

TEST(Base64Test, AgreesWithPythonBothWays) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    // Lengths 0 to 40 cover all three remainders by 3, and so each form of padding.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        inputs.push_back(bytes);
    }
    // 1020 is the longest text of whole groups of four that the decoder takes, as 1024 is refused.
    inputs.push_back(std::string(765, '\xbf'));  // encodes to 1020 characters
    std::ostringstream script;
    script << "import base64, binascii\n";
    for (const auto& in : inputs) {
        script << "print(base64.b64encode(binascii.unhexlify('" << hexOf(in) << "')).decode())\n";
    }
    TempDir dir;
    std::ofstream(dir / "b64.py") << script.str();
    // One Python run encodes all inputs and prints a line for each, in order, so the loop below
    // must read one line per input; an empty input gives an empty line.
    std::istringstream lines(runCommand("python3 " + (dir / "b64.py").string()));
    for (const auto& in : inputs) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(ks_base64_encode(in), expected) << hexOf(in);
        std::string decoded;
        int length = 0;
        ASSERT_EQ(ks_base64_decode(expected.c_str(), decoded, &length), 0);
        EXPECT_EQ(decoded, in);
        // The reported length is one more than the number of decoded bytes.
        EXPECT_EQ(length, static_cast<int>(in.size()) + 1);
    }
}

TEST(Base64Test, DecodingRulesForEveryInputLength) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // "Y" has the value 24, and its six bits moved up by two give the single byte 0x60. In "Y*Jj"
    // the star counts as 0, so 24, 0, 9 and 35 join to 0x60, 0x02 and 0x63.
    const Case cases[] = {
        {"YQ==", "a"},
        {"YQ", "a"},  // padded before decoding
        {"YWI", "ab"},
        {"", ""},
        {"Y", std::string(1, '\x60')},             // a lone character still makes one byte
        {"YQ==YWJj", "aabc"},                      // each group on its own
        {"Y*Jj", std::string("\x60\x02\x63", 3)},  // outside the alphabet counts as 0
        {"////", "\xff\xff\xff"},                  // a closing "/" is kept
        {"6K6+5aSH", "\xe8\xae\xbe\xe5\xa4\x87"},
    };
    for (const Case& c : cases) {
        // Old contents and an impossible length show that both outputs are replaced, not added to,
        // even when the text is empty.
        std::string out = "old";
        int length = -7;
        ASSERT_EQ(ks_base64_decode(c.text, out, &length), 0) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        EXPECT_EQ(length, static_cast<int>(c.bytes.size()) + 1) << c.text;
    }
    std::string out;
    EXPECT_EQ(ks_base64_decode("YWJj", out), 0);  // the length is optional
    EXPECT_EQ(out, "abc");
}

TEST(Base64Test, LongOrMissingTextIsRefusedAndLeavesTheOutputsAlone) {
    std::string out = "kept";
    int length = 42;
    // One "=" fills 1023 characters up to 1024, which is 256 groups or 768 bytes less the one that
    // is padding.
    std::string longest(1023, 'A');
    EXPECT_EQ(ks_base64_decode(longest.c_str(), out, &length), 0);
    EXPECT_EQ(out.size(), 767u);  // 1023 characters: the last group ends in "="
    // Both outputs are set again so that the refused calls can be seen to leave them alone.
    out = "kept";
    length = 42;
    std::string tooLong(1024, 'A');
    EXPECT_EQ(ks_base64_decode(tooLong.c_str(), out, &length), -1);
    EXPECT_EQ(ks_base64_decode(nullptr, out, &length), -1);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(length, 42);
}

TEST(DataEncryptionTest, AesAgreesWithOpensslEnc) {
    TempDir dir;
    // Lengths 0, 1, 16 and 32: nothing, part of a block, and whole blocks, where padding adds a
    // full block of its own.
    const std::string plain[] = {"", "x", std::string(16, 'p'), "a longer text of several blocks!"};
    // The key text's first 16 bytes, zero-filled; longer keys are cut.
    const std::pair<std::string, std::string> keys[] = {
        {"k", "6b000000000000000000000000000000"},
        {"0123456789abcdefIGNORED", "30313233343536373839616263646566"},
    };
    for (const auto& [keyText, keyHex] : keys) {
        for (const std::string& p : plain) {
            // The stream is a temporary and closes here, so openssl finds the complete file.
            std::ofstream(dir / "plain", std::ios::binary) << p;
            int status = -1;
            std::string expected = runCommand(
                "openssl enc -aes-128-ecb -K " + keyHex + " -in '" + (dir / "plain").string() + "'",
                &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(NSDataEncryption::AES128EncryptWithKey(p, keyText), expected);
            // Both pairs of functions are held to the same aes-128-ecb output, so what one
            // encrypts the other can decrypt.
            EXPECT_EQ(NSDataEncryption::AES256EncryptWithKey(p, keyText), expected);
            // Padding adds between 1 and 16 bytes: 0 bytes give 16, 16 give 32, and 32 give 48.
            EXPECT_EQ(expected.size(), (p.size() / 16 + 1) * 16);
            EXPECT_EQ(NSDataEncryption::AES128DecryptWithKey(expected, keyText), p);
            EXPECT_EQ(NSDataEncryption::AES256DecryptWithKey(expected, keyText), p);
        }
    }
}

TEST(DataEncryptionTest, DecryptionFailuresGiveNothing) {
    auto sealed = NSDataEncryption::AES128EncryptWithKey("secret", "key");
    ASSERT_TRUE(sealed);
    // 15 bytes are not a whole block. Empty input is refused as well, since even an empty text
    // encrypts to 16 bytes.
    EXPECT_EQ(NSDataEncryption::AES128DecryptWithKey(sealed->substr(0, 15), "key"), std::nullopt);
    EXPECT_EQ(NSDataEncryption::AES128DecryptWithKey("", "key"), std::nullopt);
    std::string tampered = *sealed;
    // In ECB mode one changed bit scrambles the whole 16-byte block when it is decrypted, and the
    // padding with it. A wrong key shows itself in the same way.
    tampered[15] ^= 1;  // the padding no longer checks out
    EXPECT_EQ(NSDataEncryption::AES128DecryptWithKey(tampered, "key"), std::nullopt);
    EXPECT_EQ(NSDataEncryption::AES128DecryptWithKey(*sealed, "kez"), std::nullopt);
}

TEST(DataEncryptionTest, Md5AndBase64Forms) {
    EXPECT_EQ(NSDataEncryption::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    TempDir dir;
    std::string text = "http://example.invalid/a.jpg?s=320X \xe4\xb8\xad";
    std::ofstream(dir / "t", std::ios::binary) << text;
    // With -r openssl prints the digest before the file name, so the first 32 characters are the
    // hex digest.
    std::string expected = runCommand("openssl dgst -md5 -r '" + (dir / "t").string() + "'");
    EXPECT_EQ(NSDataEncryption::md5Hex(text), expected.substr(0, 32));
    auto raw = NSDataEncryption::md5(text);
    EXPECT_EQ(hexOf(std::string(raw.begin(), raw.end())), expected.substr(0, 32));

    // This form leaves off the closing "=", while base64encode keeps it. ks_base64_decode takes
    // both, since it pads the text before decoding.
    EXPECT_EQ(NSDataEncryption::newStringInBase64FromData("a"), "YQ");
    EXPECT_EQ(NSDataEncryption::newStringInBase64FromData("ab"), "YWI");
    EXPECT_EQ(NSDataEncryption::newStringInBase64FromData(""), "");
    EXPECT_EQ(NSDataEncryption::base64encode("a"), "YQ==");
    EXPECT_EQ(NSDataEncryption::base64encode(""), "");
}
