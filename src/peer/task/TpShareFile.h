#pragma once

#include <cstdint>

#include "common/Text.h"

// A file offered by download URL. Nothing in the engine makes one: shares
// travel as offered-file records of the peer documents.
class TpShareFile {
public:
    TpShareFile(Text fileName, std::uint64_t fileSize, Text shareUrl)
        : mShareUrl(std::move(shareUrl)), mFileName(std::move(fileName)), mFileSize(fileSize) {}

    Text mShareUrl;
    Text mFileName;
    std::uint64_t mFileSize = 0;
};
