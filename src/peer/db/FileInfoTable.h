#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "peer/db/DbOperationDelegate.h"
#include "peer/task/TpFileInfo.h"

// The table "fileInfo": one row per file of a task, keyed by the file's name
// and its task's token string. Every select leaves out rows whose name ends
// in "tmp" (files still being written) and lists the newest row first.
class FileInfoTable : public DbOperationDelegate {
public:
    using List = std::optional<std::vector<std::shared_ptr<TpFileInfo>>>;

    int ID = 0;
    std::shared_ptr<TpFileInfo> mFileInfo;

    int insertItem() override;
    // None when the statement cannot run.
    List selectItem(const SqlCondition& conditions);
    int updateItem(const SqlCondition& conditions) override;
    int deleteItem(const SqlCondition& conditions) override;

    int insertItem(const std::shared_ptr<TpFileInfo>& file);
    // For each distinct value of the column, its newest row.
    List selectDistinctItemByField(const std::string& field);
    List selectItemWhereTaskId(const Text& taskId);
    int getItemCountByTaskId(const Text& taskId);
    // Rewrites every column of the rows of that name and task from the file.
    int updateItemWhereName(const Text& name, const Text& taskId,
                            const std::shared_ptr<TpFileInfo>& file);
    // Sets only the status and error of every row of the task, in one
    // statement.
    int updateStatusWhereTaskId(const Text& taskId, std::uint32_t status, std::int32_t errCode);
    int deleteItemWhereTaskId(const Text& taskId);
    int deleteItemWhereName(const Text& name, const Text& taskId);

    // Whose received file a local path holds: the newest row of a file that
    // arrived there (done, of a receive, a received share or a relay
    // receive), any name. A later file of the name from another peer is
    // kept apart from it, so that the file at the path is that row's (or
    // one no transfer brought).
    struct ReceivedHolder {
        // Whether the history could be read; nothing is known otherwise.
        bool read = false;
        // None when no received file's row names the path.
        Text taskId;
        Text name;
        bool found() const { return taskId.has_value(); }
        // Whether it is the row of that file (its name and task).
        bool isRowOf(const TpFileInfo& file) const;
    };
    ReceivedHolder receivedHolderOf(const std::string& localPath);

    std::string tableName() const override { return "fileInfo"; }
    std::string fieldsString() const override {
        return " mTaskId, mName, mUrl, mLocalPath, mSize, mProgress, mSpeed, mStatus, mType, "
               "mErrCode ";
    }
    std::string queryString() const override { return "?, ?, ?, ?, ?, ?, ?, ?, ?, ?"; }
    std::string updateString() const override {
        return "mTaskId=?, mName=?, mUrl=?, mLocalPath=?, mSize=?, mProgress=?, mSpeed=?, "
               "mStatus=?, mType=?, mErrCode=?";
    }
    std::vector<SqlValue> values() const override;
};
