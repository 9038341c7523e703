#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMValue.h"

class FMDatabase;
class TpTaskInfo;

// One row of TaskFileTable: a file moved with a peer.
struct TaskTableFileItem {
    int ID = 0;
    Text mPeerId;
    Text mCloudPath;
    Text mName;
    std::uint64_t mSize = 0;
    Text mFullLocalPath;
    std::uint64_t mProgress = 0;
    int mSpeed = 0;
    int mStatus = 0;
    int mTaskType = 0;
    Text mGroupID;
    std::optional<FMDate> mDate;
    int mError = 0;
};

using TaskTableFileItems = std::vector<std::shared_ptr<TaskTableFileItem>>;

// The statements of the table TaskFileTable in the photo-backup database.
// Each operation takes the connection last and does nothing (none, 0)
// without an open connection; keys are bound, a missing key as NULL.
class TaskFileTable {
public:
    TaskFileTable();

    Text TableName;
    Text ID;

    static void insertItem(const std::shared_ptr<TaskTableFileItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    // Rewrites the rows of the item's peer id and cloud path.
    static void updateItem(const std::shared_ptr<TaskTableFileItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    static int getItemsCount(const std::shared_ptr<FMDatabase>& db);
    static int getItemsCountPeerId(const Text& peerId, const std::shared_ptr<FMDatabase>& db);
    static int getItemsCountGroupId(const Text& groupId, const std::shared_ptr<FMDatabase>& db);
    static std::optional<TaskTableFileItems> getItems(const std::shared_ptr<FMDatabase>& db);
    static std::optional<TaskTableFileItems> getItems(const Text& peerId,
                                                      const std::shared_ptr<FMDatabase>& db);
    // Every row in order, neighbouring rows of one group id forming a task:
    // the date and task type of its first row, and one file record per row
    // (name, size, full local path as the local path, progress, speed,
    // status, task type, error, the cloud path as the URL and the group id
    // as the task id).
    static std::optional<std::vector<std::shared_ptr<TpTaskInfo>>> getTaskList(
        const std::shared_ptr<FMDatabase>& db);
    static void deleteItem(const std::shared_ptr<FMDatabase>& db);
    static void deleteItemWithGroupID(const Text& groupId, const std::shared_ptr<FMDatabase>& db);
    static void deleteItemWithPeerId(const Text& peerId, const std::shared_ptr<FMDatabase>& db);
};
