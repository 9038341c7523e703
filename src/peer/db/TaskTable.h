#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/Text.h"
#include "fmdb/FMValue.h"
#include "peer/db/TaskFileTable.h"

class FMDatabase;

// One row of TaskTable: a peer device, with its file rows.
struct TaskTableItem {
    int ID = 0;
    Text mPeerId;
    Text mDeviceName;
    // When the peer's avatar last changed.
    std::optional<FMDate> mModifyIcon;
    int mType = 0;
    int mStatus = 0;
    int mDeviceType = 0;
    TaskTableFileItems mFileList;
};

using TaskTableItems = std::vector<std::shared_ptr<TaskTableItem>>;

// The statements of the table TaskTable in the photo-backup database, which
// also write and read the peer's TaskFileTable rows. Each operation takes
// the connection last and does nothing (none, 0) without an open
// connection; keys are bound, a missing key as NULL.
class TaskTable {
public:
    TaskTable();

    Text TableName;
    Text ID;

    // The peer's row, then one row per file of its list, in order.
    static void insertItem(const std::shared_ptr<TaskTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    static void updateItem(const std::shared_ptr<TaskTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db);
    static int getItemsCount(const std::shared_ptr<FMDatabase>& db);
    static std::optional<TaskTableItems> getItems(const std::shared_ptr<FMDatabase>& db);
    static std::optional<TaskTableItems> getItems(const Text& peerId,
                                                  const std::shared_ptr<FMDatabase>& db);
    // The file rows go first, then the peer rows.
    static void deleteItem(const std::shared_ptr<FMDatabase>& db);
    static void deleteItem(const Text& peerId, const std::shared_ptr<FMDatabase>& db);
    static void deleteTable(const std::shared_ptr<FMDatabase>& db);
};
