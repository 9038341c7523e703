// Stand-in for the automatic album backup runner.
#pragma once

#include <string>
#include <vector>

// Told when a backup pass of the album has ended.
class CloudAlbumAutoSyncDelegate {
public:
    virtual ~CloudAlbumAutoSyncDelegate() = default;
    virtual void CloudAlbumAutoSyncCallback() {}
};

// Stand-in for the automatic album backup runner until the cloud album
// joins the application: it logs every call and keeps a process-wide list
// of them, so that tests and people see what the shell asked. A pass never
// ends by itself; `finishPass` ends the running one as the runner would.
class CloudAlbumAutoSyncController {
public:
    CloudAlbumAutoSyncController();
    ~CloudAlbumAutoSyncController();

    // Not retained.
    void setDelegate(CloudAlbumAutoSyncDelegate* delegate);
    CloudAlbumAutoSyncDelegate* delegate() const { return mDelegate; }
    // Starts a pass unless one runs.
    void beginBackup();
    // The backup is no longer wanted: the running pass stops.
    void endBackup();
    bool isRunning() const { return mRunning; }

    // Ends the running pass and tells the delegate.
    void finishPass();

    // What runners were asked, one line per call ("init", "beginBackup").
    static const std::vector<std::string>& calls();
    static void clearCalls();

private:
    CloudAlbumAutoSyncDelegate* mDelegate = nullptr;
    bool mRunning = false;
};
