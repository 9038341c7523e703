// Stand-in for the upload status bar and the album backup screens.
#pragma once

#include <string>
#include <vector>

// Stands in for the upload status bar and the album backup until their
// screens join the application: it logs every call, so that tests and
// people can see what the shell asked of them.
class CloudStandIn {
public:
    static CloudStandIn& instance();

    // What the shell asked, one line per call ("upload status bar appear").
    const std::vector<std::string>& calls() const { return mCalls; }
    void clearCalls() { mCalls.clear(); }
    void record(const std::string& call);

private:
    std::vector<std::string> mCalls;
};
