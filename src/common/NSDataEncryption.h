#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Encryption and base64 operations on byte blocks (data objects are byte
// strings here). AES is AES-128 in ECB mode with PKCS#7 padding and no
// initialisation vector.
class NSDataEncryption {
public:
    NSDataEncryption() = delete;

    using Key = std::array<std::uint8_t, 16>;
    using Md5Digest = std::array<std::uint8_t, 16>;

    // The key is the key text's first 16 UTF-8 bytes, zero-filled. The
    // "256" forms use the same 16-byte AES-128 key as the "128" forms.
    static std::optional<std::string> AES128EncryptWithKey(std::string_view data,
                                                           std::string_view key);
    static std::optional<std::string> AES256EncryptWithKey(std::string_view data,
                                                           std::string_view key);
    static std::optional<std::string> AES256DecryptWithKey(std::string_view data,
                                                           std::string_view key);
    static std::optional<std::string> AES128DecryptWithKey(std::string_view data,
                                                           std::string_view key);

    // Base64 of the data without "=" padding.
    static std::string newStringInBase64FromData(std::string_view data);
    // Padded base64 of the text's bytes; the empty text for an empty text.
    static std::optional<std::string> base64encode(std::string_view text);

    // AES with a raw 16-byte key (the cloud frame keys it with an MD5 digest).
    // Nothing when the cipher fails (bad padding or a length that is not a
    // whole number of blocks on decryption).
    static std::optional<std::string> aesEncrypt(std::string_view data, const Key& key);
    static std::optional<std::string> aesDecrypt(std::string_view data, const Key& key);

    // MD5 (RFC 1321) of the bytes, raw and as 32 lower-case hex digits.
    static Md5Digest md5(std::string_view bytes);
    static std::string md5Hex(std::string_view bytes);

    // The key of the text-keyed operations.
    static Key keyOfText(std::string_view key);
};
