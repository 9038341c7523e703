#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Collects the log lines written while it lives, from any thread.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line holds the text.
    bool contains(std::string_view text) const;
    // How many lines hold the text.
    std::size_t count(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

}  // namespace testing_support
