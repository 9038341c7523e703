#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/StandInControl.h"
#include "cloud/transfer/BpTaskManager.h"
#include "fmdb/FMDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"
#include "ui/StandInFixture.h"
#include "ui/album/AlbumFixture.h"
#include "ui/album/CloudAlbumAutoSyncController.h"
#include "ui/kit/Runtime.h"
#include "ui/shell/KsFileManager.h"

namespace backuptest {

using namespace std::chrono_literals;

// Counts the runs that told their end.
struct RunEnds : CloudAlbumAutoSyncDelegate {
    int count = 0;
    void CloudAlbumAutoSyncCallback() override { ++count; }
};

// A scripted photo library, the stand-in cloud service (one per suite), a
// member of a drive of their own signed in on Wi-Fi, an upload queue of the
// test's own and the manual clock.
class BackupFixture : public StandInFixture {
protected:
    void SetUp() override {
        useStandIn([](platform::Settings& s) { s.photos.backupCopyPauseMs = 0; });
        static int next = 0;
        userId = "88" + std::to_string(::getpid()) + std::to_string(++next);
        std::string session = "backup-session-" + userId;
        testing_support::signInMember(userId, session, "cloud-" + session, "drive-" + userId,
                                      sStandIn.get());
        AppNetwork::reader() = [] { return 1; };
        UploadManager::getUPloadList().clear();
        queue = std::make_shared<UploadManager>();
        controller = makeController();
    }

    void TearDown() override {
        if (controller) {
            controller->waitForWorkers();
            controller->setDelegate(nullptr);
        }
        controller.reset();
        queue->stopAllUpload();
        queue->deleteUploadList();
        queue.reset();
        BpTaskManager::stopAllUploadTask();
        kit::settle();
        BPSystem::logout();
        leaveStandIn();
        mSettings.reset();
    }

    std::shared_ptr<CloudAlbumAutoSyncController> makeController() {
        auto made = std::make_shared<CloudAlbumAutoSyncController>(album.library, queue);
        made->setDelegate(&ends);
        return made;
    }

    // Serves the loop, a longer while than a page's wait (the workers copy
    // photos too).
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return StandInFixture::waitFor(done, bound);
    }
    // Until the run ends (told or not).
    bool waitRunEnd() {
        return waitFor([&] { return !controller->isRunning(); }) &&
               (controller->waitForWorkers(), waitFor([&] { return !controller->isRunning(); }));
    }
    // Serves the loop and moves the manual clock 20 ms a step (uploads wait
    // on it for their node queries) until every queued upload is done.
    bool uploadAll() {
        auto end = std::chrono::steady_clock::now() + 60s;
        auto done = [] {
            for (const auto& info : UploadManager::getUPloadList()) {
                if (info->mUploadStatus != UploadStatusDone) {
                    return false;
                }
            }
            return true;
        };
        while (std::chrono::steady_clock::now() < end) {
            if (platform::RunLoop::main().runUntil(done, 10ms)) {
                return true;
            }
            album.clock->advance(20ms);
        }
        return done();
    }
    // One whole pass: started, run to its end, its uploads done.
    void pass() {
        controller->beginBackup();
        ASSERT_TRUE(waitRunEnd());
        ASSERT_TRUE(uploadAll());
    }

    // The files of the member's cloud album folder: path and content id.
    // An upload the service keeps unsettled (status 3: one cut short) is no
    // file of it.
    std::map<std::string, std::string> albumFiles() const {
        std::map<std::string, std::string> out;
        auto tree = cloud_testing::standInCall(*sStandIn, "/_drive/tree?userid=" + userId);
        const std::string folder = KsFileManager::getCloudAlbumRemotePath();
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (it.key().rfind(folder, 0) == 0 && it.value().value("type", 0) == 1 &&
                it.value().value("status", 0) != 3) {
                out[it.key()] = it.value().value("cid", "");
            }
        }
        return out;
    }
    // The listing requests of the cloud album folder so far.
    static int albumListings() {
        int n = 0;
        for (const auto& r : sStandIn->requests()) {
            std::string document = r.value("document", "");
            if (document.find("\"list_req\"") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    // The photo-backup rows: URL and content id.
    static std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        auto db = DBSupport().createDB();
        auto items = FileTable::getItems(db);
        if (items) {
            for (const auto& row : *items) {
                out[row->mUrl.value_or("")] = row->mCID.value_or("");
            }
        }
        return out;
    }
    // The content ids the member's album holds, with how often each.
    std::map<std::string, int> albumCids() const {
        std::map<std::string, int> out;
        for (const auto& [path, cid] : albumFiles()) {
            ++out[cid];
        }
        return out;
    }
    // A photo of the group (made when missing).
    std::string photo(const std::string& group, std::uint8_t shade) {
        return photoOf(group, servicestest::jpeg(64, 48, shade));
    }
    std::string photoOf(const std::string& group, const std::string& bytes) {
        ensureGroup(group);
        return album.library->addPhoto(group, bytes);
    }
    void ensureGroup(const std::string& group) {
        if (mGroups.insert(group).second) {
            album.library->addGroup(group);
        }
    }
    std::set<std::string> mGroups;

    albumtest::AlbumFixture album;
    std::string userId;
    std::shared_ptr<UploadManager> queue;
    RunEnds ends;
    std::shared_ptr<CloudAlbumAutoSyncController> controller;
};

}  // namespace backuptest
