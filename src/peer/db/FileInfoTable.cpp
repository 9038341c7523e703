/*
 * Turns TpFileInfo records into rows of fileInfo and back. A write sends the object itself to
 * SMPDbUtil, which binds what values() takes from mFileInfo; the overloads that are given a record
 * set that pointer for one call and then clear it, so an object serves one such call at a time. A
 * read passes its rows through a FileRows collector, which picks columns 1 to 10 by position, in
 * the order of fieldsString(). That order, the placeholders and values() have to change together.
 */
#include "peer/db/FileInfoTable.h"

#include <algorithm>

#include "peer/db/SMPDbUtil.h"

namespace {

// Names ending in these letters are files still being written.
constexpr std::string_view kUnfinishedSuffix = "tmp";

// No dot is required: "a.tmp" and "xtmp" both match, "a.TMP" does not. The length is tested first
// because the unsigned subtraction would wrap for a shorter name. A null name counts as finished.
bool isUnfinished(const Text& name) {
    return name && name->size() >= kUnfinishedSuffix.size() &&
           name->compare(name->size() - kUnfinishedSuffix.size(), kUnfinishedSuffix.size(),
                         kUnfinishedSuffix) == 0;
}

// Collects the rows as records, newest row first.
class FileRows {
public:
    void operator()(const SqlRow& row) {
        Text name = row.text(2);
        if (isUnfinished(name)) {
            return;
        }
        auto file = std::make_shared<TpFileInfo>();
        file->setMTaskId(row.text(1));
        file->setMName(std::move(name));
        file->setMUrl(row.text(3));
        file->setMLocalPath(row.text(4));
        // Undoes the signed cast in values(): a stored -1 reads back as 2^64-1.
        file->setMSize(static_cast<std::uint64_t>(row.int64(5)));
        file->setMProgress(static_cast<std::uint64_t>(row.int64(6)));
        file->setMSpeed(row.int32(7));
        file->setMStatus(static_cast<std::uint32_t>(row.int32(8)));
        file->setMType(row.int32(9));
        file->setMErrCode(row.int32(10));
        mFiles.push_back(std::move(file));
    }

    // Separates a select that failed (none) from one that matched nothing (an empty list). The
    // vector is moved out, so a collector gives its result once.
    FileInfoTable::List result(bool ran) {
        if (!ran) {
            return std::nullopt;
        }
        // The select orders by ascending id, so ids 3, 7, 9 arrive in that order and leave as 9,
        // 7, 3.
        std::reverse(mFiles.begin(), mFiles.end());
        return std::move(mFiles);
    }

private:
    std::vector<std::shared_ptr<TpFileInfo>> mFiles;
};

SqlCondition whereTaskId(const std::string& taskId) {
    return {"mTaskId=?", {taskId}};
}

// The values stand in the order of the question marks. In a full-row update they follow the ten of
// values(), so the name is bound as 11 and the task id as 12.
SqlCondition whereNameAndTaskId(const std::string& name, const std::string& taskId) {
    return {"mName=? and mTaskId=?", {name, taskId}};
}

// The two columns that a task's status sets, for all of its rows at once.
class StatusColumns : public DbOperationDelegate {
public:
    StatusColumns(std::uint32_t status, std::int32_t errCode)
        : mStatus(status), mErrCode(errCode) {}
    std::string tableName() const override { return "fileInfo"; }
    std::string updateString() const override { return "mStatus=?, mErrCode=?"; }
    // Stored as a file's own row stores them.
    std::vector<SqlValue> values() const override {
        // Goes through the signed 32-bit type: status 4294967295 is stored as -1, and FileRows
        // casts it back.
        return {std::int64_t{static_cast<std::int32_t>(mStatus)}, std::int64_t{mErrCode}};
    }

private:
    std::uint32_t mStatus;
    std::int32_t mErrCode;
};

}  // namespace

std::vector<SqlValue> FileInfoTable::values() const {
    // Without a record there are still ten values, four absent texts and six zeros, to match the
    // ten placeholders. Selects and deletes do not call values().
    if (!mFileInfo) {
        Text none;
        return {sqlText(none),   sqlText(none),   sqlText(none),   sqlText(none),
                std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
                std::int64_t{0}, std::int64_t{0}};
    }
    const TpFileInfo& f = *mFileInfo;
    // The two byte counters are unsigned 64-bit; stored in SQLite's signed
    // 64-bit integer they read back to the same bits.
    return {sqlText(f.mTaskId()),
            sqlText(f.mName()),
            sqlText(f.mUrl()),
            sqlText(f.mLocalPath()),
            static_cast<std::int64_t>(f.mSize()),
            static_cast<std::int64_t>(f.mProgress()),
            std::int64_t{f.mSpeed()},
            std::int64_t{static_cast<std::int32_t>(f.mStatus())},
            std::int64_t{f.mType()},
            std::int64_t{f.mErrCode()}};
}

