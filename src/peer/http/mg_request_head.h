#pragma once

// Reading a request head: where it ends, its request line and headers, the
// URI's decoding and normalisation and the body's announced length.

#include <cstdint>

#include "peer/http/mg_engine.h"

// The length of the head at the start of the bytes (up to and including the
// blank line that ends it), or 0 while it is incomplete. A head ends at the
// first line feed followed by another line feed, or by a carriage return and
// a line feed.
int request_head_length(const char* buf, int len);

// Parses a NUL-terminated copy of the head in place; the record's texts point
// into it. False when the request line is not acceptable (a method other than
// GET, POST, HEAD, PUT or DELETE, a URI not starting with "/", or a version
// that does not read "HTTP/major.minor"). Every part of the request line and
// every header stays within its own line.
bool parse_request_head(char* head, mg_request_info* ri);

// "%" and two hexadecimal digits become that byte, in place; "+" stays.
// False, with the URI left as it was, when an escape would decode to NUL
// and so cut the path short.
bool decode_uri(char* uri);

// After each "/" or "\" drops the slashes and backslashes that follow it,
// then each ".." segment that follows: /a/../b becomes /a//b, while
// /..name stays.
void normalize_uri(char* uri);

// The body length announced by the first header named exactly
// "Content-Length" or "content-length": 0 without one, -1 when its value is
// not a plain decimal number that fits in 63 bits.
std::int64_t request_content_length(const mg_request_info* ri);
