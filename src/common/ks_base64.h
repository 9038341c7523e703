#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Texts of 1024 characters or more are refused by the decoder: the longest
// device name a peer may carry.
inline constexpr std::size_t kBase64MaxText = 1024;

// Standard padded base64 of count bytes into out, NUL-terminated; out must
// hold 4 * ceil(count / 3) + 1 bytes. A count of 0 or less writes only the
// NUL. 0, or -1 when bytes or out is NULL.
int ks_base64_encode(const unsigned char* bytes, std::int64_t count, char* out);
// The same text as a string.
std::string ks_base64_encode(std::string_view bytes);

// Decodes the text up to its first NUL into out (exactly the decoded bytes).
// A text whose length is not a multiple of 4 is padded with "="; a group
// ending in "==" gives one byte, one ending in "=" two; characters outside
// the alphabet count as 0. When length is given it receives the number of
// decoded bytes plus one, the room callers reserve for a terminating zero.
// -1 for a NULL text or one of kBase64MaxText characters or more (out and
// length untouched), else 0.
int ks_base64_decode(const char* text, std::string& out, int* length = nullptr);
// The same for a text that may hold no NUL: the decoded bytes, or nothing
// when the text is refused.
std::optional<std::string> ks_base64_decode(std::string_view text);