int FileInfoTable::insertItem() {
    return SMPDbUtil::defaultSMPDb()->insert(*this);
}

FileInfoTable::List FileInfoTable::selectItem(const SqlCondition& conditions) {
    FileRows rows;
    // Passed by reference, so that the rows land in this collector, which is asked for its result
    // afterwards.
    bool ran = SMPDbUtil::defaultSMPDb()->select(*this, conditions, std::ref(rows));
    return rows.result(ran);
}

int FileInfoTable::updateItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->update(*this, conditions);
}

int FileInfoTable::deleteItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->deleteConditions(*this, conditions);
}

int FileInfoTable::insertItem(const std::shared_ptr<TpFileInfo>& file) {
    mFileInfo = file;
    int result = insertItem();
    // Cleared so that a later call on this object neither writes this record again nor keeps it
    // alive.
    mFileInfo = nullptr;
    return result;
}

// A field that is neither "id" nor one of the table's columns gives none. Names in "tmp" are
// dropped after the grouping: if a task has row 4 "a.mp4" and row 5 "b.tmp", grouping by mTaskId
// picks row 5 and the task is absent from the list.
FileInfoTable::List FileInfoTable::selectDistinctItemByField(const std::string& field) {
    FileRows rows;
    bool ran = SMPDbUtil::defaultSMPDb()->selectDistinctByField(*this, field, std::ref(rows));
    return rows.result(ran);
}

FileInfoTable::List FileInfoTable::selectItemWhereTaskId(const Text& taskId) {
    if (!taskId) {
        return std::nullopt;
    }
    return selectItem(whereTaskId(*taskId));
}

// Counts what the select lists, so rows ending in "tmp" are left out. A null id or a failed select
// gives 0 as well.
int FileInfoTable::getItemCountByTaskId(const Text& taskId) {
    auto files = selectItemWhereTaskId(taskId);
    return files ? static_cast<int>(files->size()) : 0;
}

int FileInfoTable::updateItemWhereName(const Text& name, const Text& taskId,
                                       const std::shared_ptr<TpFileInfo>& file) {
    // Returns 0 without touching the database, the same number a successful write returns.
    if (!name || !taskId || !file) {
        return 0;
    }
    mFileInfo = file;
    int result = updateItem(whereNameAndTaskId(*name, *taskId));
    mFileInfo = nullptr;
    return result;
}

int FileInfoTable::updateStatusWhereTaskId(const Text& taskId, std::uint32_t status,
                                           std::int32_t errCode) {
    if (!taskId) {
        return 0;
    }
    return SMPDbUtil::defaultSMPDb()->update(StatusColumns(status, errCode), whereTaskId(*taskId));
}

int FileInfoTable::deleteItemWhereTaskId(const Text& taskId) {
    if (!taskId) {
        return 0;
    }
    // The "tmp" filter sits in FileRows alone, so this removes the rows of unfinished files too.
    return deleteItem(whereTaskId(*taskId));
}

int FileInfoTable::deleteItemWhereName(const Text& name, const Text& taskId) {
    if (!name || !taskId) {
        return 0;
    }
    return deleteItem(whereNameAndTaskId(*name, *taskId));
}

// found() comes first because two absent task ids would compare equal.
bool FileInfoTable::ReceivedHolder::isRowOf(const TpFileInfo& file) const {
    return found() && file.mTaskId() == taskId && file.mName() == name;
}

FileInfoTable::ReceivedHolder FileInfoTable::receivedHolderOf(const std::string& localPath) {
    ReceivedHolder holder;
    // Every name, those ending in "tmp" too: a received file may have one.
    static const std::string kNewest =
        "id = (select max(id) from fileInfo where mLocalPath=? and mStatus=" +
        std::to_string(TpFileStatusDone) + " and mType in (" +
        std::to_string(TpTaskTypeReceive) + ", " + std::to_string(TpTaskTypeReceiveShare) +
        ", " + std::to_string(TpTaskTypeRelayReceived) + "))";
    // With no matching row max(id) is null, and a comparison with null holds for no row: the
    // reader is not called, read is true and taskId stays absent.
    holder.read = SMPDbUtil::defaultSMPDb()->select(
        *this, {kNewest, {localPath}}, [&holder](const SqlRow& row) {
            holder.taskId = row.text(1);
            holder.name = row.text(2);
        });
    return holder;
}
