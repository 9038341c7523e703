#pragma once

#include <cstdint>

// A file that a request's body may go to straight from the socket, without
// passing through user memory and the body-piece handler: the thread that
// serves the connection moves the bytes with splice(2) into the file at its
// current offset, at most room() of them, and tells the sink what landed.
// The body's part that came with the head, bytes beyond room(), and every
// body of a TLS connection still go to the body-piece handler. Called on
// the serving thread only, one call at a time.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;

    // The file, open for writing; it stays open as long as the sink lives.
    virtual int fd() const = 0;
    // How many more bytes it takes now; asked before each piece.
    virtual std::uint64_t room() = 0;
    // That many more bytes were written to the file. False: no more of the
    // body is taken (the request then ends short).
    virtual bool landed(std::uint64_t bytes) = 0;
    // A write to the file failed with the error (after landed() was told of
    // the bytes that went in); no more of the body is taken.
    virtual void failed(int error) = 0;
};
