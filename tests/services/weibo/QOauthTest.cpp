/*
 * Checks OAuth 1.0 request signing from the bottom up: percent-encoding, query parsing and URL
 * clean-up first, then the signature and the finished query. Signatures are compared with a
 * published example and with HMAC-SHA1 computed by openssl and Python, so the code is not measured
 * against its own digest. The nonce and timestamp are process-wide in QOauth; tests that compare
 * whole queries pin them through the fixture, and the last test draws live ones.
 */
#include "services/weibo/QOauth.h"

#include <gtest/gtest.h>

#include <set>

#include "services/weibo/QOAEncoding.h"
#include "support/TempDir.h"

namespace {

// Percent-encoding, query reading and URL making as the wire needs them.
TEST(QOAEncoding, EncodesAllButTheUnreservedSet) {
    // Encoding works on UTF-8 bytes, so one Chinese character becomes three escapes. Each row is
    // also decoded again and must give back the text.
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a&b=c+d/e", "a%26b%3Dc%2Bd%2Fe"},
        {"~-._AZaz09", "~-._AZaz09"},
        {"中", "%E4%B8%AD"},
        {"!*'();:@$,?%#[] ", "%21%2A%27%28%29%3B%3A%40%24%2C%3F%25%23%5B%5D%20"},
        {"\"<>\\\n", "%22%3C%3E%5C%0A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QOAEncoding::URLEncodedString(c.text), c.encoded) << c.text;
        EXPECT_EQ(QOAEncoding::URLDecodedString(c.encoded).value_or("<none>"), c.text);
    }
    // A plus sign stays a plus sign: this decoding is not the form kind, where it would mean a
    // space.
    EXPECT_EQ(QOAEncoding::URLDecodedString("a+b").value_or(""), "a+b");
    EXPECT_FALSE(QOAEncoding::URLDecodedString("%E4%B8").has_value());  // not UTF-8
    // An escape needs two hex digits; a cut one fails the whole text instead of passing through.
    EXPECT_FALSE(QOAEncoding::URLDecodedString("%4").has_value());
}

TEST(QAdditions, ParsesQueryPairsSkippingBrokenOnes) {
    // Dropped here are "bare" (no equals sign), "a=b=c" (two of them) and "bad=%ZZ" (undecodable).
    // The later x wins, names stay undecoded as %41 shows, and an empty value is kept.
    auto pairs = QAdditions::parseURLQueryString(
        "oauth_token=abc&bare&a=b=c&name=%E4%B8%AD&bad=%ZZ&x=1&x=2&%41=raw&empty=");
    QParameters expected{
        {"oauth_token", "abc"}, {"name", "中"}, {"x", "2"}, {"%41", "raw"}, {"empty", ""}};
    EXPECT_EQ(pairs, expected);
    EXPECT_TRUE(QAdditions::parseURLQueryString("").empty());
}

TEST(QAdditions, SmartUrlTrimsAndAcceptsOnlyHttp) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: no URL
    } cases[] = {
        {"  open.t.example/cgi-bin \n", "http://open.t.example/cgi-bin"},
        {"HTTPS://Open.Example/x", "HTTPS://Open.Example/x"},
        {"http://a.example", "http://a.example"},
        {"file:///etc/passwd", nullptr},
        {"ftp://a.example", nullptr},
        {"   ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto url = QAdditions::smartURLForString(c.text);
        if (c.url == nullptr) {
            EXPECT_FALSE(url.has_value()) << c.text;
        } else {
            EXPECT_EQ(url.value_or("<none>"), c.url) << c.text;
        }
    }
}

// Pins nonce and time so that two separate signings give the same text. The values outlive a
// single test, so TearDown hands both back to the live generators; otherwise the nonce range test
// would see one repeated value.
class QOauthFixed : public ::testing::Test {
protected:
    void SetUp() override { QOauth::setFixedNonceAndTime("4572616", "1700000000"); }
    void TearDown() override { QOauth::setFixedNonceAndTime(std::nullopt, std::nullopt); }
};

