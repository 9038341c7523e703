#pragma once

#include <filesystem>
#include <optional>

#include "platform/InputStream.h"
#include "platform/SourceStamp.h"

namespace platform {

// The bytes of one file, read from its start. The file is opened when the
// stream is made; a stream on a file that cannot be opened fails its reads.
// A stream given the stamp of the file as it was offered lets its last
// bytes go only while the file it reads is still that one.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const std::filesystem::path& path,
                             std::optional<SourceStamp> offered = std::nullopt);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    bool isOpen() const { return mFd >= 0; }
    // The system's reason (an errno) when the file could not be opened.
    int openError() const { return mOpenError; }
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override;
    bool rewind() override;
    int fileDescriptor() const override { return mFd; }
    bool lastBytesMayGo() override;

private:
    int mFd = -1;
    int mOpenError = 0;
    std::optional<SourceStamp> mOffered;
};

}  // namespace platform
