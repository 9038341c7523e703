/*
 * Builds small in-memory records for timeline tests, so that a test names only the values it cares
 * about. One group makes cloud batches of files, memos, audio and web pages; the other makes a
 * transfer task and wraps it in a ReraveRecord. Nothing here touches the database or the network,
 * and each call returns a new object that the test may change further. Times of batches are passed
 * on as given, while task dates are converted to the system clock.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud/timeline/TimeLineRecords.h"
#include "peer/task/TpTaskInfo.h"
#include "ui/timeline/TimeLineData.h"

// Records of the home page as the cloud client and the engine deliver them.
namespace timeline_testing {

// An empty gcid or thumbUrl leaves the record's field at its default instead of assigning an empty
// string. The thumbnail URL and its flag are set together, so they agree.
inline std::shared_ptr<FileRecord> fileRecord(const std::string& path, const std::string& gcid = "",
                                              const std::string& thumbUrl = "") {
    auto file = std::make_shared<FileRecord>();
    file->mPath = path;
    if (!gcid.empty()) {
        file->mGCID = gcid;
    }
    if (!thumbUrl.empty()) {
        file->mThumbnailUrl = thumbUrl;
        file->mHasThumbnail = true;
    }
    return file;
}

// numFile is text and is not checked against the array, so a batch can claim "12" files and carry
// one. A null first leaves the array empty. Batches share the id "b" unless the test gives
// another.
inline std::shared_ptr<NetdiskBatchRecord> netdisk(std::int64_t time, const std::string& numFile,
                                                   std::shared_ptr<FileRecord> first,
                                                   const std::string& id = "b") {
    auto batch = std::make_shared<NetdiskBatchRecord>();
    batch->mBatchId = id;
    batch->mBatchTime = time;
    batch->mNumFile = numFile;
    if (first) {
        batch->mFileRecordArray.push_back(std::move(first));
    }
    return batch;
}

inline std::shared_ptr<MemoBatchRecord> memo(std::int64_t time, const std::string& text,
                                             const std::string& id = "m") {
    auto batch = std::make_shared<MemoBatchRecord>();
    batch->mBatchId = id;
    batch->mBatchTime = time;
    batch->mContent = text;
    return batch;
}

// The id is made from the time, so 100 gives "a100"; two audio batches of the same time get the
// same id.
inline std::shared_ptr<AudioBatchRecord> audio(std::int64_t time, const std::string& path,
                                               const std::string& url = "") {
    auto batch = std::make_shared<AudioBatchRecord>();
    batch->mBatchId = "a" + std::to_string(time);
    batch->mBatchTime = time;
    batch->mPath = path;
    if (!url.empty()) {
        batch->mUrl = url;
    }
    return batch;
}

// The id follows the same scheme as audio with its own prefix: time 100 gives "w100", so the two
// kinds do not clash at equal times.
inline std::shared_ptr<WebfavoBatchRecord> webfavo(std::int64_t time, const std::string& url,
                                                   const std::string& title = "page") {
    auto batch = std::make_shared<WebfavoBatchRecord>();
    batch->mBatchId = "w" + std::to_string(time);
    batch->mBatchTime = time;
    batch->mUrl = url;
    batch->mTitle = title;
    return batch;
}

struct TaskFile {
    std::string name;
    std::string localPath;
};

// With nullopt the date is never set, which gives a test an undated task.
inline std::shared_ptr<TpTaskInfo> task(std::optional<std::chrono::milliseconds> sinceEpoch,
                                        const std::vector<TaskFile>& files, int type = 1,
                                        const std::string& peerId = "a0b1c2d3e4f5") {
    auto info = std::make_shared<TpTaskInfo>();
    info->setMType(type);
    if (sinceEpoch) {
        // The cast is needed because the clock's tick differs between platforms; on one of
        // microseconds, 1500 ms becomes 1500000 ticks.
        info->setMDate(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(*sinceEpoch)));
    }
    info->setMToken(std::make_shared<TpToken>(peerId));
    // The list is set even when files is empty, so the task then has an empty list and not a null
    // one. Files get only a name and a path; size, status and task id keep their defaults.
    auto list = std::make_shared<TpFileInfoList>();
    for (const auto& f : files) {
        auto file = std::make_shared<TpFileInfo>();
        file->setMName(f.name);
        file->setMLocalPath(f.localPath);
        list->add(file);
    }
    info->setMFileInfoList(list);
    return info;
}

// Whole seconds widen to milliseconds without loss: 5 becomes 5000 ms. In a test of
// TimelinePageFixture the plain name finds the fixture's engine member first, so call this with
// its namespace.
inline std::shared_ptr<ReraveRecord> rerave(std::int64_t seconds,
                                            const std::vector<TaskFile>& files, int type = 1) {
    return ReraveRecord::recordWithTask(task(std::chrono::seconds(seconds), files, type));
}

// To describe the size of a fileRecord's picture, pass the same gcid to both.
inline std::shared_ptr<ImageSizeInfo> sizeInfo(const std::string& gcid, int width, int height) {
    auto info = std::make_shared<ImageSizeInfo>();
    info->mGCID = gcid;
    info->mWidth = width;
    info->mHeight = height;
    return info;
}

}  // namespace timeline_testing
