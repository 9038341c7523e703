/*
 * Keeps one record per peer in TaskTable and the peer's files in TaskFileTable, the two joined by
 * mPeerId alone. Writes handle the peer's row first and then pass each file to TaskFileTable;
 * reads fetch the files again for each peer row; deletes clear the files before the peers. No
 * transaction is opened here, so these statements form one step only when the caller has begun one
 * on the connection.
 */
#include "peer/db/TaskTable.h"

#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"
#include "peer/db/BackupDbRows.h"
#include "peer/db/DbDateText.h"

namespace {

using backupdb::countRows;
using backupdb::usable;

constexpr const char* kInsert =
    "INSERT INTO TaskTable (mPeerId,mDeviceName,mType,mStatus,mDeviceType,mModifyIcon) "
    "VALUES(?,?,?,?,?,?)";
// The peer id is the key and is bound last; it is never rewritten.
constexpr const char* kUpdate =
    "UPDATE TaskTable SET mDeviceName=?,mType=?,mStatus=?,mDeviceType=?,mModifyIcon=? "
    "WHERE(mPeerId=?)";
constexpr const char* kSelectAll = "SELECT * FROM TaskTable";
constexpr const char* kSelectByPeerId = "SELECT * FROM TaskTable WHERE (mPeerId=?)";
// The two file deletes repeat texts of TaskFileTable's own source, so a change to that table's
// name or key has to be made in both places.
constexpr const char* kDeleteAllFiles = "DELETE FROM TaskFileTable";
constexpr const char* kDeleteAll = "DELETE FROM TaskTable";
constexpr const char* kDeleteFilesByPeerId = "DELETE FROM TaskFileTable WHERE (mPeerId=?)";
constexpr const char* kDeleteByPeerId = "DELETE FROM TaskTable WHERE (mPeerId=?)";
// Without "if exists", dropping a table that is not there is an SQL error.
constexpr const char* kDropTable = "DROP TABLE TaskTable";
constexpr const char* kDropFileTable = "DROP TABLE TaskFileTable";

// Runs one select for the peers and another for each peer's files, so five peers take six queries.
// None means no usable connection; a query without a result set gives an empty list.
std::optional<TaskTableItems> readItems(const std::shared_ptr<FMDatabase>& db, std::string_view sql,
                                        const std::vector<FMValue>& args) {
    if (!usable(db)) {
        return std::nullopt;
    }
    TaskTableItems items;
    auto rs = db->executeQueryWithArgumentsInArray(sql, args);
    if (!rs) {
        return items;
    }
    while (rs->next()) {
        auto item = std::make_shared<TaskTableItem>();
        item->ID = rs->intForColumn("ID");
        item->mPeerId = rs->stringForColumn("mPeerId");
        item->mDeviceName = rs->stringForColumn("mDeviceName");
        item->mModifyIcon = dbDateFromText(rs->stringForColumn("mModifyIcon"));
        item->mType = rs->intForColumn("mType");
        item->mStatus = rs->intForColumn("mStatus");
        item->mDeviceType = rs->intForColumn("mDeviceType");
        // Runs on the same connection while the outer result set is still open, so that set may be
        // closed only after the loop. A peer row without an id gets an empty list, since a NULL
        // key matches no file.
        item->mFileList = TaskFileTable::getItems(item->mPeerId, db).value_or(TaskTableFileItems{});
        items.push_back(std::move(item));
    }
    rs->close();
    return items;
}

}  // namespace

TaskTable::TaskTable() : TableName("HistoryRecord"), ID("ID") {}

// Each file is stored with its own mPeerId, not the item's. The two must be equal, or a later read
// will not find the file under this peer.
void TaskTable::insertItem(const std::shared_ptr<TaskTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    db->executeUpdate(kInsert, item->mPeerId, item->mDeviceName, item->mType, item->mStatus,
                      item->mDeviceType, dbDateText(item->mModifyIcon));
    for (const auto& file : item->mFileList) {
        TaskFileTable::insertItem(file, db);
    }
}

// Changes only rows that exist: a file newly put into mFileList is not inserted, and one taken out
// of it keeps its row.
void TaskTable::updateItem(const std::shared_ptr<TaskTableItem>& item,
                           const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    db->executeUpdate(kUpdate, item->mDeviceName, item->mType, item->mStatus, item->mDeviceType,
                      dbDateText(item->mModifyIcon), item->mPeerId);
    for (const auto& file : item->mFileList) {
        TaskFileTable::updateItem(file, db);
    }
}

int TaskTable::getItemsCount(const std::shared_ptr<FMDatabase>& db) {
    return countRows(db, kSelectAll, {});
}

std::optional<TaskTableItems> TaskTable::getItems(const std::shared_ptr<FMDatabase>& db) {
    return readItems(db, kSelectAll, {});
}

std::optional<TaskTableItems> TaskTable::getItems(const Text& peerId,
                                                  const std::shared_ptr<FMDatabase>& db) {
    return readItems(db, kSelectByPeerId, {peerId});
}

void TaskTable::deleteItem(const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteAllFiles);
        db->executeUpdate(kDeleteAll);
    }
}

// Removes the peer together with its files. A missing peer id matches nothing in either table.
void TaskTable::deleteItem(const Text& peerId, const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteFilesByPeerId, peerId);
        db->executeUpdate(kDeleteByPeerId, peerId);
    }
}

// Removes the tables themselves, unlike deleteItem, which only empties them. They have to be
// created again before the other operations can work.
void TaskTable::deleteTable(const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDropTable);
        db->executeUpdate(kDropFileTable);
    }
}
