#pragma once

#include <string>
#include <vector>

// Stands in for the upload queue until it joins the application: it logs
// every call, so that tests and people can see what the shell asked of it.
class CloudStandIn {
public:
    static CloudStandIn& instance();

    // What the shell asked, one line per call ("stopAllUpload").
    const std::vector<std::string>& calls() const { return mCalls; }
    void clearCalls() { mCalls.clear(); }
    void record(const std::string& call);

    // The upload queue.
    void stopAllUpload();

private:
    std::vector<std::string> mCalls;
};
