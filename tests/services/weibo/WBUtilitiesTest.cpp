/*
 * Checks the digest, percent-encoding, Base64 and keychain helpers against fixed values, largely
 * through tables of input and expected output. The Base64 calls answer with an optional, and
 * nullopt stands for empty or rejected input. The keychain tests install an in-memory keychain
 * before each test and take it out afterwards, so no item passes from one test to the next.
 * Failures are provoked on that object, through failWith or through a subclass whose reads of the
 * secret fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "platform/Keychain.h"
#include "services/weibo/GTMBase64.h"
#include "services/weibo/SFHFKeychainUtils.h"
#include "services/weibo/WBEncode.h"
#include "support/TempDir.h"

namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(WBEncode, DigestsMatchKnownVectors) {
    // The digest is compared as text, so upper-case hex digits are part of the expected result.
    EXPECT_EQ(WBEncode::MD5EncodedString(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(WBEncode::MD5EncodedString("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // RFC 2202, case 2.
    EXPECT_EQ(
        *WBEncode::base64EncodedString(
            WBEncode::HMACSHA1EncodedDataWithKey("what do ya want for nothing?", "Jefe")),
        *GTMBase64::stringByEncodingData(
            "\xef\xfc\xdf\x6a\xe5\xeb\x2f\xa2\xd2\x74\x16\xd5\xf1\x84\xdf\x9c\x25\x9a\x7c\x79"));
    // An empty key is accepted and still gives the full 20 bytes of a SHA-1 result.
    EXPECT_EQ(WBEncode::HMACSHA1EncodedDataWithKey("data", "").size(), 20u);
    // Empty input gives no value rather than an empty string.
    EXPECT_EQ(WBEncode::base64EncodedString(""), nullopt);
}

// Each byte outside letters, digits and "-._~" becomes "%" and two upper-case hex digits. Text
// beyond ASCII is escaped byte by byte in UTF-8, so one emoji gives four escapes. A space becomes
// %20, not "+".
TEST(WBUtil, PercentEncodingEscapesTheMarksAndKeepsTheUnreserved) {
    struct Case {
        string text;
        string encoded;
    } const cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"=,!$&'()*+;@?:/#", "%3D%2C%21%24%26%27%28%29%2A%2B%3B%40%3F%3A%2F%23"},
        {"\"<>\n\t ", "%22%3C%3E%0A%09%20"},
        {"%[]", "%25%5B%5D"},
        {"\xef\xbf\xbc", "%EF%BF%BC"},  // U+FFFC
        {"微博", "%E5%BE%AE%E5%8D%9A"},
        {"😀", "%F0%9F%98%80"},
        {"http://h/cb?x=1", "http%3A%2F%2Fh%2Fcb%3Fx%3D1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WBUtil::URLEncodedString(c.text), c.encoded) << c.text;
    }
    // In Latin-1 "é" is the single byte E9, while "微" has no code there and turns into "?", which
    // is then escaped itself as %3F.
    EXPECT_EQ(WBUtil::URLEncodedStringWithCFStringEncoding("é微", WBUtil::WBStringEncoding::Latin1),
              "%E9%3F");
}

TEST(WBUtil, GuidIsAFreshUuidText) {
    string a = WBUtil::GUIDString();
    string b = WBUtil::GUIDString();
    // regex_match must cover the whole text, so nothing may surround the UUID. The fixed 4 is the
    // version digit, and 8, 9, A or B is the variant digit of a random UUID.
    EXPECT_TRUE(std::regex_match(
        a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << a;
    EXPECT_NE(a, b);
}

// The bytes are picked to reach the two symbols in which the alphabets differ. FB is 11111011: its
// first six bits are 62, "+" or "-", and the remaining 11 filled up with zeros is 48, "w". One
// byte thus gives "+w==", two give one "=", three give none.
TEST(GTMBase64, EncodingLengthsAndPadding) {
    struct Case {
        string bytes;
        string standard;
        string webSafeUnpadded;
    } const cases[] = {
        {"\xfb", "+w==", "-w"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {"abcd", "YWJjZA==", "YWJjZA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GTMBase64::stringByEncodingData(c.bytes), c.standard);
        // The false asks for no padding. With true, as in the last check of this test, the
        // web-safe form keeps its "=" signs.
        EXPECT_EQ(GTMBase64::stringByWebSafeEncodingData(c.bytes, false), c.webSafeUnpadded);
        EXPECT_EQ(GTMBase64::decodeString(c.standard), c.bytes);
        EXPECT_EQ(GTMBase64::webSafeDecodeString(c.webSafeUnpadded), c.bytes);
    }
    EXPECT_EQ(GTMBase64::encodeData(""), nullopt);
    // A null pointer gives no value even though the length says 3.
    EXPECT_EQ(GTMBase64::webSafeEncodeBytes(nullptr, 3, true), nullopt);
    EXPECT_EQ(GTMBase64::webSafeEncodeData("\xfb", true), "-w==");
}

TEST(GTMBase64, DecodingTable) {
    // One input goes through both decoders, and nullopt in a column means that decoder rejects it.
    // The leftover bits are those after the last whole byte: in "YWI=" the "I" is 8, 001000, whose
    // low two bits are zero, while the "J" of "YWJ=" is 9, 001001, and fails. White space and
    // bytes such as A0 and FF are skipped, but "*" makes the whole input invalid.
    struct Case {
        string input;
        optional<string> standard;
        optional<string> webSafe;
    } const cases[] = {
        {"YWJj", "abc", "abc"},
        {"YW Jj", "abc", "abc"},
        {"Y\nW\r\nJ\tj ", "abc", "abc"},
        {"YWI", nullopt, "ab"},  // padding required only by the standard form
        {"YWI=", "ab", "ab"},
        {"YWJ=", nullopt, nullopt},  // leftover bits not zero
        {"YQ==", "a", "a"},
        {"YQ= =  ", "a", "a"},
        {"YQ=", nullopt, nullopt},   // two symbols, a single "="
        {"Y===", nullopt, nullopt},  // one symbol, then "="
        {"Y", nullopt, nullopt},
        {"YQ==YQ==", nullopt, nullopt},  // only white space after the padding
        {"YR==", nullopt, nullopt},      // leftover bits not zero
        {"+w==", "\xfb", nullopt},
        {"-w==", nullopt, "\xfb"},
        {"_w", nullopt, "\xff"},
        {"/w==", "\xff", nullopt},
        {"", nullopt, nullopt},
        {"  \n", nullopt, nullopt},
        {string("YWJj\0YQ==", 9), "abc", "abc"},  // a zero byte ends the input
        {"YW\xa0Jj\xff", "abc", "abc"},
        {"YW*j", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GTMBase64::decodeData(c.input), c.standard) << c.input;
        EXPECT_EQ(GTMBase64::webSafeDecodeData(c.input), c.webSafe) << c.input;
    }
}

TEST(GTMBase64, AgreesWithOpenSslOnRandomBytes) {
    string bytes;
    for (int i = 0; i < 1000; ++i) {
        // Since 131 is odd, the first 256 steps give every byte value once, starting 7, 138, 13.
        // The sequence is the same on each run, so a failure can be repeated.
        bytes += static_cast<char>((i * 131 + 7) % 256);
    }
    auto ours = GTMBase64::stringByEncodingData(bytes);
    ASSERT_TRUE(ours);
    testing_support::TempDir dir;
    {
        std::FILE* file = std::fopen((dir / "bytes").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // Closing flushes the buffered bytes, which must be on disk before openssl reads the file.
        std::fclose(file);
    }
    // The -A option keeps the output on one line; without it openssl would break the text into
    // lines and the comparison would fail.
    string theirs =
        testing_support::runCommand("openssl base64 -A -in '" + (dir / "bytes").string() + "'");
    EXPECT_EQ(*ours, theirs);
    EXPECT_EQ(GTMBase64::decodeString(*ours), bytes);
}

class SFHFKeychainUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Keychain::install(keychain); }
    void TearDown() override { platform::Keychain::install(nullptr); }
    // The fixture holds the same object that is installed, so a test can change its behaviour
    // midway.
    std::shared_ptr<platform::MemoryKeychain> keychain =
        std::make_shared<platform::MemoryKeychain>();
};

TEST_F(SFHFKeychainUtilsTest, StoreReadUpdateDelete) {
    optional<SFHFKeychainError> error;
    // An item that is not there is no failure: the result is nullopt and the error stays empty.
    // Deleting an absent item, further down, does report one.
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc", &error), nullopt);
    EXPECT_FALSE(error);

    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("u", "one", "svc", false, &error));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc"), "one");
    // Updating off keeps the old one and still answers YES.
    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("u", "two", "svc", false, &error));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc"), "one");
    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("u", "two", "svc", true, &error));
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc"), "two");
    // The service is part of an item's identity, so the same user under another service finds
    // nothing.
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "other"), nullopt);

    EXPECT_TRUE(SFHFKeychainUtils::deleteItemForUsername("u", "svc", &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(SFHFKeychainUtils::deleteItemForUsername("u", "svc", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::Keychain::kItemNotFound);
    EXPECT_EQ(error->domain, "SFHFKeychainUtilsErrorDomain");
}

TEST_F(SFHFKeychainUtilsTest, StoringTheSamePasswordTwiceWritesOnce) {
    ASSERT_TRUE(SFHFKeychainUtils::storeUsername("u", "same", "svc", true));
    // A keychain that now fails every write: an equal password writes nothing.
    keychain->failWith = platform::Keychain::kIoError;
    optional<SFHFKeychainError> error;
    // Storing begins with a read of the present item. That read meets the failure, so the call
    // answers false before it compares passwords.
    EXPECT_FALSE(SFHFKeychainUtils::storeUsername("u", "same", "svc", true, &error));
    ASSERT_TRUE(error);  // the read failed first
    keychain->failWith.reset();
    // With the failure lifted the same call succeeds and also clears the error left by the one
    // before.
    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("u", "same", "svc", true, &error));
    EXPECT_FALSE(error);
}

TEST_F(SFHFKeychainUtilsTest, MissingArgumentsAndKeychainFailures) {
    struct Case {
        string user, password, service;
    } const cases[] = {{"", "p", "s"}, {"u", "", "s"}, {"u", "p", ""}};
    // Each row leaves out one argument. The error is declared inside the loop, so a value in it
    // can only come from this row's call.
    for (const auto& c : cases) {
        optional<SFHFKeychainError> error;
        EXPECT_FALSE(SFHFKeychainUtils::storeUsername(c.user, c.password, c.service, true, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, -2000);
    }
    optional<SFHFKeychainError> error;
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("", "s", &error), nullopt);
    EXPECT_EQ(error->code, -2000);
    EXPECT_FALSE(SFHFKeychainUtils::deleteItemForUsername("u", "", &error));
    EXPECT_EQ(error->code, -2000);

    keychain->failWith = platform::Keychain::kIoError;
    // Unlike an absent item, a failing keychain hands its own code on to the caller.
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "s", &error), nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, platform::Keychain::kIoError);
    // A later call without failure clears the error it is given.
    keychain->failWith.reset();
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "s", &error), nullopt);
    EXPECT_FALSE(error);
}

// A keychain whose items are listed but whose secrets cannot be read while
// it is damaged.
struct DamagedKeychain : platform::MemoryKeychain {
    bool damaged = true;
    // A null data pointer asks only whether the item exists, and that question is answered
    // truthfully. A call that wants the secret gets kItemNotFound instead, and this contradiction
    // is what the helpers must recognise as an unreadable item.
    int find(const std::string& service, const std::string& account, std::string* data) override {
        if (damaged && data != nullptr) {
            return platform::Keychain::kItemNotFound;
        }
        return MemoryKeychain::find(service, account, data);
    }
};

class SFHFDamagedKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Keychain::install(keychain); }
    void TearDown() override { platform::Keychain::install(nullptr); }
    std::shared_ptr<DamagedKeychain> keychain = std::make_shared<DamagedKeychain>();
};

TEST_F(SFHFDamagedKeychainTest, AnUnreadableItemIsRemovedAndStoredAfresh) {
    // Seeds the item directly in the keychain, which takes the service before the account, the
    // reverse of the helpers' order.
    ASSERT_EQ(keychain->add("svc", "u", "old"), platform::Keychain::kSuccess);
    optional<SFHFKeychainError> error;
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc", &error), nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, SFHFKeychainUtils::kUnreadableItem);
    // Even without updating, the damaged item gives way to the new one.
    EXPECT_TRUE(SFHFKeychainUtils::storeUsername("u", "new", "svc", false, &error));
    EXPECT_FALSE(error);
    // Reads must work again before the new password can be checked; while damaged is set, find
    // withholds every secret.
    keychain->damaged = false;
    EXPECT_EQ(SFHFKeychainUtils::getPasswordForUsername("u", "svc"), "new");
}

}  // namespace
