#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A source of bytes read from the front, such as the body of an upload.
// Readers never hold more than one buffer of it in memory.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Copies up to size bytes into buffer: the count copied, 0 at the end,
    // -1 on an error.
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t size) = 0;
    // Starts again at the first byte; false when the stream cannot.
    virtual bool rewind() { return false; }
    // A descriptor whose reads from its own position give the stream's
    // next bytes, for a sender that moves them in the kernel instead of
    // through read(); -1 when the stream has none.
    virtual int fileDescriptor() const { return -1; }
    // Asked by a sender once every byte of the body but its last ones went,
    // before those go: false ends the body there, and the request fails as
    // one whose body ended early. A stream whose source changed while it
    // was sent says so, so that its receiver keeps no mix of old and new.
    virtual bool lastBytesMayGo() { return true; }
};

}  // namespace platform
