#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "peer/http/HttpFd.h"

// One file being written with the bytes a peer sends: an incoming upload or
// a download of a share. The file goes only where its local path says, as
// a regular file: neither its category folder nor the file may be a link.
// At most the announced size is written. Not locked: its owner serialises
// the calls.
class TpReceivedFile {
    struct Passkey {};

public:
    // Makes the folder of the local path and creates the file in it,
    // replacing the contents of a regular file of that name. None when the
    // last component is not a safe file name, when the folder or the file is
    // a link or not what it should be, or when the file cannot be opened.
    static std::unique_ptr<TpReceivedFile> create(const std::string& localPath, std::uint64_t size);

    TpReceivedFile(Passkey, HttpFd fd, std::uint64_t size) : mFd(std::move(fd)), mSize(size) {}
    TpReceivedFile(const TpReceivedFile&) = delete;
    TpReceivedFile& operator=(const TpReceivedFile&) = delete;

    // Writes what still fits in the announced size. False once a write has
    // failed or more bytes came than were announced; nothing more is
    // written then.
    bool write(std::string_view data);
    bool failed() const { return mFailed; }
    std::uint64_t written() const { return mWritten; }
    // Exactly the announced size arrived and was written.
    bool whole() const { return !mFailed && mWritten == mSize; }

private:
    HttpFd mFd;
    std::uint64_t mSize;
    std::uint64_t mWritten = 0;
    bool mFailed = false;
};
