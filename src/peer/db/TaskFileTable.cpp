/*
 * Writes file records into the rows of TaskFileTable and reads them back, on a connection that the
 * caller passes in. Each operation pairs one of the statement texts below with the values for its
 * "?" marks, so the order of columns in the text and the order of arguments in the call have to
 * change together. The selects that return records go through readItems, which turns each result
 * row into an item with readRow; getTaskList then folds those items into tasks with fileOf. The
 * functions share no state beyond the database itself.
 */
#include "peer/db/TaskFileTable.h"

#include "fmdb/FMDatabase.h"
#include "fmdb/FMResultSet.h"
#include "peer/db/BackupDbRows.h"
#include "peer/db/DbDateText.h"
#include "peer/task/TpTaskInfo.h"
#include "platform/Log.h"

namespace {

using backupdb::countRows;
using backupdb::usable;

// Twelve columns and twelve marks, bound in this order by insertItem. The ID column is left out,
// so its value is up to the database.
constexpr const char* kInsert =
    "INSERT INTO TaskFileTable "
    "(mPeerId,mCloudPath,mName,mSize,mFullLocalPath,mProgress,mSpeed,mStatus,mTaskType,mGroupID,"
    "mDate,mError) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
// The ten new values come first and the two keys last. As the peer id and cloud path stand only in
// the condition, an update cannot move a row to another peer or path.
constexpr const char* kUpdate =
    "UPDATE TaskFileTable SET "
    "mName=?,mSize=?,mFullLocalPath=?,mProgress=?,mSpeed=?,mStatus=?,mTaskType=?,mGroupID=?,"
    "mDate=?,mError=? WHERE((mPeerId=?) and (mCloudPath=?))";
// No "order by" is given, so rows come in whatever order the database yields them; getTaskList
// groups neighbours in that same order.
constexpr const char* kSelectAll = "SELECT * FROM TaskFileTable";
// In SQL "=" is not true for NULL, so a missing peer id bound here selects no rows, not even those
// whose mPeerId is NULL. The other conditions on a bound key behave alike.
constexpr const char* kSelectByPeerId = "SELECT * FROM TaskFileTable WHERE (mPeerId=?)";
constexpr const char* kCountByPeerId = "SELECT * FROM TaskFileTable WHERE mPeerId=?";
constexpr const char* kCountByGroupId = "SELECT * FROM TaskFileTable WHERE mGroupID=?";
constexpr const char* kDeleteAll = "DELETE FROM TaskFileTable";
constexpr const char* kDeleteByGroupId = "DELETE FROM TaskFileTable WHERE (mGroupID=?)";
constexpr const char* kDeleteByPeerId = "DELETE FROM TaskFileTable WHERE (mPeerId=?)";

// Copies one row into the file record that a task holds. The row's ID, peer id and date have no
// place in it; getTaskList puts the date on the task instead. The status changes from signed to
// unsigned, so a stored -1 would become 4294967295.
std::shared_ptr<TpFileInfo> fileOf(const TaskTableFileItem& row) {
    auto file = std::make_shared<TpFileInfo>();
    file->setMTaskId(row.mGroupID);
    file->setMName(row.mName);
    file->setMSize(row.mSize);
    file->setMLocalPath(row.mFullLocalPath);
    file->setMProgress(row.mProgress);
    file->setMSpeed(row.mSpeed);
    file->setMStatus(static_cast<std::uint32_t>(row.mStatus));
    file->setMType(row.mTaskType);
    file->setMUrl(row.mCloudPath);
    file->setMErrCode(row.mError);
    return file;
}

// Reads the row that the result set stands on, so next() must have returned true before the call.
// Columns are fetched by name, which keeps this independent of the column order behind "SELECT *",
// but a renamed column has to be renamed here too.
std::shared_ptr<TaskTableFileItem> readRow(FMResultSet& rs, const char* readLog) {
    auto item = std::make_shared<TaskTableFileItem>();
    item->ID = rs.intForColumn("ID");
    item->mPeerId = rs.stringForColumn("mPeerId");
    item->mCloudPath = rs.stringForColumn("mCloudPath");
    item->mName = rs.stringForColumn("mName");
    item->mSize = rs.unsignedLongLongIntForColumn("mSize");
    item->mFullLocalPath = rs.stringForColumn("mFullLocalPath");
    item->mProgress = rs.unsignedLongLongIntForColumn("mProgress");
    item->mSpeed = rs.intForColumn("mSpeed");
    item->mStatus = rs.intForColumn("mStatus");
    item->mTaskType = rs.intForColumn("mTaskType");
    item->mGroupID = rs.stringForColumn("mGroupID");
    Text date = rs.stringForColumn("mDate");
    // Logs the stored text before it is parsed, so the log shows what the column held even when no
    // date comes out of it. readLog tells which read the line belongs to.
    platform::logf("%s: %s", readLog, textOrNull(date).c_str());
    item->mDate = dbDateFromText(date);
    item->mError = rs.intForColumn("mError");
    return item;
}

// Shared by the reads of this table. The two empty outcomes differ: none means there was no usable
// connection, while an empty list means that the query matched no rows or gave no result set.
std::optional<TaskTableFileItems> readItems(const std::shared_ptr<FMDatabase>& db,
                                            std::string_view sql, const std::vector<FMValue>& args,
                                            const char* readLog) {
    if (!usable(db)) {
        return std::nullopt;
    }
    TaskTableFileItems items;
    auto rs = db->executeQueryWithArgumentsInArray(sql, args);
    if (!rs) {
        return items;
    }
    while (rs->next()) {
        items.push_back(readRow(*rs, readLog));
    }
    rs->close();
    return items;
}

}  // namespace

