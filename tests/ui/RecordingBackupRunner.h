#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/shell/CloudAlbumAutoSyncRunner.h"
#include "ui/shell/KSViewController.h"

// A backup runner for the shell's own tests: it records every call the
// root controller makes in one list, and a pass ends only when the test
// says so (finishPass), the way the album area's runner tells its delegate.
class RecordingBackupRunner : public CloudAlbumAutoSyncRunner {
public:
    RecordingBackupRunner() { calls().push_back("init"); }
    void setDelegate(CloudAlbumAutoSyncDelegate* delegate) override {
        mDelegate = delegate;
        calls().push_back(delegate ? "setDelegate" : "setDelegate nil");
    }
    CloudAlbumAutoSyncDelegate* delegate() const override { return mDelegate; }
    void beginBackup() override {
        calls().push_back("beginBackup");
        mRunning = true;
    }
    void endBackup() override {
        calls().push_back("endBackup");
        mRunning = false;
    }
    bool isRunning() const override { return mRunning; }
    void finishPass() {
        if (!mRunning) {
            return;
        }
        mRunning = false;
        calls().push_back("pass ended");
        if (mDelegate) {
            mDelegate->CloudAlbumAutoSyncCallback();
        }
    }

    static std::vector<std::string>& calls() {
        static std::vector<std::string> all;
        return all;
    }
    // Makes the root controllers build this runner, with an empty list.
    static void install() {
        calls().clear();
        KSViewController::albumBackupFactory = []() -> std::shared_ptr<CloudAlbumAutoSyncRunner> {
            return std::make_shared<RecordingBackupRunner>();
        };
    }
    static void uninstall() { KSViewController::albumBackupFactory = nullptr; }

private:
    CloudAlbumAutoSyncDelegate* mDelegate = nullptr;
    bool mRunning = false;
};
