/*
 * Finds where a request's head ends, splits it in place into its parts, and rewrites a URI within
 * its own buffer. The split overwrites delimiters and line ends with NUL and stores pointers to
 * what lies between, so the buffer must live as long as the record does. request_content_length
 * reads the headers that parse_request_head stored and so comes after it. Escaped slashes and dots
 * look like plain ones to normalize_uri only once decode_uri has run.
 */
#include "peer/http/mg_request_head.h"

#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>
#include "platform/TextUtil.h"

namespace {

constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "HEAD", "PUT", "DELETE"};

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Ends the line at the cursor and moves the cursor past the carriage
// returns and line feeds that follow it.
char* takeLine(char** cursor) {
    char* start = *cursor;
    char* p = start;
    while (*p != '\0' && !isLineEnd(*p)) {
        ++p;
    }
    // The whole run of line ends goes at once, so a blank line between lines is not returned as an
    // empty one. At the end of the text the cursor stays on the NUL, and further calls return
    // empty lines.
    char* next = p;
    while (isLineEnd(*next)) {
        ++next;
    }
    *p = '\0';
    *cursor = next;
    return start;
}

bool readNumber(const char*& p, int& out) {
    constexpr int kMaxDigits = 9;
    int digits = 0;
    long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Nine digits keep the value at 999999999 or less, which fits an int; a tenth fails and
        // leaves the output unset.
        if (++digits > kMaxDigits) {
            return false;
        }
        value = value * 10 + (*p - '0');
        ++p;
    }
    out = static_cast<int>(value);
    return digits > 0;
}

bool parseVersion(const char* version, int& major, int& minor) {
    if (std::strncmp(version, "HTTP/", 5) != 0) {
        return false;
    }
    const char* p = version + 5;
    // The cursor moves through the tests in order: in "HTTP/1.1" it stands on the dot after the
    // major number and steps over it to the minor one.
    if (!readNumber(p, major) || *p++ != '.' || !readNumber(p, minor)) {
        return false;
    }
    return *p == '\0';
}

}  // namespace

int request_head_length(const char* buf, int len) {
    for (int i = 0; i < len; ++i) {
        if (buf[i] != '\n') {
            continue;
        }
        // Both tests check the length first. In "GET / HTTP/1.1\r\n\r\n" the first line feed is at
        // 15 and the second at 17, so the result is 18.
        if (i + 1 < len && buf[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
            return i + 3;
        }
    }
    return 0;
}

bool parse_request_head(char* head, mg_request_info* ri) {
    // Each line is ended before it is split, so that no part of the request
    // line and no header name runs on into the next line.
    char* cursor = head;
    char* line = takeLine(&cursor);
    // A part that is missing becomes an empty text, not null, so the checks below can read it.
    ri->request_method = skip(&line, " ");
    ri->uri = skip(&line, " ");
    char* version = line;

    ri->num_headers = 0;
    while (ri->num_headers < MG_MAX_HEADERS) {
        char* text = takeLine(&cursor);
        // Both characters are delimiters, so the value starts after the colon and its spaces. At
        // the end of the text the name is empty, which ends the loop.
        char* name = skip(&text, ": ");
        if (*name == '\0') {
            break;
        }
        ri->http_headers[ri->num_headers].name = name;
        ri->http_headers[ri->num_headers].value = text;
        ++ri->num_headers;
    }

    bool known = false;
    for (std::string_view method : kMethods) {
        known = known || method == ri->request_method;
    }
    int major = 0;
    int minor = 0;
    // The checks come after the record is filled: on failure the method, URI and headers are set
    // but the version is not.
    if (!known || ri->uri[0] != '/' || !parseVersion(version, major, minor)) {
        return false;
    }
    ri->http_version_major = major;
    ri->http_version_minor = minor;
    return true;
}

bool decode_uri(char* uri) {
    if (std::strstr(uri, "%00") != nullptr) {
        return false;
    }
    char* out = uri;
    // Writing never overtakes reading, as three characters become one. The result is not decoded
    // again: "%2541" ends as "%41".
    for (const char* in = uri; *in != '\0'; ++in) {
        int high = in[0] == '%' ? platform::hexValue(in[1]) : -1;
        int low = high >= 0 ? platform::hexValue(in[2]) : -1;
        if (low >= 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return true;
}

void normalize_uri(char* uri) {
    char* out = uri;
    const char* in = uri;
    while (*in != '\0') {
        char c = *in++;
        *out++ = c;
        if (c != '/' && c != '\\') {
            continue;
        }
        while (*in == '/' || *in == '\\') {
            ++in;
        }
        // Drop ".." segments; a name that only starts with two dots stays.
        while (in[0] == '.' && in[1] == '.' &&
               (in[2] == '/' || in[2] == '\\' || in[2] == '?' || in[2] == '\0')) {
            in += 2;
        }
    }
    *out = '\0';
}

std::int64_t request_content_length(const mg_request_info* ri) {
    const char* value = nullptr;
    for (int i = 0; i < ri->num_headers; ++i) {
        const char* name = ri->http_headers[i].name;
        if (std::strcmp(name, "Content-Length") == 0 || std::strcmp(name, "content-length") == 0) {
            value = ri->http_headers[i].value;
            break;
        }
    }
    if (value == nullptr) {
        return 0;
    }
    const char* p = value;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return -1;
    }
    std::int64_t length = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        int digit = *p++ - '0';
        // Tested before multiplying, since signed overflow is undefined. With length
        // 922337203685477580 a digit 7 still fits, while 8 gives -1.
        if (length > (kMax - digit) / 10) {
            return -1;
        }
        length = length * 10 + digit;
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    // Anything but blanks after the digits refuses the value: "12, 12" gives -1, not 12.
    return *p == '\0' ? length : -1;
}