TaskFileTable::TaskFileTable() : TableName("TaskFileTable"), ID("ID") {}

// Adds a row without looking for one that already has the same peer id and cloud path; updateItem
// is the call for a row that exists.
void TaskFileTable::insertItem(const std::shared_ptr<TaskTableFileItem>& item,
                               const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    // Converted once, so the logged text is exactly the one bound below.
    Text date = dbDateText(item->mDate);
    platform::logf("StoreTime: %s", textOrNull(date).c_str());
    db->executeUpdate(kInsert, item->mPeerId, item->mCloudPath, item->mName, item->mSize,
                      item->mFullLocalPath, item->mProgress, item->mSpeed, item->mStatus,
                      item->mTaskType, item->mGroupID, date, item->mError);
}

// Binds in the order of kUpdate, with the keys at the end. An item without a peer id or cloud path
// changes nothing, because a NULL key equals no row, and an item whose row does not exist is not
// added.
void TaskFileTable::updateItem(const std::shared_ptr<TaskTableFileItem>& item,
                               const std::shared_ptr<FMDatabase>& db) {
    if (!item || !usable(db)) {
        return;
    }
    db->executeUpdate(kUpdate, item->mName, item->mSize, item->mFullLocalPath, item->mProgress,
                      item->mSpeed, item->mStatus, item->mTaskType, item->mGroupID,
                      dbDateText(item->mDate), item->mError, item->mPeerId, item->mCloudPath);
}

int TaskFileTable::getItemsCount(const std::shared_ptr<FMDatabase>& db) {
    return countRows(db, kSelectAll, {});
}

int TaskFileTable::getItemsCountPeerId(const Text& peerId, const std::shared_ptr<FMDatabase>& db) {
    return countRows(db, kCountByPeerId, {peerId});
}

int TaskFileTable::getItemsCountGroupId(const Text& groupId,
                                        const std::shared_ptr<FMDatabase>& db) {
    return countRows(db, kCountByGroupId, {groupId});
}

std::optional<TaskTableFileItems> TaskFileTable::getItems(const std::shared_ptr<FMDatabase>& db) {
    return readItems(db, kSelectAll, {}, "ReadTime1");
}

std::optional<TaskTableFileItems> TaskFileTable::getItems(const Text& peerId,
                                                          const std::shared_ptr<FMDatabase>& db) {
    return readItems(db, kSelectByPeerId, {peerId}, "ReadTime2");
}

// Makes one pass over the rows and compares each with the group of the latest task only. Group ids
// A, A, B, A therefore give three tasks with two, one and one files: the last A does not rejoin
// the first task.
std::optional<std::vector<std::shared_ptr<TpTaskInfo>>> TaskFileTable::getTaskList(
    const std::shared_ptr<FMDatabase>& db) {
    auto rows = readItems(db, kSelectAll, {}, "ReadTime1");
    if (!rows) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<TpTaskInfo>> tasks;
    Text currentGroup;
    for (const auto& row : *rows) {
        // A row without a group id matches no other row: it is a task alone.
        bool sameTask = !tasks.empty() && row->mGroupID && row->mGroupID == currentGroup;
        // Starts a task from this row, whose date and type then stand for the whole task; later
        // rows of the group add only their files. currentGroup is replaced even by a missing id,
        // so that the next row is not compared with an older group.
        if (!sameTask) {
            auto task = std::make_shared<TpTaskInfo>();
            task->setMDate(row->mDate);
            task->setMType(row->mTaskType);
            currentGroup = row->mGroupID;
            tasks.push_back(std::move(task));
        }
        // The list cannot be empty here: either sameTask required a task, or one was just added.
        tasks.back()->addFileInfo(fileOf(*row));
    }
    return tasks;
}

// Removes every row, not a single item; the table itself stays.
void TaskFileTable::deleteItem(const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteAll);
    }
}

// A missing group id deletes nothing, so rows stored without a group cannot be removed this way,
// only by peer id or by deleteItem.
void TaskFileTable::deleteItemWithGroupID(const Text& groupId,
                                          const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteByGroupId, groupId);
    }
}

void TaskFileTable::deleteItemWithPeerId(const Text& peerId,
                                         const std::shared_ptr<FMDatabase>& db) {
    if (usable(db)) {
        db->executeUpdate(kDeleteByPeerId, peerId);
    }
}
