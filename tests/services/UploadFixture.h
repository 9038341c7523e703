#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/transfer/BpTaskManager.h"
#include "cloud/transfer/TransferFixture.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "services/AppNetwork.h"
#include "services/BPSystem.h"
#include "services/UploadManager.h"

namespace upload_testing {

using namespace std::chrono_literals;
using cloud_testing::downloadPattern;
using cloud_testing::kUserId;
namespace fs = std::filesystem;

// Tells what a record's screens would hear.
struct Watcher : UPloadProgressForUploadListDelegate, UPloadFinishDelegate {
    std::vector<int> statuses;
    std::vector<std::uint64_t> sizes;
    std::vector<std::shared_ptr<UploadInfo>> finished;
    void uploadProgressWithProgress(float, int, std::uint64_t size, int status) override {
        statuses.push_back(status);
        sizes.push_back(size);
    }
    void uploadFinishWithUploadInfo(const std::shared_ptr<UploadInfo>& info) override {
        finished.push_back(info);
    }
};

struct Total : UploadTotalProgressDelegate {
    std::vector<float> percents;
    void uploadProgressWithTotalProgress(float percent) override { percents.push_back(percent); }
};

// The stand-in cloud service, a signed-in member on Wi-Fi, a queue of the
// test's own and the manual clock for the progress ticks. The uploads'
// node queries wait for the clock too, so a test decides when a checked
// upload is confirmed.
class UploadQueueTest : public cloud_testing::TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        clock = std::make_shared<platform::ManualClock>();
        platform::Clock::install(clock);
        auto user = std::make_shared<User>();
        user->mUserId = kUserId;
        BPSystem::setUser(user);
        AppNetwork::reader() = [this] { return netStatus; };
        auto& center = platform::NotificationCenter::defaultCenter();
        observers.push_back(center.addObserver(
            "UPLOAD_BEGIN_NOTIFICATION", nullptr, [this](const platform::Notification& note) {
                begins.push_back(std::any_cast<bool>(note.object));
            }));
        observers.push_back(center.addObserver("UPLOAD_FINISH_NOTIFICATION", nullptr,
                                               [this](const auto&) { ++finishes; }));
        observers.push_back(center.addObserver("TIMELINE_REFRESH_NOTIFICATION", nullptr,
                                               [this](const auto&) { ++timelineRefreshes; }));
        queue = makeQueue();
        queue->setTotalProgressDelegate(&total);
    }
    void TearDown() override {
        // The timeline answers of finished uploads come before the next
        // test counts its own.
        runUntil([&] {
            return timelineRefreshes >=
                   countStatus(UploadManager::getUPloadList(), UploadStatusDone);
        });
        queue->stopAllUpload();
        queue->setTotalProgressDelegate(nullptr);
        queue->deleteUploadList();
        queue.reset();
        BpTaskManager::stopAllUploadTask();
        for (auto id : observers) {
            platform::NotificationCenter::defaultCenter().removeObserver(id);
        }
        AppNetwork::reader() = nullptr;
        BPSystem::setUser(nullptr);
        platform::Clock::installReal();
        TransferFixture::TearDown();
    }

    virtual std::shared_ptr<UploadManager> makeQueue() { return std::make_shared<UploadManager>(); }
    std::shared_ptr<UploadInfo> record(const std::string& name, std::size_t size,
                                       const std::string& batch = "batch-1") {
        fs::path path = mHome->root() / name;
        std::ofstream(path, std::ios::binary) << downloadPattern(size);
        auto info = std::make_shared<UploadInfo>();
        info->mLocalPath = path.string();
        info->mCloudPath = "/up/" + name;
        info->mUserID = kUserId;
        info->mBatchID = batch;
        info->uploadListObserver = &watcher;
        info->uploadFinishdelegate = &watcher;
        return info;
    }
    // Runs the loop until done, moving the manual clock 20 ms at a time
    // (the uploads' node queries wait on it; every 50th step is a tick).
    bool runUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (platform::RunLoop::main().runUntil(done, 10ms)) {
                return true;
            }
            clock->advance(20ms);
        }
        return done();
    }
    // One progress tick: the manual clock moves by the tick and the loop
    // serves what came due.
    void tick() {
        clock->advance(1000ms);
        platform::RunLoop::main().runUntil([] { return false; }, 30ms);
    }
    int countStatus(const UploadManager::List& list, int status) {
        return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const auto& info) {
            return info->mUploadStatus == status;
        }));
    }
    std::vector<std::string> commitsOfBatch(const std::string& batch) {
        std::vector<std::string> out;
        for (auto& r : requestsTo("/portal")) {
            auto doc = r.value("document", std::string());
            if (doc.find("commit_batch_req") != std::string::npos &&
                doc.find(batch) != std::string::npos) {
                out.push_back(doc);
            }
        }
        return out;
    }

    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<UploadManager> queue;
    Watcher watcher;
    Total total;
    int netStatus = 1;
    std::vector<bool> begins;
    int finishes = 0;
    int timelineRefreshes = 0;
    std::vector<platform::NotificationCenter::Id> observers;
};

}  // namespace upload_testing
