/*
 * Encrypts and decrypts byte strings with AES-128 and turns bytes into base64 text and MD5
 * digests. The text-keyed operations shape their key text into 16 bytes with keyOfText and then
 * call aesEncrypt or aesDecrypt, which also take a raw key directly. Both end in runCipher, whose
 * flag picks the direction and whose empty result on failure reaches the caller unchanged. Nothing
 * is kept between calls, as each run makes its own cipher context.
 */
#include "common/NSDataEncryption.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "common/ks_base64.h"

namespace {

// Lets the unique_ptr release the OpenSSL context on every return from runCipher, early failures
// included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::optional<std::string> runCipher(std::string_view data, const NSDataEncryption::Key& key,
                                     bool encrypt) {
    // OpenSSL counts lengths in int, so longer input is refused before the cast below, with a
    // margin for the padding.
    if (data.size() > INT_MAX - 32) {
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                                  encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // The output never exceeds the input plus one block.
    std::string out(data.size() + 16, '\0');
    auto* at = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    // Final must write where update stopped, hence the offset. Encrypting 16 bytes gives 16 from
    // update and 16 from final, since PKCS#7 adds a full block to aligned input; on decryption
    // final checks and strips that padding.
    if (EVP_CipherUpdate(ctx.get(), at, &written,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), at + written, &last) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace

NSDataEncryption::Key NSDataEncryption::keyOfText(std::string_view key) {
    // Bytes start at zero, so "abc" becomes 61 62 63 and thirteen zeros; text beyond 16 bytes does
    // not affect the key.
    Key bytes{};
    std::copy_n(key.begin(), std::min(key.size(), bytes.size()), bytes.begin());
    return bytes;
}

std::optional<std::string> NSDataEncryption::AES128EncryptWithKey(std::string_view data,
                                                                  std::string_view key) {
    return aesEncrypt(data, keyOfText(key));
}

std::optional<std::string> NSDataEncryption::AES256EncryptWithKey(std::string_view data,
                                                                  std::string_view key) {
    return aesEncrypt(data, keyOfText(key));
}

std::optional<std::string> NSDataEncryption::AES256DecryptWithKey(std::string_view data,
                                                                  std::string_view key) {
    return aesDecrypt(data, keyOfText(key));
}

std::optional<std::string> NSDataEncryption::AES128DecryptWithKey(std::string_view data,
                                                                  std::string_view key) {
    return aesDecrypt(data, keyOfText(key));
}

std::optional<std::string> NSDataEncryption::aesEncrypt(std::string_view data, const Key& key) {
    return runCipher(data, key, true);
}

std::optional<std::string> NSDataEncryption::aesDecrypt(std::string_view data, const Key& key) {
    return runCipher(data, key, false);
}

std::string NSDataEncryption::newStringInBase64FromData(std::string_view data) {
    std::string text = ks_base64_encode(data);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> NSDataEncryption::base64encode(std::string_view text) {
    return ks_base64_encode(text);
}

NSDataEncryption::Md5Digest NSDataEncryption::md5(std::string_view bytes) {
    Md5Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

std::string NSDataEncryption::md5Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : md5(bytes)) {
        // High half first: 0xAF gives "af".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}
