#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "peer/db/DbOperationDelegate.h"
#include "peer/task/TpTaskInfo.h"

// The table "taskInfo": one row per transfer task. A task read back has a
// token rebuilt from its row (never the live token object), its type and
// date, and an empty file list; its files are read from "fileInfo".
class TaskInfoTable : public DbOperationDelegate {
public:
    using List = std::optional<std::vector<std::shared_ptr<TpTaskInfo>>>;

    int ID = 0;
    std::shared_ptr<TpTaskInfo> mTaskInfo;

    int insertItem() override;
    // Rows newest first; none when the statement cannot run.
    List selectItem(const SqlCondition& conditions);
    int updateItem(const SqlCondition& conditions) override;
    int deleteItem(const SqlCondition& conditions) override;

    int insertItem(const std::shared_ptr<TpTaskInfo>& task);  // 0 for no task
    List selectItemWherePeerId(const Text& peerId);
    List selectItemWhereTaskId(const Text& taskId);
    // Rewrites every column of the task's rows from the task.
    int updateItemWhereTaskId(const Text& taskId, const std::shared_ptr<TpTaskInfo>& task);
    int deleteItemWhereTaskId(const Text& taskId);

    std::string tableName() const override { return "taskInfo"; }
    std::string fieldsString() const override { return " mPeerId, mTaskId, mType, mDate "; }
    std::string queryString() const override { return "?, ?, ?, ?"; }
    std::string updateString() const override { return "mPeerId=?, mTaskId=?, mType=?, mDate=?"; }
    std::vector<SqlValue> values() const override;
};
