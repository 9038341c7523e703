/*
 * Checks that platform::escapeUrl makes a raw URL sendable without escaping it twice. A "%"
 * followed by two hex digits passes through, while any other "%" becomes "%25", so "%zz%4" turns
 * into "%25zz%254".
 */
#include "platform/UrlEscape.h"

#include <gtest/gtest.h>

TEST(UrlEscapeTest, UrlsAreEscapedOnceAndTheirOwnEscapesKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:1/a b.jpg", "http://h:1/a%20b.jpg"},
        {"http://h:1/a%20b.jpg", "http://h:1/a%20b.jpg"},  // already escaped
        {"http://h:1/100%.txt", "http://h:1/100%25.txt"},  // a lone "%"
        {"http://h:1/%zz%4", "http://h:1/%25zz%254"},      // not an escape
        {"http://h:1/qz_server_info?cmd", "http://h:1/qz_server_info?cmd"},
        {"http://h:1/照片", "http://h:1/%E7%85%A7%E7%89%87"},
    };
    for (const auto& [url, escaped] : cases) {
        EXPECT_EQ(platform::escapeUrl(url), escaped) << url;
    }
}
