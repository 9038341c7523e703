#pragma once

// Told when a backup run of the album has queued its uploads or found
// nothing to back up.
class CloudAlbumAutoSyncDelegate {
public:
    virtual ~CloudAlbumAutoSyncDelegate() = default;
    virtual void CloudAlbumAutoSyncCallback() = 0;
};

// What the root controller asks of the automatic album backup. The album
// area's CloudAlbumAutoSyncController is the one the application makes
// (KSViewController::albumBackupFactory).
class CloudAlbumAutoSyncRunner {
public:
    virtual ~CloudAlbumAutoSyncRunner() = default;
    // Not retained.
    virtual void setDelegate(CloudAlbumAutoSyncDelegate* delegate) = 0;
    virtual CloudAlbumAutoSyncDelegate* delegate() const = 0;
    // Backup is wanted: starts a run unless one is in progress.
    virtual void beginBackup() = 0;
    // Backup is no longer wanted: every upload of the queue stops; a run in
    // progress finishes its copies without uploading.
    virtual void endBackup() = 0;
    // True while a run is in progress.
    virtual bool isRunning() const = 0;
};
