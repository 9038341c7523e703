#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Text and byte operations of the Sina Weibo client: digests, base64,
// percent-encoding and UUID text. "Bytes" and "text" are both std::string;
// a text is taken as its UTF-8 bytes.
namespace WBEncode {

// MD5 of the bytes as 32 upper-case hex digits.
std::string MD5EncodedString(std::string_view bytes);
// The 20-byte HMAC-SHA1 of the bytes, keyed with the key text's bytes.
std::string HMACSHA1EncodedDataWithKey(std::string_view bytes, std::string_view key);
// Standard base64 with padding; nothing for empty bytes.
std::optional<std::string> base64EncodedString(std::string_view bytes);

}  // namespace WBEncode

namespace WBUtil {

// The character encodings the percent-encoder writes bytes in.
enum class WBStringEncoding { UTF8, Latin1 };

// Percent-encoding of the text in UTF-8.
std::string URLEncodedString(std::string_view text);
// Every character that a URL may not hold, U+FFFC and each of
// = , ! $ & ' ( ) * + ; @ ? : / # " < > LF TAB SPACE become "%XX" escapes
// (upper-case hex) of its bytes in the encoding; letters, digits and
// "-" "." "_" "~" stay. "%", "[" and "]" are escaped too, as URLs may not
// hold them bare. A character the encoding cannot write becomes the escape
// of "?" (Latin-1 only).
std::string URLEncodedStringWithCFStringEncoding(std::string_view text, WBStringEncoding encoding);
// A newly generated UUID in its 36-character upper-case text form.
std::string GUIDString();
// The 36-character upper-case text form of the UUID made of the random
// bytes (their version and variant bits set as a random UUID's).
std::string GUIDStringFromBytes(std::array<unsigned char, 16> bytes);

}  // namespace WBUtil
