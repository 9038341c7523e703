/*
 * Maps a transfer task to a row of "taskInfo" and back. The object passes itself to the shared
 * SMPDbUtil, which takes the table's texts and values() from it and runs the statement. The
 * overloads that are given a task park it in mTaskInfo for the length of the call, so one object
 * must not serve two writes at the same time.
 */
#include "peer/db/TaskInfoTable.h"

#include <algorithm>

#include "peer/db/SMPDbUtil.h"

namespace {

constexpr std::size_t kReadTaskCapacity = 10;

}  // namespace

// The order must match fieldsString() and updateString(). Missing parts still fill their column: a
// task of type 2 without token and date gives "(null)", "(null)", 2, "(null)".
std::vector<SqlValue> TaskInfoTable::values() const {
    Text peerId, taskId, date;
    std::int64_t type = 0;
    if (mTaskInfo) {
        if (auto token = mTaskInfo->mToken()) {
            peerId = token->mPeerId();
            taskId = token->mInnerToken();
        }
        type = mTaskInfo->mType();
        if (auto when = mTaskInfo->mDate()) {
            date = SMPDbUtil::stringFromDate(*when);
        }
    }
    return {sqlText(peerId), sqlText(taskId), type, sqlText(date)};
}

int TaskInfoTable::insertItem() {
    return SMPDbUtil::defaultSMPDb()->insert(*this);
}

// The reader runs under the database lock, once per row. Columns are taken by position as the
// schema lists them, after the id at 0, so a reordered table needs new numbers here.
TaskInfoTable::List TaskInfoTable::selectItem(const SqlCondition& conditions) {
    std::vector<std::shared_ptr<TpTaskInfo>> tasks;
    bool ran = SMPDbUtil::defaultSMPDb()->select(*this, conditions, [&](const SqlRow& row) {
        auto task = std::make_shared<TpTaskInfo>();
        task->setMToken(std::make_shared<TpToken>(row.text(1), row.text(2)));
        task->setMType(row.int32(3));
        task->setMDate(SMPDbUtil::dateFromString(row.text(4)));
        task->setMFileInfoList(std::make_shared<TpFileInfoList>(kReadTaskCapacity));
        tasks.push_back(std::move(task));
    });
    if (!ran) {
        return std::nullopt;
    }
    // Rows that arrive with ids 1, 2, 3 are returned as 3, 2, 1.
    std::reverse(tasks.begin(), tasks.end());  // newest row first
    return tasks;
}

int TaskInfoTable::updateItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->update(*this, conditions);
}

// An empty condition stands for "1=1" and so reaches every row of the table.
int TaskInfoTable::deleteItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->deleteConditions(*this, conditions);
}

int TaskInfoTable::insertItem(const std::shared_ptr<TpTaskInfo>& task) {
    if (!task) {
        return 0;
    }
    mTaskInfo = task;
    int result = insertItem();
    // Lets go of the task, so that this object does not keep it alive.
    mTaskInfo = nullptr;
    return result;
}

TaskInfoTable::List TaskInfoTable::selectItemWherePeerId(const Text& peerId) {
    if (!peerId) {
        return std::nullopt;
    }
    return selectItem({"mPeerId=?", {*peerId}});
}

TaskInfoTable::List TaskInfoTable::selectItemWhereTaskId(const Text& taskId) {
    if (!taskId) {
        return std::nullopt;
    }
    return selectItem({"mTaskId=?", {*taskId}});
}

// The id only finds the rows; the new mTaskId comes from the task's token. Updating "A" with a
// task whose inner token is "B" leaves the rows under "B".
int TaskInfoTable::updateItemWhereTaskId(const Text& taskId,
                                         const std::shared_ptr<TpTaskInfo>& task) {
    if (!taskId || !task) {
        return 0;
    }
    mTaskInfo = task;
    int result = updateItem({"mTaskId=?", {*taskId}});
    mTaskInfo = nullptr;
    return result;
}

int TaskInfoTable::deleteItemWhereTaskId(const Text& taskId) {
    if (!taskId) {
        return 0;
    }
    return deleteItem({"mTaskId=?", {*taskId}});
}
