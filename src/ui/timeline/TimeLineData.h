#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/timeline/TimeLineRecords.h"
#include "ui/timeline/ReraveRecord.h"

class TpFileInfo;

// One entry of the home page's list: a cloud batch or a local transfer
// task, never both.
struct TimeLineEntry {
    std::shared_ptr<BatchRecord> batch;
    std::shared_ptr<ReraveRecord> rerave;

    // The record's address: entries are the same when they hold the same
    // record object.
    const void* identity() const {
        return batch ? static_cast<const void*>(batch.get())
                     : static_cast<const void*>(rerave.get());
    }
    bool operator==(const TimeLineEntry& other) const { return identity() == other.identity(); }
};

// The pixel sizes of cloud pictures, looked up by GCID: the first entry of
// a GCID for row heights, the last for the thumbnail height a row is given.
class ImageSizeIndex {
public:
    void add(const std::shared_ptr<ImageSizeInfo>& info);
    void clear();
    const ImageSizeInfo* first(const std::string& gcid) const;
    const ImageSizeInfo* last(const std::string& gcid) const;
    std::size_t size() const { return mCount; }

private:
    std::map<std::string, std::pair<std::shared_ptr<ImageSizeInfo>, std::shared_ptr<ImageSizeInfo>>>
        mByGcid;
    std::size_t mCount = 0;
};

// The merge, sort, shape and height rules of the home page's list, apart
// from its screen.
class TimeLineData {
public:
    // A local picture's pixel size, read from its header (nothing when the
    // file is missing or not a picture).
    using LocalImageSize = std::function<std::optional<std::pair<int, int>>(const std::string&)>;

    // The time a record sorts by: the batch time, the task time, -1 for an
    // entry of neither kind.
    static std::int64_t timeOf(const TimeLineEntry& entry);
    // Newer first; an unknown time (-1) counts as equal to every other.
    static bool comesBefore(const TimeLineEntry& a, const TimeLineEntry& b);
    // The cloud batches (in reply order) then the transfer tasks, sorted.
    // The comparison is no strict order when unknown times are present, so
    // the sort is a merge sort, which stays within the list whatever the
    // comparison answers.
    static std::vector<TimeLineEntry> sortByTimeStamp(std::vector<TimeLineEntry> entries);

    // Height of a picture fitted into a width: its own when it is no wider,
    // else scaled (the product in single precision, the division in double).
    static float getImageHeight(const ImageSizeInfo* info, float fixWidth);
    static float getImageHeight(int width, int height, float fixWidth);

    // The first file's name: the last path component of a cloud file's
    // path, or a task file's name.
    static std::string firstFileName(const TimeLineEntry& entry);
    static std::shared_ptr<FileRecord> firstFileRecord(const BatchRecord& batch);
    static bool isSinglePicFile(const TimeLineEntry& entry);
    static bool isSingleRegularFile(const TimeLineEntry& entry);
    // Reads a count text as an integer as the system does: leading digits,
    // 0 for none.
    static long long intValue(const std::optional<std::string>& text);

    // The rows' kinds and heights.
    static constexpr double kGuideRowHeight = 243;
    static constexpr double kMoreRowHeight = 50;
    static constexpr float kSinglePicWidth = 274;
    static constexpr float kMultiPicWidth = 276;
    static constexpr float kPicThreshold = 181;
    static double rowHeight(const TimeLineEntry& entry, const ImageSizeIndex& sizes,
                            const LocalImageSize& localSize);
    // The thumbnail height the page gives a picture row: the raw fitted
    // height at the row's width, -1 when unknown; nothing for rows that are
    // given none.
    static std::optional<float> thumbHeight(const TimeLineEntry& entry, const ImageSizeIndex& sizes,
                                            const LocalImageSize& localSize);
    // The local path of a task's first file, when it has one: a file that
    // failed, or that is no longer at its path, has none (what stands at the
    // path of a receive that failed or of a file gone, if anything, is not
    // that file; a send that failed did not go).
    static std::optional<std::string> firstLocalPath(const ReraveRecord& record);
    // Whether a task file failed, sent or received alike: shown failed, with
    // no picture, and opened or sent from the rows never.
    static bool fileFailed(const TpFileInfo& file);
    // How many of a task's files failed.
    static int failedFiles(const ReraveRecord& record);
    // The words of a failed file of a task of that type (the task's type,
    // else the file's own), as its conversation says them: 发送失败,
    // 接收失败, followed by the receiver's refusal, a time-out or a file not
    // written here when the file's code says so: 发送失败(拒绝接收).
    static QString failureWords(const TpFileInfo& file, int taskType);
    // The words of the task's failed files, followed by what their codes
    // say when every failed file says the same.
    static QString failureWords(const ReraveRecord& record);
    // Why the task's failed files failed, when the engine knows and gives
    // them all one reason; empty otherwise.
    static QString failureReason(const ReraveRecord& record);
    // Whether a file this device received whole (the task's type, else the
    // file's own) is no longer at its path (deleted there, or its sender's
    // later copy took its place): its row says so, and neither shows nor
    // opens nor sends what the path holds. A file that failed is not: it
    // never arrived whole, and is said failed.
    static bool receivedFileGone(const TpFileInfo& file, int taskType);
    // How many of a task's files are.
    static int goneReceives(const ReraveRecord& record);
};