// The example request of RFC 5849 section 1.2 and its published signature.
TEST(QOauth, SignsTheRfcExample) {
    QParameters parameters{{"file", "vacation.jpg"},
                           {"size", "original"},
                           {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                           {"oauth_token", "nnpp935s01sl7vtp"},
                           {"oauth_signature_method", "HMAC-SHA1"},
                           {"oauth_timestamp", "1191242096"},
                           {"oauth_nonce", "kllo9940pd9333jh"},
                           {"oauth_version", "1.0"}};
    std::string url;
    std::string normalized;
    // url and normalized are filled by the call. The signature comes back as plain base64;
    // percent-encoding it is left to the step that builds the query.
    auto signature = QOauth::generateSignatureWithUrl(
        "http://photos.example.net/photos", "kd94hf93k423kf44", std::string("pfkkdhi9sl3r4s00"),
        "GET", parameters, url, normalized);
    EXPECT_EQ(signature, "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    EXPECT_EQ(url, "http://photos.example.net/photos");
}

TEST_F(QOauthFixed, SignatureMatchesOpensslUnderTheEncodedKey) {
    // Secrets holding characters that encoding changes show the key is made
    // of the encoded texts.
    std::string consumerSecret = "c/s+1&";
    std::string tokenSecret = "t s~";
    // The temporary parameter set lives until the end of this full expression, so the raw pointer
    // is good for the call but must not be kept beyond it.
    auto signedRequest = QOauth::getOauthUrl(
        "http://127.0.0.1:8080/api/t/add", "POST", "604718293", consumerSecret, std::string("tok"),
        tokenSecret, std::nullopt, std::nullopt,
        std::make_unique<QParameters>(QParameters{{"content", "早上好 & =/+"}}).get());
    std::string normalized;
    std::string url;
    // These are the pairs getOauthUrl must have added by itself to the caller's content. Leaving
    // one out would change the base string and so the digest.
    QParameters all{{"content", "早上好 & =/+"},
                    {"oauth_nonce", "4572616"},
                    {"oauth_timestamp", "1700000000"},
                    {"oauth_version", "1.0"},
                    {"oauth_signature_method", "HMAC-SHA1"},
                    {"oauth_consumer_key", "604718293"},
                    {"oauth_token", "tok"}};
    std::string base = QOauth::generateSignatureBaseWithUrl("http://127.0.0.1:8080/api/t/add",
                                                            "POST", all, url, normalized);
    // Values are encoded twice, once as parameters and once as part of the base string: a space
    // goes to %20 and then to %2520.
    EXPECT_EQ(base,
              "POST&http%3A%2F%2F127.0.0.1%3A8080%2Fapi%2Ft%2Fadd&content%3D%25E6%2597%25A9%25E4%"
              "25B8%258A%25E5%25A5%25BD%2520%2526%2520%253D%252F%252B%26oauth_consumer_key%"
              "3D604718293%26oauth_nonce%3D4572616%26oauth_signature_method%3DHMAC-SHA1%26oauth_"
              "timestamp%3D1700000000%26oauth_token%3Dtok%26oauth_version%3D1.0");
    testing_support::TempDir dir;
    // Each secret is encoded before joining, so the one bare ampersand is the separator: the one
    // inside the consumer secret has become %26.
    std::string key = "c%2Fs%2B1%26&t%20s~";
    // The base string is percent-encoded and holds no single quote, so it can stand quoted in the
    // shell. printf '%s' adds no newline, which would otherwise be hashed too.
    std::string command =
        "printf '%s' '" + base + "' | openssl dgst -sha1 -hmac '" + key + "' -binary | base64";
    std::string expected = testing_support::runCommand(command);
    while (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    // Empty output means the command failed, and a comparison with it would say nothing about
    // signing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(signedRequest.url, "http://127.0.0.1:8080/api/t/add");
    EXPECT_EQ(signedRequest.query,
              normalized + "&oauth_signature=" + QOAEncoding::URLEncodedString(expected));
}

TEST_F(QOauthFixed, KeyWithoutTokenSecretEndsInOneAmpersand) {
    auto signedRequest = QOauth::getOauthUrl(
        "https://open.example/cgi-bin/request_token", "GET", "604718293", "se/cret", std::nullopt,
        std::nullopt, std::nullopt, std::string("http://back.example/cb?x=1"), nullptr);
    std::string url;
    std::string normalized;
    QParameters all{{"oauth_nonce", "4572616"},
                    {"oauth_timestamp", "1700000000"},
                    {"oauth_version", "1.0"},
                    {"oauth_signature_method", "HMAC-SHA1"},
                    {"oauth_consumer_key", "604718293"},
                    {"oauth_callback", "http://back.example/cb?x=1"}};
    std::string base = QOauth::generateSignatureBaseWithUrl(
        "https://open.example/cgi-bin/request_token", "GET", all, url, normalized);
    // Without a token secret the key still ends in the separator, here 'se%2Fcret&'. Dropping the
    // ampersand would give another digest.
    std::string expected = testing_support::runCommand(
        "/usr/bin/python3 -c 'import base64,hashlib,hmac,sys; "
        "print(base64.b64encode(hmac.new(sys.argv[1].encode(), sys.argv[2].encode(), "
        "hashlib.sha1).digest()).decode())' 'se%2Fcret&' '" +
        base + "'");
    // If the output is nothing but newlines, find_last_not_of gives npos, and npos + 1 is 0, so
    // the whole string is erased.
    expected.erase(expected.find_last_not_of('\n') + 1);
    EXPECT_EQ(signedRequest.query,
              normalized + "&oauth_signature=" + QOAEncoding::URLEncodedString(expected));
    EXPECT_NE(signedRequest.query.find("oauth_callback=http%3A%2F%2Fback.example%2Fcb%3Fx%3D1"),
              std::string::npos);
    // A request without a token must leave the parameter out altogether, not send it empty.
    EXPECT_EQ(signedRequest.query.find("oauth_token="), std::string::npos);
}

TEST_F(QOauthFixed, ParametersGoInNameOrderAndTheSignatureLast) {
    QParameters parameters{{"zeta", "1"}, {"Zeta", "2"}, {"alpha", "3"}, {"oauth_verifierx", "4"}};
    auto signedRequest =
        QOauth::getOauthUrl("http://h.example:81/p?q=1#f", "GET", "k", "s", std::string("t"),
                            std::string("ts"), std::string("v"), std::nullopt, &parameters);
    // The query and fragment are cut from the address, while the port 81 stays.
    EXPECT_EQ(signedRequest.url, "http://h.example:81/p");
    std::string query = signedRequest.query;
    std::size_t cut = query.rfind("&oauth_signature=");
    ASSERT_NE(cut, std::string::npos);
    // Order is by bytes, so "Zeta" comes before "alpha" and "zeta" last. A name that is a prefix
    // of another goes first: oauth_verifier before oauth_verifierx.
    EXPECT_EQ(query.substr(0, cut),
              "Zeta=2&alpha=3&oauth_consumer_key=k&oauth_nonce=4572616&oauth_signature_method="
              "HMAC-SHA1&oauth_timestamp=1700000000&oauth_token=t&oauth_verifier=v&oauth_"
              "verifierx=4&oauth_version=1.0&zeta=1");
    // Equal names would be ordered by their values.
    EXPECT_TRUE(QOauth::SortParameter({"a", "1"}, {"a", "2"}));
    // The name decides before the value: "b" is not before "a" although its value is smaller.
    EXPECT_FALSE(QOauth::SortParameter({"b", "1"}, {"a", "2"}));
    EXPECT_TRUE(QOauth::SortParameter({"Z", "9"}, {"a", "0"}));
}

TEST(QOauth, NormalisedUrlKeepsOnlyAnExplicitPort) {
    EXPECT_EQ(QOauth::normalizedUrlOf("http://h.example/a/b?c=d"), "http://h.example/a/b");
    EXPECT_EQ(QOauth::normalizedUrlOf("https://h.example:443/a"), "https://h.example:443/a");
    // An address without a path is signed with "/" as its path.
    EXPECT_EQ(QOauth::normalizedUrlOf("http://h.example"), "http://h.example/");
    EXPECT_EQ(QOauth::normalizedUrlOf("not a url"), "");
    // An endpoint that is no http URL signs to no address, and so is never sent.
    EXPECT_EQ(QOauth::getOauthUrl("file:///etc/passwd", "GET", "k", "s", std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, nullptr)
                  .url,
              "");
}

TEST(QOauth, NonceStaysInItsRangeAndTimeIsWholeSeconds) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string nonce = QOauth::generateNonce();
        // A leading zero would pass the numeric range check below, so it is ruled out on the text.
        ASSERT_NE(nonce.front(), '0');
        long value = std::stol(nonce);
        ASSERT_GE(value, 123400);
        // The upper bound is exclusive: 123400 + 9876599 = 9999999, so the largest nonce is
        // 9999998.
        ASSERT_LT(value, 123400 + 9876599);
        seen.insert(nonce);
    }
    // With nearly ten million values, 2000 draws should hardly repeat; the bound leaves wide room
    // for chance.
    EXPECT_GT(seen.size(), 1900u);
    std::string time = QOauth::generateTimeStamp();
    // Ten digits means seconds; milliseconds would have thirteen.
    EXPECT_EQ(time.size(), 10u);
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
