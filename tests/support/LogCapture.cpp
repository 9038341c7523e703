/*
 * Installs itself as the platform's log sink and keeps a copy of each line under mMutex, which the
 * readers take as well. The destructor clears the sink instead of bringing back an earlier one, so
 * captures must not be nested.
 */
#include "support/LogCapture.h"

#include <algorithm>

#include "platform/Log.h"

namespace testing_support {

LogCapture::LogCapture() {
    platform::setLogSink([this](std::string_view line) {
        std::scoped_lock lock(mMutex);
        mLines.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    platform::setLogSink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::scoped_lock lock(mMutex);
    return mLines;
}

bool LogCapture::contains(std::string_view text) const {
    return count(text) > 0;
}

// Counts lines, not occurrences: a line holding the text twice counts once.
std::size_t LogCapture::count(std::string_view text) const {
    std::scoped_lock lock(mMutex);
    return static_cast<std::size_t>(std::count_if(
        mLines.begin(), mLines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

void LogCapture::clear() {
    std::scoped_lock lock(mMutex);
    mLines.clear();
}

}  // namespace testing_support
