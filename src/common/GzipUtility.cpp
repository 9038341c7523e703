/*
 * Wraps the in-memory gzip calls so that a failure comes back as nullopt, reading the output limit
 * from the settings at each decompression.
 */
#include "common/GzipUtility.h"

#include "common/zipmem.h"
#include "platform/Settings.h"

std::optional<std::string> GzipUtility::compressDataEx(std::string_view data) {
    std::string member;
    if (zipmem(data, member) == 0) {
        return std::nullopt;
    }
    return member;
}

std::optional<std::string> GzipUtility::decompressDataEx(std::string_view member) {
    std::string out;
    if (!unzipmem(member, out, platform::settings()->codec.gzipMaxOutput).valid()) {
        return std::nullopt;
    }
    return out;
}
