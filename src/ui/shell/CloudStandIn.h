#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Stand-ins for the cloud client's facade, its member and cloud-drive
// records and the upload queue, until the cloud client joins the
// application: they keep what they are given and log every call, so that
// tests and people can see what the shell asked of them.

// The records live in a namespace of their own: the cloud client's records
// of the same names are linked into the same program.
namespace cloud_standin {

// The signed-in member as the session store keeps it.
struct User {
    std::string mUserId;
    std::string mUserName;
    std::string mNickName;
    std::string mJumpKey;
    std::string mSessionId;
    std::optional<std::string> mSex;
    int mCurLoginStatus = 0;
    bool operator==(const User&) const = default;
};

// The cloud-drive record of the signed-in member.
struct Pondrel {
    std::string mXDriveID;
    std::string mSessionID;
    std::uint64_t mUsedSize = 0;
    std::uint64_t mAllSize = 0;
    std::uint64_t mUsedBandwidth = 0;
    std::uint64_t mTotalBandwidth = 0;
};

}  // namespace cloud_standin

using cloud_standin::Pondrel;
using cloud_standin::User;

class CloudStandIn {
public:
    static CloudStandIn& instance();

    // What the shell asked, one line per call ("setUser 1001").
    const std::vector<std::string>& calls() const { return mCalls; }
    void clearCalls() { mCalls.clear(); }
    void record(const std::string& call);

    // The facade's session.
    void setUser(const std::optional<User>& user);
    void setPondrel(const std::optional<Pondrel>& pondrel);
    const std::optional<User>& user() const { return mUser; }
    const std::optional<Pondrel>& pondrel() const { return mPondrel; }

    // The upload queue.
    void stopAllUpload();
    // Sign-out: whether the queue has nothing left to upload (a test sets
    // it), forgetting the queue's list, and the facade's sign-out.
    bool isUploadFinished() const { return mUploadFinished; }
    void setUploadFinished(bool finished) { mUploadFinished = finished; }
    void deleteUploadList();
    void logout();

    // Downloads of the task manager: started, polled, stopped. Until the
    // cloud client joins, a test scripts the answers.
    struct DownloadInfo {
        int mProgress = 0;  // percent
        std::string mLocalPath;
    };
    unsigned startDownloadTask(const std::string& url, const std::string& cloudPath,
                               const std::string& userId);
    std::optional<DownloadInfo> getDownloadTaskInfo(unsigned id) const;
    void stopDownloadTask(unsigned id);
    std::function<std::optional<DownloadInfo>(unsigned id)> downloadInfo;

    // One-shot GET whose answer is ignored (usage reports); tests replace it.
    std::function<void(const std::string& url)> sendReport;

private:
    std::vector<std::string> mCalls;
    std::optional<User> mUser;
    std::optional<Pondrel> mPondrel;
    unsigned mNextTask = 1;
    bool mUploadFinished = true;
};
