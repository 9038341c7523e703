// The engine's small text functions, on NUL-terminated byte strings.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "peer/http/mg_engine.h"
#include "platform/TextUtil.h"

namespace {

// As ASCII has it, whatever the locale: header names compare so.
int lower(char c) {
    // The cast makes bytes above 127 compare as positive numbers, whether or not char is signed.
    return static_cast<unsigned char>(platform::asciiLower(c));
}

}  // namespace

int mg_strncasecmp(const char* s1, const char* s2, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        int diff = lower(s1[i]) - lower(s2[i]);
        // If only one text ends here the difference is not zero, and if both end it is, so neither
        // is read past its NUL.
        if (diff != 0 || s1[i] == '\0') {
            return diff;
        }
    }
    return 0;
}

int mg_strcasecmp(const char* s1, const char* s2) {
    for (std::size_t i = 0;; ++i) {
        int diff = lower(s1[i]) - lower(s2[i]);
        if (diff != 0 || s1[i] == '\0') {
            return diff;
        }
    }
}

char* mg_strdup(const char* str) {
    std::size_t len = std::strlen(str);
    // The contract is a heap text that the caller frees.
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy != nullptr) {
        std::memcpy(copy, str, len + 1);
    }
    return copy;
}

// Call it again with the returned pointer until it gives null. For "a=1,b" the first call gives
// "a" with "1" and returns "b"; the second gives "b" with a null eq_val and returns the empty end;
// the third returns null. The pieces point into the list and are not NUL-terminated.
const char* next_option(const char* list, mg_vec* val, mg_vec* eq_val) {
    if (list == nullptr || *list == '\0') {
        return nullptr;
    }
    val->ptr = list;
    if (const char* comma = std::strchr(list, ','); comma != nullptr) {
        val->len = static_cast<std::size_t>(comma - list);
        list = comma + 1;
    } else {
        val->len = std::strlen(list);
        list += val->len;
    }
    if (eq_val != nullptr) {
        const void* eq = std::memchr(val->ptr, '=', val->len);
        if (eq != nullptr) {
            eq_val->ptr = static_cast<const char*>(eq) + 1;
            // Needs the length of the whole item, so it is worked out before val is cut down to
            // the part ahead of the equals sign.
            eq_val->len = static_cast<std::size_t>(val->ptr + val->len - eq_val->ptr);
            val->len = static_cast<std::size_t>(eq_val->ptr - val->ptr) - 1;
        } else {
            eq_val->ptr = nullptr;
            eq_val->len = 0;
        }
    }
    return list;
}

std::size_t url_decode(const char* src, std::size_t src_len, char* dst, std::size_t dst_len,
                       bool is_form_url_encoded) {
    if (dst_len == 0) {
        return 0;
    }
    std::size_t j = 0;
    // One byte is kept back for the NUL, so a result too long for the buffer is cut; the returned
    // length leaves the NUL out.
    for (std::size_t i = 0; i < src_len && j + 1 < dst_len; ++i, ++j) {
        // An escape cut off by the end of the source is copied as it stands.
        int high = (src[i] == '%' && i + 2 < src_len) ? platform::hexValue(src[i + 1]) : -1;
        int low = high >= 0 ? platform::hexValue(src[i + 2]) : -1;
        if (low >= 0) {
            dst[j] = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    dst[j] = '\0';
    return j;
}

char* skip(char** buf, const char* delimiters) {
    char* begin = *buf;
    char* end = begin + std::strcspn(begin, delimiters);
    // Found before the NUL is written over the first delimiter, which would otherwise stop this
    // search at once.
    char* next = end + std::strspn(end, delimiters);
    *end = '\0';
    *buf = next;
    return begin;
}

// The pattern must cover the whole text, and only "*" is special, standing for any run of
// characters, even none.
bool match_regex(const char* text, const char* pattern) {
    const char* star = nullptr;
    const char* mark = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            mark = text;
        } else if (*pattern == *text) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            // On a mismatch the latest star takes one character more and the rest of the pattern
            // starts over. For "aab" and "*ab" the "b" fails at the second "a"; the star then
            // takes the first "a" and the rest matches.
            pattern = star + 1;
            text = ++mark;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}
