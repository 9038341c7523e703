/*
 * Stores and reads rows of "cloudFile", with one object serving both as the record and as the way
 * to its table. Writes hand the fields to the shared SMPDbUtil as a value list, and reads build a
 * new object per row. Delegates belong to the object they were added to, so inserts through
 * another object do not reach them.
 */
#include "peer/db/CloudFileTable.h"

#include <algorithm>

#include "peer/db/SMPDbUtil.h"
#include "platform/TextUtil.h"

namespace {

constexpr std::size_t kDelegateCapacity = 10;

}  // namespace

// The order must match fieldsString() and updateString(), as values meet their placeholders by
// position. The URL is written decoded: "a%20b" is stored as "a b", so selectItemWhereUrl() finds
// it by "a b".
std::vector<SqlValue> CloudFileTable::values() const {
    Text date;
    if (mCreateDate) {
        date = SMPDbUtil::stringFromDate(*mCreateDate);
    }
    return {sqlText(mUrl ? platform::percentDecoded(*mUrl) : std::nullopt),
            sqlText(mFileName),
            sqlText(mCID),
            sqlText(mGCID),
            std::int64_t{mFileSize},
            sqlText(mLocalPath),
            sqlText(mThumbnailPath),
            sqlText(mGroup),
            std::int64_t{mFileType},
            sqlText(date)};
}

int CloudFileTable::insertItem() {
    int result = SMPDbUtil::defaultSMPDb()->insert(*this);
    // Goes over a copy, so a delegate may add or remove delegates while being told. They are told
    // whatever the insert's result.
    for (const auto& delegate : std::vector(mDatabaseDelegateArray)) {
        delegate->databaeDataChange();
    }
    return result;
}

CloudFileTable::List CloudFileTable::selectItem(const SqlCondition& conditions) {
    std::vector<std::shared_ptr<CloudFileTable>> rows;
    bool ran = SMPDbUtil::defaultSMPDb()->select(*this, conditions, [&](const SqlRow& row) {
        auto record = std::make_shared<CloudFileTable>();
        // Column 0 is the row's ID, so element n of values() comes back at n + 1: the file size,
        // element 4, is read at 5.
        record->ID = row.int32(0);
        record->mUrl = row.text(1);
        record->mFileName = row.text(2);
        record->mCID = row.text(3);
        record->mGCID = row.text(4);
        record->mFileSize = row.int32(5);
        record->mLocalPath = row.text(6);
        record->mThumbnailPath = row.text(7);
        record->mGroup = row.text(8);
        record->mFileType = row.int32(9);
        record->mCreateDate = SMPDbUtil::dateFromString(row.text(10));
        rows.push_back(std::move(record));
    });
    if (!ran) {
        return std::nullopt;
    }
    return rows;
}

int CloudFileTable::updateItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->update(*this, conditions);
}

int CloudFileTable::deleteItem(const SqlCondition& conditions) {
    return SMPDbUtil::defaultSMPDb()->deleteConditions(*this, conditions);
}

CloudFileTable::List CloudFileTable::selectItemWhereUrl(const Text& url) {
    if (!url) {
        return std::nullopt;
    }
    return selectItem({"mUrl=?", {*url}});
}

CloudFileTable::List CloudFileTable::selectItemWhereCid(const Text& cid) {
    if (!cid) {
        return std::nullopt;
    }
    return selectItem({"mCID=?", {*cid}});
}

// The record's own mCID is written too: called with "A" on a record holding "B", it turns the rows
// of "A" into rows of "B".
int CloudFileTable::updateItemWhereCid(const Text& cid) {
    if (!cid) {
        return -1;
    }
    return updateItem({"mCID=?", {*cid}});
}

int CloudFileTable::deleteAllItem() {
    return deleteItem(SqlCondition());
}

void CloudFileTable::addDatabaseDelegate(std::shared_ptr<CloudFileTableDelegate> delegate) {
    if (!delegate) {
        return;
    }
    // Starting room, not a limit. A delegate added twice is told twice, and one removal drops both
    // entries.
    if (mDatabaseDelegateArray.capacity() < kDelegateCapacity) {
        mDatabaseDelegateArray.reserve(kDelegateCapacity);
    }
    mDatabaseDelegateArray.push_back(std::move(delegate));
}

void CloudFileTable::removeDatabaseDelegate(
    const std::shared_ptr<CloudFileTableDelegate>& delegate) {
    if (!delegate) {
        return;
    }
    std::erase(mDatabaseDelegateArray, delegate);
}
