#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Base64 after RFC 4648, with the standard alphabet and the URL-safe one
// ("-" and "_" for "+" and "/"). Bytes and texts are both std::string.
// Every operation answers nothing (never an empty result) for empty input
// and for any decoding failure; a decode never gives a partial result.
class GTMBase64 {
public:
    static std::optional<std::string> encodeData(std::string_view data);
    static std::optional<std::string> encodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> stringByEncodingData(std::string_view data);
    static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);
    // Padding is required.
    static std::optional<std::string> decodeData(std::string_view data);
    static std::optional<std::string> decodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> decodeString(std::string_view string);

    static std::optional<std::string> webSafeEncodeData(std::string_view data, bool padded);
    static std::optional<std::string> webSafeEncodeBytes(const void* bytes, std::size_t length,
                                                         bool padded);
    static std::optional<std::string> stringByWebSafeEncodingData(std::string_view data,
                                                                  bool padded);
    static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes,
                                                                   std::size_t length, bool padded);
    // Padding is optional.
    static std::optional<std::string> webSafeDecodeData(std::string_view data);
    static std::optional<std::string> webSafeDecodeBytes(const void* bytes, std::size_t length);
    static std::optional<std::string> webSafeDecodeString(std::string_view string);

private:
    enum class Charset { Standard, WebSafe };

    static std::optional<std::string> baseEncode(std::string_view src, Charset charset,
                                                 bool padded);
    static std::optional<std::string> baseDecode(std::string_view src, Charset charset,
                                                 bool requirePadding);
    // The codec loops: the number of bytes written to dest, 0 for failure.
    static std::size_t baseEncode(const unsigned char* src, std::size_t srcLen, char* destBytes,
                                  std::size_t destLen, Charset charset, bool padded);
    static std::size_t baseDecode(const unsigned char* src, std::size_t srcLen,
                                  unsigned char* destBytes, std::size_t destLen, Charset charset,
                                  bool requirePadding);
};
