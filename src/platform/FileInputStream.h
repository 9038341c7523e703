#pragma once

#include <filesystem>

#include "platform/InputStream.h"

namespace platform {

// The bytes of one file, read from its start. The file is opened when the
// stream is made; a stream on a file that cannot be opened fails its reads.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const std::filesystem::path& path);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    bool isOpen() const { return mFd >= 0; }
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override;
    bool rewind() override;
    int fileDescriptor() const override { return mFd; }

private:
    int mFd = -1;
};

}  // namespace platform
